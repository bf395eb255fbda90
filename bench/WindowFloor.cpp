// The floor for Setup.exe's window: the same window made the plainest way.
// The same manifest (built with FloorStyled.rc), the seven controls made
// with CreateWindowEx at their places, the two fonts, the three path texts
// from the current directory, one message loop; no class library, no
// taskbar window, no layout arithmetic. It ends when its window is closed.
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
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "WindowFloor";
    RegisterClassA(&wc);
    // Centred, but never off the top or left edge: at a width of 1920 x is 498, at 800 it is -61
    // and becomes 0 below.
    int x = (GetSystemMetrics(SM_CXSCREEN) - 923) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 373) / 2;
    HWND hwnd = CreateWindowExA(0, "WindowFloor", "WindowFloor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                x < 0 ? 0 : x, y < 0 ? 0 : y, 923, 373, nullptr, nullptr, instance, nullptr);

    char path[3][MAX_PATH + 128];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, path[0]);
    // n is 0 on failure and more than MAX_PATH when the directory does not fit; the first text is
    // then just the backslash. The extra 128 characters hold this backslash and the 96 characters
    // appended below.
    lstrcpyA(path[0] + (n < MAX_PATH ? n : 0), "\\");
    lstrcpyA(path[1], path[0]);
    lstrcatA(path[1], "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\");
    lstrcpyA(path[2], path[1]);
    lstrcatA(path[2], "McphCdcDriverInstallationTool.exe");

    HFONT font = Font(11, FW_NORMAL), bold = Font(16, FW_BOLD);
    const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    // Disabled, so Tab passes over the path fields.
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
        HWND h = CreateWindowExA(c.exStyle, c.cls, c.text, c.style, c.x, c.y, c.w, c.h, hwnd, nullptr, instance,
                                 nullptr);
        // The control uses the font without owning it, so both fonts must outlive the controls.
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
    }

    ShowWindow(hwnd, show);
    MSG msg;
    // GetMessageA returns -1 on an error, which must end the loop as 0 does.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab and the other dialog keys; a message it has handled must not be dispatched
        // again.
        if (IsDialogMessageA(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // By now the window and its controls are normally destroyed, so nothing draws with the fonts.
    DeleteObject(font);
    DeleteObject(bold);
    return 0;
}
