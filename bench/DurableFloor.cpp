// The floor for the durable installation run: what every correct run of
// Setup.exe does from the announcement's OK to its end, done the plainest
// way, as a first installation does it. Each part is what the installer
// promises, and nothing more:
// - the window: a form with Setup.exe's seven controls and its taskbar
//   window; the button opens an announcement ("FloorMessage", its text and
//   an OK button), whose OK closes it and starts the run, as in Setup.exe
//   (the driver presses both the same way); the window goes on answering
//   while the run works on a thread of its own, shows a progress bar (common
//   controls, loaded then) and the taskbar button's progress (COM's taskbar
//   list, ole32 loaded then), told at most every 40 ms; when the run is over
//   the form is closed and the process ends (the system takes the taskbar
//   window with it);
// - the start folder's drive asked for (one that a program run as an
//   administrator cannot see holds none of the files);
// - the lock of the whole machine: a mutex only SYSTEM and the
//   administrators may take, waited for;
// - the recovery's look: C:\ listed for new folders of an exchange that did
//   not end, the journal looked for in C:\Torvex;
// - the folder: made with its protected access list (only SYSTEM and the
//   administrators may change it), opened, its owner and access list read,
//   and before each change its path checked to still lead to it;
// - what is at the four names looked at (a folder or a write-protected file
//   there is not replaced);
// - the journal: the header and the plan written under a name of their own,
//   flushed, and given the journal's name; each file copied in chunks of
//   1 MB to a temporary file beside its destination (its time kept; the
//   two settings files with their own access list, which lets Users change
//   their contents) and flushed on a thread of its own while the next one is
//   copied; every
//   flush done, one flushed record before the new names are taken; each
//   file moved to its name; the folder flushed; the commit record, flushed;
//   the journal deleted;
// - the tool started through the shell.
// Built as SequentialFloor.exe (SEQUENTIAL) each copy is flushed before the
// next one is made, as the run did before it overlapped them.
#include <windows.h>

#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace {

constexpr UINT WM_PROGRESS = WM_APP + 1;
constexpr int kScale = 1000;
constexpr DWORD kChunk = 1 << 20;
const wchar_t kFolder[] = L"C:\\Torvex";
const wchar_t* const kNames[4] = {L"Torvex.exe", L"MCP2221DLL-UM_x86.dll", L"Torvex_Settings.dat",
                                  L"Kudor_Settings.dat"};

HWND form, button, bar, announcement;
wchar_t source[MAX_PATH];
BY_HANDLE_FILE_INFORMATION folderId;
HANDLE journal;
wchar_t staged[4][MAX_PATH];
HANDLE flushes[4];
LONGLONG total, done;
DWORD told;

// The path still leads to the folder that was made and checked.
bool StillThere() {
    HANDLE h = CreateFileW(kFolder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION id;
    bool same = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &id) &&
                id.nFileIndexLow == folderId.nFileIndexLow && id.nFileIndexHigh == folderId.nFileIndexHigh;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return same;
}

void Record(const wchar_t* text) {
    DWORD written;
    WriteFile(journal, text, lstrlenW(text) * sizeof(wchar_t), &written, nullptr);
    FlushFileBuffers(journal);
}

void RenameJournal() {
    static const wchar_t kName[] = L"C:\\Torvex\\TorvexSetup.journal";
    struct {
        FILE_RENAME_INFO info;
        wchar_t room[MAX_PATH];
    } rename = {};
    rename.info.ReplaceIfExists = TRUE;
    rename.info.FileNameLength = sizeof kName - sizeof(wchar_t);
    lstrcpyW(rename.info.FileName, kName);
    SetFileInformationByHandle(journal, FileRenameInfo, &rename, sizeof rename);
}

DWORD WINAPI FlushAndClose(void* h) {
    FlushFileBuffers(h);
    CloseHandle(h);
    return 0;
}

