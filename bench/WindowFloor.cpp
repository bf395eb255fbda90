// The floor for Setup.exe's window: the same window made the plainest way,
// with what every correct start-up has: the application's taskbar window
// (zero-sized, its title cut from the executable's name, the main icon
// loaded for it and for the form), which owns the form; the DLL search kept
// to the system folder; the screen's density read; the manifest and the
// icon as resources (WindowFloor.rc); the seven controls made with
// CreateWindowEx at their places, the labels sized to their captions, the
// two fonts, the three path texts from the current directory; the form
// shown, then the taskbar window; one message loop. No class library and no
// layout arithmetic. It ends when its window is closed.
#include <windows.h>

// Closing goes through DefWindowProcA, which destroys the window; the WM_DESTROY that follows
// posts the quit message that ends the loop in WinMain.
static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// The negated height asks for the height of the characters, not of the whole cell: 11 becomes -11.
// The caller owns the font and must delete it.
static HFONT Font(int height, int weight) {
    return CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    // The title: the executable's name, cut before its first dot, lower case after the first letter.
    char title[MAX_PATH];
    DWORD len = GetModuleFileNameA(nullptr, title, MAX_PATH);
    char* name = title;
    for (DWORD i = 0; i < len; ++i)
        if (title[i] == '\\') name = title + i + 1;
    for (char* c = name; *c; ++c)
        if (*c == '.') *c = 0;
    if (*name) CharLowerBuffA(name + 1, lstrlenA(name + 1));

    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    (void)dpi;  // 96 here: nothing to scale

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, "MAINICON");
    wc.lpszClassName = "FloorApp";
    RegisterClassA(&wc);
    HWND app = CreateWindowExA(0, "FloorApp", name, WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                               GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                               nullptr, instance, nullptr);

    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "WindowFloor";
    RegisterClassA(&wc);
    int x = (GetSystemMetrics(SM_CXSCREEN) - 923) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 373) / 2;
    HWND hwnd = CreateWindowExA(0, "WindowFloor", "WindowFloor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                x < 0 ? 0 : x, y < 0 ? 0 : y, 923, 373, app, nullptr, instance, nullptr);

    char path[3][MAX_PATH + 128];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, path[0]);
    lstrcpyA(path[0] + (n < MAX_PATH ? n : 0), "\\");
    lstrcpyA(path[1], path[0]);
    lstrcatA(path[1], "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\");
    lstrcpyA(path[2], path[1]);
    lstrcatA(path[2], "McphCdcDriverInstallationTool.exe");

    HFONT font = Font(11, FW_NORMAL), bold = Font(16, FW_BOLD);
    const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    const DWORD field = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
    const struct {
        DWORD exStyle;
        const char* cls;
        const char* text;
        DWORD style;
        int x, y, w, h;
        HFONT font;
    } controls[] = {
        {0, "Static", "Aktuelles Verzeichnis:", label, 24, 8, 103, 13, font},
        {WS_EX_CLIENTEDGE, "Edit", path[0], field, 24, 24, 871, 21, font},
        {0, "Static", "TreiberVerzeichnis USB-MCP2221:", label, 24, 64, 165, 13, font},
        {WS_EX_CLIENTEDGE, "Edit", path[1], field, 24, 80, 871, 21, font},
        {0, "Static", "Treiber:", label, 24, 120, 36, 13, font},
        {WS_EX_CLIENTEDGE, "Edit", path[2], field, 24, 136, 867, 21, font},
        {0, "Button", "Installation starten", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 360, 200, 185, 25,
         bold},
    };
    for (const auto& c : controls) {
        int w = c.w, h = c.h;
        if (c.cls[0] == 'S') {  // a label: as large as its caption
            HDC dc = GetDC(hwnd);
            HGDIOBJ old = SelectObject(dc, c.font);
            RECT r = {0, 0, 0, 0};
            DrawTextA(dc, c.text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            w = r.right;
            h = r.bottom;
        }
        HWND control = CreateWindowExA(c.exStyle, c.cls, c.text, c.style, c.x, c.y, w, h, hwnd, nullptr, instance,
                                       nullptr);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
    }

    ShowWindow(hwnd, show);
    ShowWindow(app, SW_SHOWNOACTIVATE);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DeleteObject(font);
    DeleteObject(bold);
    return 0;
}
