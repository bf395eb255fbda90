#include "Driver.h"

#include <algorithm>

namespace e2e {

const char* const kFileNames[4] = {"Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat",
                                   "Kudor_Settings.dat"};
const char* const kToolFolder = "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64";
const char* const kToolName = "McphCdcDriverInstallationTool.exe";
const char* const kTarget = "C:\\Torvex";

std::string BinDir() {
    char path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\'));
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string ReadFile(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string s;
    char buf[65536];
    DWORD got;
    while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(f);
    return s;
}

void WriteFile(const std::string& path, const std::string& content) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written;
    ::WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
}

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

static void MakeDirs(const std::string& path) {
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

std::string MakeDist(const std::string& name, DistOptions options) {
    std::string root = BinDir() + "\\e2e-dist";
    CreateDirectoryA(root.c_str(), nullptr);
    std::string dir = root + "\\" + name;
    RemoveTree(dir);
    MakeDirs(dir);
    CopyFileA((BinDir() + "\\Setup.exe").c_str(), (dir + "\\Setup.exe").c_str(), FALSE);
    if (options.files)
        for (const char* f : kFileNames) WriteFile(dir + "\\" + f, std::string("content of ") + f + " in " + name);
    if (options.driverPackage) {
        std::string tool = dir + "\\" + kToolFolder;
        MakeDirs(tool);
        CopyFileA((BinDir() + "\\DriverToolStandin.exe").c_str(), (tool + "\\" + kToolName).c_str(), FALSE);
    }
    return dir;
}

Process::~Process() {
    if (pi.hProcess) {
        // A program still running has failed its case: it goes, and whatever
        // it started with it. Otherwise what it started (the tool) may finish.
        bool running = WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
        if (running) TerminateProcess(pi.hProcess, 99);
        if (job && (running || !WaitAllEnded(*this))) TerminateJobObject(job, 99);
        CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
    }
    if (job) CloseHandle(job);
}

namespace {

// Puts a process that was created suspended into a new job and lets it run.
bool RunInJob(Process& p) {
    p.job = CreateJobObjectA(nullptr, nullptr);
    bool ok = p.job && AssignProcessToJobObject(p.job, p.pi.hProcess);
    ResumeThread(p.pi.hThread);
    return ok;
}

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION JobInfo(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr);
    return info;
}

}  // namespace

bool Start(Process& p, const std::string& exe, const std::string& cwd, int show) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    std::string cmd = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd.c_str(), &si,
                        &p.pi))
        return false;
    return RunInJob(p);
}

bool StartW(Process& p, const std::wstring& exe, const std::wstring& cwd, int show) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd.c_str(), &si,
                        &p.pi))
        return false;
    return RunInJob(p);
}

int WaitExit(Process& p, DWORD ms) {
    if (WaitForSingleObject(p.pi.hProcess, ms) != WAIT_OBJECT_0) {
        TerminateProcess(p.pi.hProcess, 99);
        WaitForSingleObject(p.pi.hProcess, 5000);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(p.pi.hProcess, &code);
    return static_cast<int>(code);
}

bool WaitAllEnded(Process& p, DWORD ms) {
    if (!p.job) return WaitExit(p, ms) >= 0;
    if (WaitFor([&] { return JobInfo(p.job).ActiveProcesses == 0; }, ms)) return true;
    TerminateJobObject(p.job, 99);
    return false;
}


std::string ClassOf(HWND h) {
    char buf[256];
    int n = GetClassNameA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
}

std::string TextOf(HWND h) {
    int n = static_cast<int>(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
    std::string s(n + 1, '\0');
    n = static_cast<int>(SendMessageA(h, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(&s[0])));
    s.resize(n > 0 ? n : 0);
    return s;
}

namespace {
struct EnumCtx {
    DWORD pid;
    const char* cls;
    bool visibleOnly;
    std::vector<HWND> out;
};
BOOL CALLBACK EnumTop(HWND h, LPARAM lp) {
    auto* c = reinterpret_cast<EnumCtx*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == c->pid && (!c->visibleOnly || IsWindowVisible(h)) && (!c->cls || ClassOf(h) == c->cls))
        c->out.push_back(h);
    return TRUE;
}
}  // namespace

std::vector<HWND> TopLevelWindows(DWORD pid, const char* cls) {
    EnumCtx c{pid, cls, false, {}};
    EnumWindows(EnumTop, reinterpret_cast<LPARAM>(&c));
    return c.out;
}

HWND WaitForWindow(DWORD pid, const char* cls, DWORD ms, bool visibleOnly) {
    HWND found = nullptr;
    WaitFor([&] {
        EnumCtx c{pid, cls, visibleOnly, {}};
        EnumWindows(EnumTop, reinterpret_cast<LPARAM>(&c));
        found = c.out.empty() ? nullptr : c.out.front();
        return found != nullptr;
    }, ms);
    return found;
}

std::vector<HWND> Children(HWND parent, const char* cls) {
    std::vector<HWND> out;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        if (!cls || lstrcmpiA(ClassOf(h).c_str(), cls) == 0) out.push_back(h);
    return out;
}

RECT ClientRectIn(HWND child, HWND parent) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

SIZE ClientSize(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    return {r.right, r.bottom};
}

RECT WindowRect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}

