#include "Driver.h"

#include <algorithm>

namespace e2e {

const wchar_t* const kFileNames[4] = {L"Torvex.exe", L"MCP2221DLL-UM_x86.dll", L"Torvex_Settings.dat",
                                      L"Kudor_Settings.dat"};
const wchar_t* const kToolFolder = L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64";
const wchar_t* const kToolName = L"McphCdcDriverInstallationTool.exe";
const wchar_t* const kTarget = L"C:\\Torvex";

std::string Utf8(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Target(const wchar_t* name) { return std::wstring(kTarget) + L"\\" + name; }
std::wstring Source(const std::wstring& dist, const wchar_t* name) { return dist + L"\\" + name; }
std::wstring ToolPath(const std::wstring& dist) { return dist + L"\\" + kToolFolder + L"\\" + kToolName; }
std::wstring ToolRecord(const std::wstring& dist) { return dist + L"\\" + kToolFolder + L"\\ran.txt"; }

// ---- Files -----------------------------------------------------------------------

void ClearTarget() {
    RemoveTree(kTarget);
    // Folders moved aside ("C:\Torvex (vorher ...)") and new ones left by a run
    // that did not end ("C:\Torvex.tvx0000.tmp").
    for (const wchar_t* pattern : {L"C:\\Torvex (vorher *", L"C:\\Torvex.tvx*"}) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(pattern, &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do RemoveTree(std::wstring(L"C:\\") + fd.cFileName);
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
}

// ---- Distribution folders ---------------------------------------------------------

std::wstring MakeDist(const std::wstring& name, DistOptions options, FileContent content) {
    std::wstring dir = BinDir() + L"\\e2e-dist\\" + name;
    RemoveTree(dir);
    MakeDirs(dir);
    CopyTo(BinDir() + L"\\Setup.exe", dir + L"\\Setup.exe");
    if (options.files)
        for (const wchar_t* f : kFileNames)
            WriteFile(Source(dir, f), content ? content(f) : Utf8(L"content of " + std::wstring(f) + L" in " + name));
    if (options.driverPackage) PutDriverPackage(dir);
    return dir;
}

bool PutDriverPackage(const std::wstring& dist) {
    MakeDirs(dist + L"\\" + kToolFolder);
    return CopyTo(BinDir() + L"\\DriverToolStandin.exe", ToolPath(dist));
}

std::wstring LongDistName(size_t length, wchar_t letter) {
    size_t base = BinDir().size() + wcslen(L"\\e2e-dist\\");
    std::wstring name;
    while (base + name.size() < length) {
        size_t left = length - base - name.size();
        if (!name.empty()) {
            name += L'\\';
            --left;
        }
        name += std::wstring(left < 60 ? left : 60, letter);
    }
    return name;
}

// ---- Processes --------------------------------------------------------------------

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
JOBOBJECT_BASIC_ACCOUNTING_INFORMATION JobInfo(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr);
    return info;
}
}  // namespace

bool Start(Process& p, const std::wstring& exe, const std::wstring& cwd, int show) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd.c_str(), &si,
                        &p.pi))
        return false;
    // Into a job of its own before it runs.
    p.job = CreateJobObjectW(nullptr, nullptr);
    bool ok = p.job && AssignProcessToJobObject(p.job, p.pi.hProcess);
    ResumeThread(p.pi.hThread);
    return ok;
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

// ---- Windows ----------------------------------------------------------------------

