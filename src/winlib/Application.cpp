#include "Application.h"

#include "System.h"

namespace winlib {

TApplication Application;

namespace {

const wchar_t kAppWindowClass[] = L"TApplication";

bool ModifierDown() {
    return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

bool IsPushButton(HWND hwnd) {
    wchar_t cls[16];
    if (!GetClassNameW(hwnd, cls, 16) || lstrcmpiW(cls, L"Button") != 0) return false;
    LONG type = GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// Enter and Space press the focused push button, but not with Shift, Ctrl or
// Alt held. Returns true when the message is dealt with here.
bool HandleButtonKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_CHAR) return false;
    if (msg.wParam != VK_RETURN && msg.wParam != VK_SPACE) return false;  // '\r' and ' ' as WM_CHAR
    if (!IsPushButton(msg.hwnd)) return false;
    if (msg.wParam == VK_RETURN) {
        bool repeat = msg.lParam & (1 << 30);
        if (msg.message == WM_KEYDOWN && !repeat && !ModifierDown())
            SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    if (!ModifierDown()) return false;  // the button clicks on Space by itself
    if (msg.message == WM_KEYUP) SendMessageW(msg.hwnd, BM_SETSTATE, FALSE, 0);
    return true;
}

// The window that takes input for `form`: the form itself, or while it is
// disabled the visible window of this thread it owns (an open message
// window), and so on down to one that is enabled. Under Wine neither
// GetLastActivePopup nor GW_ENABLEDPOPUP finds it reliably; enumerating the
// thread's windows does.
struct PopupSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindPopup(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<PopupSearch*>(lp);
    if (h == s->owner || GetWindow(h, GW_OWNER) != s->owner || !IsWindowVisible(h)) return TRUE;
    s->found = h;
    return FALSE;
}

HWND InputWindow(HWND form) {
    HWND w = form;
    for (int depth = 0; depth < 8 && !IsWindowEnabled(w); ++depth) {
        PopupSearch s = {w, nullptr};
        EnumThreadWindows(GetCurrentThreadId(), FindPopup, reinterpret_cast<LPARAM>(&s));
        if (!s.found) break;
        w = s.found;
    }
    return w;
}

}  // namespace

String TitleFromExePath(const String& path) {
    size_t name = 0;
    for (size_t i = 0; i < path.Length(); ++i)
        if (path[i] == L'\\') name = i + 1;
    size_t end = name;
    while (end < path.Length() && path[end] != L'.') ++end;
    String title(path.c_str() + name, end - name);
    // The first character keeps its case; a character outside the basic
    // plane is two code units and both stay.
    size_t first = title.IsEmpty() ? 0 : IS_HIGH_SURROGATE(title[0]) && title.Length() > 1 ? 2 : 1;
    if (title.Length() > first) {
        wchar_t* rest = title.Buffer(title.Length()) + first;
        size_t n = title.Length() - first;
        CharLowerBuffW(rest, static_cast<DWORD>(n));
        // Windows' CharLowerBuffW maps one code unit at a time and leaves the
        // letters written as surrogate pairs as they are (Wine's lowers those
        // its tables know): they are lowered here, the same on either.
        LowerSurrogatePairs(rest, n);
    }
    return title;
}

void TApplication::Initialize() {
    HardenDllSearch();
    GuardRedirection();
    SetMessageHandler(Dispatch);  // for waits that keep the windows answering

    title_ = TitleFromExePath(ExePath());

    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    icon_ = LoadIconW(instance, L"MAINICON");

    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hIcon = icon_;
    wc.lpszClassName = kAppWindowClass;
    RegisterClassW(&wc);

    // A zero-sized window in the middle of the screen: it carries the title
    // and the icon on the taskbar and owns the forms.
    int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
    handle_ = CreateWindowExW(0, kAppWindowClass, title_.c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              x, y, 0, 0, nullptr, nullptr, instance, nullptr);
}

int TApplication::Run() {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWNORMAL;

    if (show == SW_SHOWMINNOACTIVE || show == SW_SHOWMINIMIZED || show == SW_MINIMIZE) {
        ShowWindow(handle_, SW_SHOWMINNOACTIVE);  // the form appears when restored
    } else {
        // The form first, the window a person waits for; then the taskbar
        // window, which shows nothing on the screen, without taking the
        // activation from the form.
        if (mainForm_) ShowWindow(mainForm_->Handle(), show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        ShowWindow(handle_, SW_SHOWNOACTIVATE);
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
    // The taskbar window goes with the process, which ends now: destroying
    // it first would only make the end some milliseconds later.
    return static_cast<int>(msg.wParam);
}

void TApplication::Dispatch(MSG& msg) {
    if (HandleButtonKey(msg)) return;
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && IsDialogMessageW(root, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void TApplication::Minimize() {
    if (mainForm_) {
        ShowOwnedPopups(mainForm_->Handle(), FALSE);
        ShowWindow(mainForm_->Handle(), SW_HIDE);
    }
    ShowWindow(handle_, SW_MINIMIZE);
}

void TApplication::Restore() {
    ShowWindow(handle_, SW_RESTORE);
    if (mainForm_) {
        HWND form = mainForm_->Handle();
        ShowWindow(form, SW_SHOW);
        ShowOwnedPopups(form, TRUE);
        // Wine may activate the form as it is shown, even while disabled.
        HWND target = InputWindow(form);
        SetForegroundWindow(target);
        SetActiveWindow(target);
    }
}

void TApplication::CloseMainForm() {
    // While the form is disabled a modal window is open over it (and the
    // installation may be running): closing from the taskbar waits until then.
    if (mainForm_ && IsWindowEnabled(mainForm_->Handle())) mainForm_->Close();
}

LRESULT TApplication::SessionMessage(UINT msg, WPARAM wp) {
    if (msg == WM_QUERYENDSESSION) return mainForm_ ? mainForm_->SessionMayEnd() : TRUE;
    if (wp && mainForm_) mainForm_->SessionEnds();
    return 0;
}

LRESULT CALLBACK TApplication::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        return Application.SessionMessage(msg, wp);
    case WM_SYSCOMMAND:
        switch (wp & 0xFFF0) {
        case SC_RESTORE:
        case SC_MAXIMIZE:
            Application.Restore();
            return 0;
        case SC_MINIMIZE:
            Application.Minimize();
            return 0;
        case SC_CLOSE:
            Application.CloseMainForm();
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // Activating the taskbar window hands the activation on to the form.
        if (LOWORD(wp) != WA_INACTIVE && Application.mainForm_) {
            HWND form = Application.mainForm_->Handle();
            if (IsWindowVisible(form)) SetActiveWindow(InputWindow(form));
        }
        return 0;
    case WM_CLOSE:
        Application.CloseMainForm();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace winlib
