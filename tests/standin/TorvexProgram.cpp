// Stands in for Torvex.exe when trying the installer with the program
// running: a top-level window "Torvex" that holds the settings file beside
// itself (Torvex_Settings.dat) open for reading and writing, sharing reading
// and writing but not deletion, as a program that keeps its settings does.
// It closes on a close request (WM_CLOSE), releasing the file; started with
// "/bleibt" it ignores close requests and runs until it is ended.
#include <windows.h>

namespace {

bool stubborn = false;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE:
        if (stubborn) return 0;
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const wchar_t* args = GetCommandLineW();
    for (const wchar_t* p = args; *p; ++p)
        if (p[0] == L'/' && lstrcmpiW(p, L"/bleibt") == 0) stubborn = true;

    static wchar_t settings[32768];
    DWORD n = GetModuleFileNameW(nullptr, settings, 32768 - 32);
    wchar_t* slash = settings;
    for (wchar_t* p = settings; p < settings + n; ++p)
        if (*p == L'\\') slash = p + 1;
    lstrcpyW(slash, L"Torvex_Settings.dat");
    HANDLE held = CreateFileW(settings, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TorvexStandin";
    RegisterClassW(&wc);
    HWND wnd = CreateWindowExW(0, L"TorvexStandin", L"Torvex", WS_OVERLAPPEDWINDOW, 40, 40, 320, 200, nullptr,
                               nullptr, instance, nullptr);
    if (!wnd) return 2;
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
}