std::wstring ClassOf(HWND h) {
    wchar_t buf[256];
    int n = GetClassNameW(h, buf, 256);
    return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring TextOf(HWND h) {
    int n = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::wstring s(n + 1, L'\0');
    n = static_cast<int>(SendMessageW(h, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(&s[0])));
    s.resize(n > 0 ? n : 0);
    return s;
}

namespace {
struct EnumCtx {
    DWORD pid;
    const wchar_t* cls;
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
std::vector<HWND> Windows(DWORD pid, const wchar_t* cls, bool visibleOnly) {
    EnumCtx c{pid, cls, visibleOnly, {}};
    EnumWindows(EnumTop, reinterpret_cast<LPARAM>(&c));
    return c.out;
}
}  // namespace

std::vector<HWND> TopLevelWindows(DWORD pid, const wchar_t* cls) { return Windows(pid, cls, false); }

HWND WaitForWindow(DWORD pid, const wchar_t* cls, DWORD ms, bool visibleOnly) {
    HWND found = nullptr;
    WaitFor([&] {
        std::vector<HWND> all = Windows(pid, cls, visibleOnly);
        found = all.empty() ? nullptr : all.front();
        return found != nullptr;
    }, ms);
    return found;
}

std::vector<HWND> Children(HWND parent, const wchar_t* cls) {
    std::vector<HWND> out;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        if (!cls || lstrcmpiW(ClassOf(h).c_str(), cls) == 0) out.push_back(h);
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

RECT WorkArea() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

HWND FocusOf(HWND h) {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gti);
    return gti.hwndFocus;
}

bool Send(HWND h, UINT msg, WPARAM wp, DWORD ms) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(h, msg, wp, 0, SMTO_NORMAL, ms, &result) != 0;
}

bool MainWindow::Find(DWORD pid, DWORD ms) {
    form = WaitForWindow(pid, L"TForm1", ms);
    if (!form) return false;
    // Wait until the controls are there and laid out.
    if (!WaitFor([&] { return Children(form, L"Button").size() == 1; }, ms)) return false;
    auto statics = Children(form, L"Static");
    auto edits = Children(form, L"Edit");
    auto buttons = Children(form, L"Button");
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

std::wstring Message::Text() const {
    std::wstring s = TextOf(text);
    s.erase(std::remove(s.begin(), s.end(), L'\r'), s.end());
    return s;
}

bool ReadMessage(HWND h, Message& m) {
    m = {};
    m.wnd = h;
    for (HWND c : Children(h)) {
        std::wstring cls = ClassOf(c);
        bool isStatic = lstrcmpiW(cls.c_str(), L"Static") == 0;
        if (lstrcmpiW(cls.c_str(), L"Button") == 0) {
            if (++m.buttons > 2) return false;
            (m.ok ? m.cancel : m.ok) = c;
        } else if (isStatic && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            m.errorIcon = true;
        } else if (isStatic || lstrcmpiW(cls.c_str(), L"Edit") == 0) {
            m.text = c;
        }
    }
    return m.ok && m.text;
}

HWND NewMessageWindow(DWORD pid, const std::vector<HWND>& seen) {
    for (HWND h : Windows(pid, L"TMessageForm", true))
        if (std::find(seen.begin(), seen.end(), h) == seen.end()) return h;
    return nullptr;
}

// ---- A whole run ------------------------------------------------------------------

std::wstring Describe(const Outcome& r) {
    std::wstring s = L"exit code " + std::to_wstring(r.exitCode) + L", " + std::to_wstring(r.reports.size()) +
                     L" report(s)";
    for (const std::wstring& t : r.reports) s += L"\n---\n" + t;
    return s;
}

Outcome Drive(Process& p, DWORD ms) {
    Outcome r;
    MainWindow w;
    if (!w.Find(p.Id(), ms)) {
        r.exitCode = WaitExit(p, 0);
        return r;
    }
    r.edit1 = TextOf(w.edit1), r.edit2 = TextOf(w.edit2), r.edit3 = TextOf(w.edit3);
    PostMessageW(w.button1, BM_CLICK, 0, 0);  // posted: the handler runs a modal loop

    // The next message window, once its text is there, unless the process
    // ends first.
    std::vector<HWND> seen;
    Message m;
    auto next = [&] {
        bool shown = false;
        WaitFor([&] {
            HWND h = NewMessageWindow(p.Id(), seen);
            shown = h && ReadMessage(h, m) && !m.Text().empty();
            return shown || WaitForSingleObject(p.pi.hProcess, 0) == WAIT_OBJECT_0;
        }, ms);
        if (shown) seen.push_back(m.wnd);
        return shown;
    };
    if (next()) {
        r.caption = TextOf(m.wnd);
        r.announcement = m.Text();
        PostMessageW(m.wnd, WM_COMMAND, IDOK, 0);
        while (next()) {
            r.reports.push_back(m.Text());
            r.reportRects.push_back(WindowRect(m.wnd));
            PostMessageW(m.wnd, WM_COMMAND, IDCANCEL, 0);  // "Abbrechen"
        }
    }
    bool ended = WaitForSingleObject(p.pi.hProcess, 0) == WAIT_OBJECT_0;
    r.exitCode = WaitExit(p, ended ? ms : 0);  // not ended by now: hung, killed, -1
    // Then what it started (the tool) has done its work too.
    if (r.exitCode >= 0 && !WaitAllEnded(p, ms)) r.exitCode = -1;
    return r;
}

Outcome RunFrom(const std::wstring& dist) {
    Process p;
    if (!Start(p, dist + L"\\Setup.exe", dist)) return Outcome{};
    return Drive(p);
}

// ---- Input ------------------------------------------------------------------------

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
            SendMessageTimeoutW(h, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
            if (hit == HTCLOSE && right < 0) right = x;
            if (hit != HTCLOSE && right >= 0) {
                ClickAt({(x + right) / 2, y});
                return true;
            }
        }
    }
    return false;
}

// ---- Pixels and fonts ---------------------------------------------------------------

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

LOGFONTW MakeLogFont(const wchar_t* face, int height, bool bold) {
    LOGFONTW lf{};
    lf.lfHeight = -height;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    return lf;
}