void Stage(int i, char* buf) {
    wchar_t from[MAX_PATH * 2];
    lstrcpyW(from, source);
    lstrcatW(from, kNames[i]);
    GetTempFileNameW(kFolder, L"tvx", 0, staged[i]);
    StillThere();
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
    // The two settings files with their own access list (Users may change their contents).
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (i >= 2)
        ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019f;;;BU)(A;;0x1200a9;;;S-1-15-2-1)(A;;0x1200a9;;;S-1-15-2-2)",
            SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr);
    HANDLE out = CreateFileW(staged[i], GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (sa.lpSecurityDescriptor) LocalFree(sa.lpSecurityDescriptor);
    DWORD got, written;
    while (ReadFile(in, buf, kChunk, &got, nullptr) && got) {
        WriteFile(out, buf, got, &written, nullptr);
        done += got;
        DWORD now = GetTickCount();
        if (now - told >= 40) {
            told = now;
            PostMessageW(form, WM_PROGRESS, static_cast<WPARAM>(done * kScale / (total ? total : 1)), 0);
        }
    }
    FILETIME time;
    if (GetFileTime(in, nullptr, nullptr, &time)) SetFileTime(out, nullptr, nullptr, &time);
    CloseHandle(in);
#ifdef SEQUENTIAL
    FlushAndClose(out);
#else
    flushes[i] = CreateThread(nullptr, 16 * 1024, FlushAndClose, out, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
#endif
}

void EnableBackupRights() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
    static const wchar_t* const kNeeded[] = {L"SeRestorePrivilege", L"SeBackupPrivilege"};
    for (const wchar_t* name : kNeeded) {
        TOKEN_PRIVILEGES p = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

DWORD WINAPI Run(void*) {
    // Whether the start folder's drive is there for this program at all.
    wchar_t root[4] = {source[0], L':', L'\\', 0};
    GetDriveTypeW(root);

    // The lock.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                         &sa.lpSecurityDescriptor, nullptr);
    HANDLE lock = CreateMutexW(&sa, FALSE, L"Global\\TorvexSetup.C.Torvex");
    LocalFree(sa.lpSecurityDescriptor);
    WaitForSingleObject(lock, 30000);
    EnableBackupRights();

    // The recovery's look: new folders beside C:\Torvex.
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(L"C:\\*", &fd);
    if (find != INVALID_HANDLE_VALUE) {
        while (FindNextFileW(find, &fd)) {
        }
        FindClose(find);
    }

    // The folder, made protected from its first moment (only SYSTEM and the
    // administrators may change it), and checked.
    SECURITY_ATTRIBUTES protect = {sizeof protect, nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-15-2-1)"
        L"(A;OICI;0x1200a9;;;S-1-15-2-2)",
        SDDL_REVISION_1, &protect.lpSecurityDescriptor, nullptr);
    CreateDirectoryW(kFolder, &protect);
    LocalFree(protect.lpSecurityDescriptor);
    HANDLE folder = CreateFileW(kFolder, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    GetFileInformationByHandle(folder, &folderId);
    PSID owner;
    PACL dacl;
    PSECURITY_DESCRIPTOR sd = nullptr;
    GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                    &dacl, nullptr, &sd);
    if (sd) LocalFree(sd);

    // The journal of an earlier run, looked for.
    StillThere();
    DeleteFileW(L"C:\\Torvex\\TorvexSetup.journal.new");
    HANDLE old = CreateFileW(L"C:\\Torvex\\TorvexSetup.journal", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);

    // What is at the four names: a folder or a write-protected file is not replaced.
    for (const wchar_t* name : kNames) {
        wchar_t at[MAX_PATH];
        lstrcpyW(at, L"C:\\Torvex\\");
        lstrcatW(at, name);
        GetFileAttributesW(at);
    }

    // The plan, on the disk before any of its names is made.
    for (const wchar_t* name : kNames) {
        wchar_t from[MAX_PATH * 2];
        lstrcpyW(from, source);
        lstrcatW(from, name);
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (GetFileAttributesExW(from, GetFileExInfoStandard, &a))
            total += (LONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }
    StillThere();
    journal = CreateFileW(L"C:\\Torvex\\TorvexSetup.journal.new", GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Record(L"TorvexSetup journal 1|#00000000\n"
           L"F|0|Torvex.exe|tvx0000.tmp||#00000000\nF|1|MCP2221DLL-UM_x86.dll|tvx0001.tmp||#00000000\n"
           L"F|2|Torvex_Settings.dat|tvx0002.tmp||#00000000\nF|3|Kudor_Settings.dat|tvx0003.tmp||#00000000\n");
    RenameJournal();

    char* buf = static_cast<char*>(VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    for (int i = 0; i < 4; ++i) Stage(i, buf);
    VirtualFree(buf, 0, MEM_RELEASE);
    for (HANDLE t : flushes)
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    Record(L"R|0|#00000000\nR|1|#00000000\nR|2|#00000000\nR|3|#00000000\n");
    for (int i = 0; i < 4; ++i) {
        wchar_t to[MAX_PATH];
        lstrcpyW(to, L"C:\\Torvex\\");
        lstrcatW(to, kNames[i]);
        StillThere();
        MoveFileExW(staged[i], to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    FlushFileBuffers(folder);  // the renames on the disk before the commit
    Record(L"C|#00000000\n");
    CloseHandle(journal);
    StillThere();
    DeleteFileW(L"C:\\Torvex\\TorvexSetup.journal");
    CloseHandle(folder);
    ReleaseMutex(lock);
    CloseHandle(lock);

    // The tool.
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    wchar_t tool[MAX_PATH * 2];
    lstrcpyW(tool, source);
    lstrcatW(tool, L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\"
                   L"McphCdcDriverInstallationTool.exe");
    ShellExecuteW(nullptr, L"open", tool, nullptr, nullptr, SW_SHOWNORMAL);
    return 0;
}

template <class F>
F SystemProc(const wchar_t* dll, const char* name) {
    HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

const GUID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
const GUID kTaskbarList3 = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};
ITaskbarList3* taskbar;
HWND app;

// From the announcement's OK to the end: the run on its thread, the window
// answering and showing the progress meanwhile.
void Install() {
    HANDLE worker = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr);
    auto init = SystemProc<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(L"comctl32.dll", "InitCommonControlsEx");
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    if (init) init(&icc);
    bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 24, 256, 859, 18, form, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
    SendMessageW(bar, PBM_SETRANGE32, 0, kScale);
    ShowWindow(bar, SW_SHOWNA);
    auto coInit = SystemProc<HRESULT(WINAPI*)(void*, DWORD)>(L"ole32.dll", "CoInitializeEx");
    auto coCreate =
        SystemProc<HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(L"ole32.dll", "CoCreateInstance");
    if (coInit && coCreate) {
        coInit(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        void* list = nullptr;
        if (SUCCEEDED(coCreate(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3, &list)) && list) {
            taskbar = static_cast<ITaskbarList3*>(list);
            taskbar->HrInit();
            taskbar->SetProgressState(app, TBPF_NORMAL);
        }
    }
    for (;;) {
        DWORD r = MsgWaitForMultipleObjectsEx(1, &worker, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    CloseHandle(worker);
    if (taskbar) {
        taskbar->SetProgressState(app, TBPF_NOPROGRESS);
        taskbar->Release();
    }
    ShowWindow(bar, SW_HIDE);
    DestroyWindow(form);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (hwnd == form && reinterpret_cast<HWND>(lp) == button) {
            EnableWindow(form, FALSE);
            announcement = CreateWindowExW(WS_EX_DLGMODALFRAME, L"FloorMessage", L"Setup",
                                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 300, 300, 300, 120, form,
                                           nullptr, GetModuleHandleW(nullptr), nullptr);
            CreateWindowExW(0, L"Static", L"Torvexsoftware wird ins Verzeichnis \"C:\\Torvex\" installiert",
                            WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 10, 10, 280, 30, announcement, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
            CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 110, 50, 75, 23,
                            announcement, reinterpret_cast<HMENU>(IDOK), GetModuleHandleW(nullptr), nullptr);
        } else if (hwnd == announcement && LOWORD(wp) == IDOK) {
            EnableWindow(form, TRUE);
            DestroyWindow(announcement);
            announcement = nullptr;
            Install();
        }
        return 0;
    case WM_PROGRESS:
        SendMessageW(bar, PBM_SETPOS, wp, 0);
        if (taskbar) taskbar->SetProgressValue(app, wp, kScale);
        return 0;
    case WM_DESTROY:
        if (hwnd == form) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    DWORD n = GetCurrentDirectoryW(MAX_PATH - 1, source);
    if (n == 0 || n >= MAX_PATH - 1) return 1;
    if (source[n - 1] != L'\\') lstrcatW(source, L"\\");
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"FloorApp";
    RegisterClassW(&wc);
    wc.lpszClassName = L"FloorForm";
    RegisterClassW(&wc);
    wc.lpszClassName = L"FloorMessage";
    RegisterClassW(&wc);
    app = CreateWindowExW(0, L"FloorApp", L"DurableFloor", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0,
                          0, nullptr, nullptr, instance, nullptr);
    form = CreateWindowExW(0, L"FloorForm", L"DurableFloor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 923, 373,
                           app, nullptr, instance, nullptr);
    // Setup.exe's seven controls, which go with the form when it is closed.
    const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    const DWORD field = WS_CHILD | WS_VISIBLE | WS_DISABLED | ES_LEFT | ES_AUTOHSCROLL;
    const struct {
        DWORD exStyle;
        const wchar_t* cls;
        DWORD style;
        int x, y, w, h;
    } controls[] = {
        {0, L"Static", label, 24, 8, 103, 13},          {WS_EX_CLIENTEDGE, L"Edit", field, 24, 24, 871, 21},
        {0, L"Static", label, 24, 64, 165, 13},         {WS_EX_CLIENTEDGE, L"Edit", field, 24, 80, 871, 21},
        {0, L"Static", label, 24, 120, 36, 13},         {WS_EX_CLIENTEDGE, L"Edit", field, 24, 136, 867, 21},
    };
    for (const auto& c : controls)
        CreateWindowExW(c.exStyle, c.cls, source, c.style, c.x, c.y, c.w, c.h, form, nullptr, instance, nullptr);
    button = CreateWindowExW(0, L"Button", L"Installation starten", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 360, 200, 185,
                             25, form, nullptr, instance, nullptr);
    ShowWindow(form, show);
    ShowWindow(app, SW_SHOWNOACTIVATE);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
