// The floor for the installation run: the folder and the four plain copies
// with the same full paths, nothing else; built as ToolFloor.exe it also
// starts the driver installation tool through the shell, as the run does.
// Built as DurableFloor.exe it does the durable work of the run instead of
// the plain copies, as a first installation does it: the journal's header
// and plan written under a name of their own, flushed, and given the
// journal's name; each file copied to a temporary file beside its
// destination and flushed to the disk on a thread of its own while the next
// one is copied; every flush done, one flushed record before the new names
// are taken; each file moved to its name; the folder flushed; the commit
// record, flushed; the journal deleted; then the tool's start. Built as
// SequentialFloor.exe (SEQUENTIAL) each copy is flushed before the next one
// is made, as the run did before it overlapped them.
// The bench driver starts it, waits until it is ready, and times it from the
// go signal to its end, as it times Setup.exe from the dismissal of the
// announcement to its end.
#include <windows.h>
#ifdef START_TOOL
#include <shellapi.h>
#endif

#ifdef DURABLE
static wchar_t staged[4][MAX_PATH];
static HANDLE journal;

// One record of about the size the run writes, flushed.
static void Record(const wchar_t* text) {
    DWORD written;
    WriteFile(journal, text, lstrlenW(text) * sizeof(wchar_t), &written, nullptr);
    FlushFileBuffers(journal);
}

// The journal, open, takes its name in one rename.
static void RenameJournal() {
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

static HANDLE flushes[4];

static DWORD WINAPI FlushAndClose(void* h) {
    FlushFileBuffers(h);
    CloseHandle(h);
    return 0;
}

static void Stage(int i, const wchar_t* dir, const wchar_t* name) {
    wchar_t source[MAX_PATH * 2];
    lstrcpyW(source, dir);
    lstrcatW(source, name);
    GetTempFileNameW(L"C:\\Torvex", L"tvx", 0, staged[i]);
    CopyFileW(source, staged[i], FALSE);
    HANDLE h = CreateFileW(staged[i], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#ifdef SEQUENTIAL
    FlushAndClose(h);
#else
    flushes[i] = CreateThread(nullptr, 16 * 1024, FlushAndClose, h, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
#endif
}

// Every staged copy on the disk.
static void Flushed() {
    for (HANDLE t : flushes)
        if (t) WaitForSingleObject(t, INFINITE);
}

static void Replace(int i, const wchar_t* name) {
    wchar_t destination[MAX_PATH];
    lstrcpyW(destination, L"C:\\Torvex\\");
    lstrcatW(destination, name);
    MoveFileExW(staged[i], destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
#else
static void Copy(const wchar_t* dir, const wchar_t* name) {
    wchar_t source[MAX_PATH * 2], destination[MAX_PATH];
    lstrcpyW(source, dir);
    lstrcatW(source, name);
    lstrcpyW(destination, L"C:\\Torvex\\");
    lstrcatW(destination, name);
    CopyFileW(source, destination, FALSE);
}
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "TorvexBenchReady");
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "TorvexBenchGo");
    if (ready) SetEvent(ready);
    if (go) WaitForSingleObject(go, 60000);

    wchar_t dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH - 1, dir);
    if (n == 0 || n >= MAX_PATH - 1) return 1;
    if (dir[n - 1] != L'\\') lstrcatW(dir, L"\\");
    CreateDirectoryW(L"C:\\Torvex", nullptr);
#ifdef DURABLE
    const wchar_t* const names[4] = {L"Torvex.exe", L"MCP2221DLL-UM_x86.dll", L"Torvex_Settings.dat",
                                     L"Kudor_Settings.dat"};
    journal = CreateFileW(L"C:\\Torvex\\TorvexSetup.journal.new", GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Record(L"TorvexSetup journal 1|#00000000\n"
           L"F|0|Torvex.exe|tvx0000.tmp||#00000000\nF|1|MCP2221DLL-UM_x86.dll|tvx0001.tmp||#00000000\n"
           L"F|2|Torvex_Settings.dat|tvx0002.tmp||#00000000\nF|3|Kudor_Settings.dat|tvx0003.tmp||#00000000\n");
    RenameJournal();
    for (int i = 0; i < 4; ++i) Stage(i, dir, names[i]);
    Flushed();
    Record(L"R|0|#00000000\nR|1|#00000000\nR|2|#00000000\nR|3|#00000000\n");
    for (int i = 0; i < 4; ++i) Replace(i, names[i]);
    HANDLE folder = CreateFileW(L"C:\\Torvex", FILE_LIST_DIRECTORY | FILE_ADD_FILE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    FlushFileBuffers(folder);  // the renames on the disk before the commit
    CloseHandle(folder);
    Record(L"C|#00000000\n");
    CloseHandle(journal);
    DeleteFileW(L"C:\\Torvex\\TorvexSetup.journal");
#else
    Copy(dir, L"Torvex.exe");
    Copy(dir, L"MCP2221DLL-UM_x86.dll");
    Copy(dir, L"Torvex_Settings.dat");
    Copy(dir, L"Kudor_Settings.dat");
#endif
#ifdef START_TOOL
    wchar_t tool[MAX_PATH * 2];
    lstrcpyW(tool, dir);
    lstrcatW(tool, L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\"
                   L"McphCdcDriverInstallationTool.exe");
    ShellExecuteW(nullptr, L"open", tool, nullptr, nullptr, SW_SHOWNORMAL);
#endif
    return 0;
}