namespace {
// A font selected into a screen DC for as long as it lives.
struct ScreenFont {
    HDC dc = GetDC(nullptr);
    HFONT font;
    HGDIOBJ old;
    explicit ScreenFont(const LOGFONTW& lf) : font(CreateFontIndirectW(&lf)), old(SelectObject(dc, font)) {}
    ~ScreenFont() {
        SelectObject(dc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, dc);
    }
    SIZE Measure(const std::wstring& text, int width, UINT format) const {
        RECT r = {0, 0, width, 0};
        DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | format);
        return {r.right - r.left, r.bottom - r.top};
    }
};
}  // namespace

RealisedFont Realise(const LOGFONTW& lf) {
    ScreenFont f(lf);
    wchar_t face[LF_FACESIZE] = L"";
    GetTextFaceW(f.dc, LF_FACESIZE, face);
    TEXTMETRICW tm{};
    GetTextMetricsW(f.dc, &tm);
    return {face, static_cast<int>(tm.tmHeight - tm.tmInternalLeading), static_cast<int>(tm.tmWeight),
            (tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) != 0};
}

SIZE TextSize(const LOGFONTW& lf, const std::wstring& text) { return ScreenFont(lf).Measure(text, 0, DT_SINGLELINE); }

SIZE MessageTextSize(const std::wstring& text) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    return ScreenFont(ncm.lfMessageFont).Measure(text, GetSystemMetrics(SM_CXSCREEN) / 2, DT_WORDBREAK);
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

// What the screen shows in `r`.
struct ScreenShot : Canvas {
    explicit ScreenShot(const RECT& r) : Canvas(r.right - r.left, r.bottom - r.top) {
        HDC screen = GetDC(nullptr);
        BitBlt(dc, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
        ReleaseDC(nullptr, screen);
        GdiFlush();
    }
};

}  // namespace

SIZE TextInk(const LOGFONTW& lf, const std::wstring& text) {
    SIZE size = TextSize(lf, text);
    const int pad = 8;
    Canvas c(size.cx + 2 * pad, size.cy + 2 * pad);
    RECT all = {0, 0, size.cx + 2 * pad, size.cy + 2 * pad};
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(c.dc, &all, face);
    DeleteObject(face);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextColor(c.dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT at = {pad, pad, pad + size.cx, pad + size.cy};
    DrawTextW(c.dc, text.c_str(), -1, &at, DT_NOPREFIX | DT_SINGLELINE);
    GdiFlush();
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
    return InkOf(c.px, all.right, all.bottom, 0);
}

SIZE ScreenInk(HWND h, int inset, int darkerThan) {
    RECT r = WindowRect(h);
    int w = r.right - r.left, hgt = r.bottom - r.top;
    if (w <= 0 || hgt <= 0) return {0, 0};
    ScreenShot shot(r);
    return InkOf(shot.px, w, hgt, inset, darkerThan);
}

std::map<COLORREF, int> ScreenColours(HWND h) {
    std::map<COLORREF, int> out;
    RECT r;
    GetClientRect(h, &r);
    MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    int w = r.right - r.left, hgt = r.bottom - r.top;
    if (w <= 0 || hgt <= 0) return out;
    ScreenShot shot(r);
    for (int i = 0; i < w * hgt; ++i)  // 0x00RRGGBB
        ++out[RGB(shot.px[i] >> 16 & 0xFF, shot.px[i] >> 8 & 0xFF, shot.px[i] & 0xFF)];
    return out;
}

COLORREF MostCommon(const std::map<COLORREF, int>& colours) {
    auto it = std::max_element(colours.begin(), colours.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
    return it == colours.end() ? CLR_INVALID : it->first;
}

int EditCharX(HWND edit, int i) {
    return static_cast<short>(LOWORD(SendMessageW(edit, EM_POSFROMCHAR, i, 0)));
}

namespace {
struct FaceList {
    bool scalableOnly;
    std::vector<std::wstring> faces;
};
int CALLBACK AddFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* out = reinterpret_cast<FaceList*>(lp);
    // Raster fonts report neither; vector fonts are rare enough to leave out.
    if (out->scalableOnly && !(type & (TRUETYPE_FONTTYPE | DEVICE_FONTTYPE))) return 1;
    std::wstring face = lf->lfFaceName;
    if (!face.empty() && face[0] != L'@' && std::find(out->faces.begin(), out->faces.end(), face) == out->faces.end())
        out->faces.push_back(face);
    return 1;
}
}  // namespace

std::vector<std::wstring> FontFaces(bool scalableOnly) {
    FaceList out{scalableOnly, {}};
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &lf, AddFace, reinterpret_cast<LPARAM>(&out), 0);
    ReleaseDC(nullptr, dc);
    return out.faces;
}

std::wstring SystemText(DWORD code) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512,
                             nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    return std::wstring(buf, n);
}

}  // namespace e2e