HWND FocusOf(HWND h) {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gti);
    return gti.hwndFocus;
}

bool MainWindow::Find(DWORD pid, DWORD ms) {
    form = WaitForWindow(pid, "TForm1", ms);
    if (!form) return false;
    // Wait until the controls are there and laid out.
    if (!WaitFor([&] { return Children(form, "Button").size() == 1; }, ms)) return false;
    auto statics = Children(form, "Static");
    auto edits = Children(form, "Edit");
    auto buttons = Children(form, "Button");
    if (statics.size() != 3 || edits.size() != 3) return false;
    // Labels and fields are told apart by their vertical position, never by
    // their order among the children, which the tests check themselves.
    auto byTop = [&](HWND a, HWND b) { return ClientRectIn(a, form).top < ClientRectIn(b, form).top; };
    std::sort(statics.begin(), statics.end(), byTop);
    std::sort(edits.begin(), edits.end(), byTop);
    label1 = statics[0], label2 = statics[1], label3 = statics[2];
    edit1 = edits[0], edit2 = edits[1], edit3 = edits[2];
    button1 = buttons[0];
    return true;
}

void PressKey(WORD vk, std::vector<WORD> mods) {
    std::vector<INPUT> in;
    auto key = [&](WORD k, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    for (WORD m : mods) key(m, false);
    key(vk, false);
    key(vk, true);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, true);
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

void Activate(HWND h) {
    SetForegroundWindow(h);
    WaitFor([&] { return GetForegroundWindow() == h; });
}

// Moves the mouse to `pt` and clicks there. Each event carries the position:
// Wine takes the pointer's position from the X server now and then, and an
// event without one would land wherever the X pointer was last seen.
void ClickAt(POINT pt) {
    SetCursorPos(pt.x, pt.y);  // moves the X pointer too
    POINT now;
    GetCursorPos(&now);  // asks the X server, so the move is through there
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    const DWORD buttons[3] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
    for (int i = 0; i < 3; ++i) {
        in[i].type = INPUT_MOUSE;
        in[i].mi.dx = static_cast<LONG>(((static_cast<LONGLONG>(pt.x) << 16) + width - 1) / width);
        in[i].mi.dy = static_cast<LONG>(((static_cast<LONGLONG>(pt.y) << 16) + height - 1) / height);
        in[i].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons[i];
    }
    SendInput(3, in, sizeof(INPUT));
}

void Click(HWND h) {
    RECT r = WindowRect(h);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Clicks the close box in the window's title bar, found by asking the window
// what lies under points along the middle of its caption.
bool ClickCloseBox(HWND h) {
    RECT r = WindowRect(h);
    for (int y = r.top + 4; y < r.top + 40 && y < r.bottom; y += 4) {
        int right = -1;
        for (int x = r.right - 2; x > r.right - 120 && x > r.left; x -= 2) {
            DWORD_PTR hit = 0;
            SendMessageTimeoutA(h, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
            if (hit == HTCLOSE && right < 0) right = x;
            if (hit != HTCLOSE && right >= 0) {
                ClickAt({(x + right) / 2, y});
                return true;
            }
        }
    }
    return false;
}

void ClearTarget() { RemoveTree(kTarget); }

namespace {
// Before anything measures a window: see real pixels, not ones scaled for a
// program that does not know the density.
const bool kDpiAware = SetProcessDPIAware();
}  // namespace

int ScreenDpi() {
    (void)kDpiAware;
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

int Px(int at96) { return MulDiv(at96, ScreenDpi(), 96); }

LOGFONTA MakeLogFont(const char* face, int height, bool bold) {
    LOGFONTA lf{};
    lf.lfHeight = -height;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
    return lf;
}

RealisedFont Realise(const LOGFONTA& lf) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return {face, static_cast<int>(tm.tmHeight - tm.tmInternalLeading), static_cast<int>(tm.tmWeight),
            (tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) != 0};
}

SIZE TextSize(const LOGFONTA& lf, const char* text) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, 0, 0};
    DrawTextA(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return {r.right - r.left, r.bottom - r.top};
}

Canvas::Canvas(int w, int h) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    px = static_cast<DWORD*>(bits);
    old = SelectObject(dc, bmp);
}

Canvas::~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

namespace {

// Dark pixels (text drawn in the window text colour) in a 32-bit top-down image.
SIZE InkOf(const DWORD* px, int width, int height, int inset, int darkerThan = 128) {
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = inset; y < height - inset; ++y)
        for (int x = inset; x < width - inset; ++x) {
            DWORD c = px[y * width + x];
            int lum = ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
            if (lum >= darkerThan) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return {0, 0};
    return {right - left + 1, bottom - top + 1};
}

}  // namespace

SIZE TextInk(const LOGFONTA& lf, const char* text) {
    SIZE size = TextSize(lf, text);
    const int pad = 8;
    Canvas c(size.cx + 2 * pad, size.cy + 2 * pad);
    RECT all = {0, 0, size.cx + 2 * pad, size.cy + 2 * pad};
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(c.dc, &all, face);
    DeleteObject(face);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextColor(c.dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT at = {pad, pad, pad + size.cx, pad + size.cy};
    DrawTextA(c.dc, text, -1, &at, DT_NOPREFIX | DT_SINGLELINE);
    GdiFlush();
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
    return InkOf(c.px, all.right, all.bottom, 0);
}

SIZE ScreenInk(HWND h, int inset, int darkerThan) {
    RECT r = WindowRect(h);
    int w = r.right - r.left, hgt = r.bottom - r.top;
    if (w <= 0 || hgt <= 0) return {0, 0};
    Canvas c(w, hgt);
    HDC screen = GetDC(nullptr);
    BitBlt(c.dc, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    GdiFlush();
    return InkOf(c.px, w, hgt, inset, darkerThan);
}

std::map<COLORREF, int> ScreenColours(HWND h) {
    std::map<COLORREF, int> out;
    RECT r;
    GetClientRect(h, &r);
    MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    int w = r.right - r.left, hgt = r.bottom - r.top;
    if (w <= 0 || hgt <= 0) return out;
    Canvas c(w, hgt);
    HDC screen = GetDC(nullptr);
    BitBlt(c.dc, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    GdiFlush();
    for (int i = 0; i < w * hgt; ++i)  // 0x00RRGGBB
        ++out[RGB(c.px[i] >> 16 & 0xFF, c.px[i] >> 8 & 0xFF, c.px[i] & 0xFF)];
    return out;
}

COLORREF MostCommon(const std::map<COLORREF, int>& colours) {
    auto it = std::max_element(colours.begin(), colours.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
    return it == colours.end() ? CLR_INVALID : it->first;
}

int EditCharX(HWND edit, int i) {
    return static_cast<short>(LOWORD(SendMessageA(edit, EM_POSFROMCHAR, i, 0)));
}

namespace {
int CALLBACK AddFace(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM lp) {
    auto* out = reinterpret_cast<std::pair<bool, std::vector<std::string>>*>(lp);
    if (out->first && !(type & (TRUETYPE_FONTTYPE | DEVICE_FONTTYPE)) ) {
        // Raster fonts report neither; vector fonts are rare enough to leave out.
        return 1;
    }
    std::string face = lf->lfFaceName;
    if (!face.empty() && face[0] != '@' &&
        std::find(out->second.begin(), out->second.end(), face) == out->second.end())
        out->second.push_back(face);
    return 1;
}
}  // namespace

std::vector<std::string> FontFaces(bool scalableOnly) {
    std::pair<bool, std::vector<std::string>> out{scalableOnly, {}};
    LOGFONTA lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExA(dc, &lf, AddFace, reinterpret_cast<LPARAM>(&out), 0);
    ReleaseDC(nullptr, dc);
    return out.second;
}

}  // namespace e2e

namespace e2e {

std::wstring ToWide(const std::string& ansi) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &w[0], n);
    return w;
}

std::string Utf8(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring TextOfW(HWND h) {
    int n = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::wstring s(n + 1, L'\0');
    n = static_cast<int>(SendMessageW(h, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(&s[0])));
    s.resize(n > 0 ? n : 0);
    return s;
}

namespace {
// The "\\?\" form of a full path: no length limit, no interpretation.
std::wstring Long(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + path.substr(1);
    return L"\\\\?\\" + path;
}
}  // namespace

std::string ReadFileW(const std::wstring& path) {
    HANDLE f = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string s;
    char buf[65536];
    DWORD got;
    while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(f);
    return s;
}

bool WriteFileW(const std::wstring& path, const std::string& content) {
    HANDLE f = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == content.size();
}

void RemoveTreeW(const std::wstring& path) {
    std::wstring p = Long(path);
    DWORD attr = GetFileAttributesW(p.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(p.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..") RemoveTreeW(p + L"\\" + name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(p.c_str());
}

void MakeDirsW(const std::wstring& path) {
    std::wstring p = Long(path);
    // After "\\?\X:\": each folder on the way, then the last one.
    for (size_t i = p.find(L'\\', 7); i != std::wstring::npos; i = p.find(L'\\', i + 1))
        CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(p.c_str(), nullptr);
}

std::wstring MakeDistW(const std::wstring& name, std::string (*content)(const char* file), DistOptions options) {
    std::wstring dir = ToWide(BinDir()) + L"\\e2e-dist\\" + name;
    RemoveTreeW(dir);
    MakeDirsW(dir);
    CopyFileW(Long(ToWide(BinDir()) + L"\\Setup.exe").c_str(), Long(dir + L"\\Setup.exe").c_str(), FALSE);
    if (options.files)
        for (const char* f : kFileNames) WriteFileW(dir + L"\\" + ToWide(f), content(f));
    if (options.driverPackage) {
        std::wstring tool = dir + L"\\" + ToWide(kToolFolder);
        MakeDirsW(tool);
        CopyFileW(Long(ToWide(BinDir()) + L"\\DriverToolStandin.exe").c_str(),
                  Long(tool + L"\\" + ToWide(kToolName)).c_str(), FALSE);
    }
    return dir;
}

}  // namespace e2e
