#include "Dialogs.h"

#include <windows.h>

#include "Application.h"

namespace winlib {

namespace {

const wchar_t kMessageClass[] = L"TMessageForm";

struct MessageState {
    HWND wnd = nullptr;
    MessageButtons buttons;
    bool done = false;
    MessageResult result = MessageResult::Ok;
    MessageState* outer = nullptr;  // the message window this one opened over
};

MessageState* current = nullptr;  // the innermost open message window

int DefaultId(MessageButtons buttons) { return buttons == MessageButtons::Ok ? IDOK : IDRETRY; }

void Finish(MessageState* state, MessageResult result) {
    if (!state || state->done) return;
    state->done = true;
    state->result = result;
    // The window's loop waits for a posted message, and a request that came
    // as a sent one (WM_CLOSE, BM_CLICK or WM_COMMAND from another program
    // or thread, or the main window's close request) posts none: this one
    // wakes the loop, which then sees that the window is done.
    PostMessageW(state->wnd, WM_NULL, 0, 0);
}

// Esc, the close box and IDCANCEL: "Abbrechen", or "OK" when it is alone.
void Cancel(MessageState* state) {
    if (state) Finish(state, state->buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel);
}

LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* state = reinterpret_cast<MessageState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_NCCREATE:
        state = static_cast<MessageState*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        state->wnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        break;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:  // Enter, or the first button
            if (state) Finish(state, state->buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Retry);
            break;
        case IDRETRY: Finish(state, MessageResult::Retry); break;
        case IDCANCEL: Cancel(state); break;
        }
        return 0;
    case WM_CLOSE:
        Cancel(state);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE && state) SetFocus(GetDlgItem(hwnd, DefaultId(state->buttons)));
        return 0;
    case DM_GETDEFID:
        return state ? MAKELRESULT(DefaultId(state->buttons), DC_HASDEFID) : 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        return Application.SessionMessage(msg, wp);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id, RECT r,
           HFONT font) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                             nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

}  // namespace

void EndMessage(MessageResult result) { Finish(current, result); }

MessageResult ShowMessage(const String& text, MessageIcon icon, MessageButtons buttons) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = MessageProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMessageClass;
    RegisterClassW(&wc);  // fails harmlessly when already registered

    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    HFONT font = CreateFontIndirectW(&ncm.lfMessageFont);

    int dpi = Application.Dpi();
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int screenW = GetSystemMetrics(SM_CXSCREEN);
    int margin = Scale(12, dpi), gap = Scale(12, dpi);
    int buttonW = Scale(75, dpi), buttonH = Scale(25, dpi), buttonGap = Scale(8, dpi);
    struct ButtonDesc {
        int id;
        const wchar_t* text;
    };
    const ButtonDesc okButton[] = {{IDOK, L"OK"}};
    const ButtonDesc retryCancel[] = {{IDRETRY, L"Wiederholen"}, {IDCANCEL, L"Abbrechen"}};
    const ButtonDesc closeCancel[] = {{IDRETRY, L"Schließen"}, {IDCANCEL, L"Abbrechen"}};
    const ButtonDesc* buttonDescs = buttons == MessageButtons::Ok            ? okButton
                                    : buttons == MessageButtons::RetryCancel ? retryCancel
                                                                             : closeCancel;
    int buttonCount = buttons == MessageButtons::Ok ? 1 : 2;
    HICON iconHandle = icon == MessageIcon::Error ? LoadIconW(nullptr, IDI_ERROR) : nullptr;
    int iconSize = iconHandle ? GetSystemMetrics(SM_CXICON) : 0;
    int textLeft = margin + (iconHandle ? iconSize + gap : 0);

    // The text, word-wrapped at half the screen's width; a word longer than
    // a line (a long path) is broken too.
    HDC dc = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT textRect = {0, 0, screenW / 2, 0};
    DrawTextW(dc, text.c_str(), -1, &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    // Every button as wide as the widest caption needs, and no narrower than usual.
    for (int i = 0; i < buttonCount; ++i) {
        RECT r = {0, 0, 0, 0};
        DrawTextW(dc, buttonDescs[i].text, -1, &r, DT_CALCRECT | DT_SINGLELINE);
        int need = r.right + 2 * tm.tmAveCharWidth + Scale(8, dpi);
        if (need > buttonW) buttonW = need;
    }
    SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
    int textW = textRect.right, textH = textRect.bottom;

    // A text taller than the screen allows goes into a scrolling read-only
    // field, so that all of it stays reachable.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD exStyle = WS_EX_DLGMODALFRAME;
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int frameW = frame.right - frame.left, frameH = frame.bottom - frame.top;
    int maxTextH = (work.bottom - work.top) - frameH - 2 * margin - gap - buttonH - Scale(16, dpi);
    bool scroll = textH > maxTextH;
    if (scroll) {
        textH = maxTextH;
        textW += GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE) + tm.tmAveCharWidth;
    }

    int contentH = textH > iconSize ? textH : iconSize;
    int clientW = textLeft + textW + margin;
    int buttonsW = buttonCount * buttonW + (buttonCount - 1) * buttonGap;
    int minW = 2 * margin + buttonsW;
    if (clientW < minW) clientW = minW;
    int clientH = margin + contentH + gap + buttonH + margin;
    int w = clientW + frameW, h = clientH + frameH;
    // Centred on the work area, so that a tall window never reaches under the taskbar.
    int x = work.left + ((work.right - work.left) - w) / 2, y = work.top + ((work.bottom - work.top) - h) / 2;

    HWND owner = GetActiveWindow();
    if (!owner && Application.MainForm()) owner = Application.MainForm()->Handle();
    if (!owner) owner = Application.Handle();

    MessageState state;
    state.buttons = buttons;
    HWND wnd = CreateWindowExW(exStyle, kMessageClass, Application.Title().c_str(), style, x, y, w, h,
                               owner, nullptr, instance, &state);
    if (!wnd) {
        // Nothing to wait for: the owner stays as it was, the caller learns at once.
        DWORD error = GetLastError();
        DeleteObject(font);
        SetLastError(error);
        return MessageResult::Failed;
    }
    if (iconHandle) {
        RECT r = {margin, margin, margin + iconSize, margin + iconSize};
        HWND ic = Child(wnd, L"Static", nullptr, SS_ICON, 0, -1, r, font);
        SendMessageW(ic, STM_SETICON, reinterpret_cast<WPARAM>(iconHandle), 0);
    }
    RECT tr = {textLeft, margin, textLeft + textW, margin + textH};
    if (scroll) {
        String crlf;  // a multi-line field wants CR LF line ends
        for (size_t i = 0; i < text.Length(); ++i) {
            if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) crlf += L'\r';
            crlf += text[i];
        }
        Child(wnd, L"Edit", crlf.c_str(), ES_MULTILINE | ES_READONLY | WS_VSCROLL, WS_EX_CLIENTEDGE, -1, tr, font);
    } else {
        Child(wnd, L"Static", text.c_str(), SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, -1, tr, font);
    }
    for (int i = 0; i < buttonCount; ++i) {
        RECT br = {(clientW - buttonsW) / 2 + i * (buttonW + buttonGap), clientH - margin - buttonH, 0, 0};
        br.right = br.left + buttonW;
        br.bottom = br.top + buttonH;
        Child(wnd, L"Button", buttonDescs[i].text, (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, 0,
              buttonDescs[i].id, br, font);
    }

    ShowWindow(wnd, SW_SHOWNORMAL);
    if (owner) EnableWindow(owner, FALSE);
    state.outer = current;
    current = &state;

    MSG msg;
    bool quit = false;
    while (!state.done) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            break;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && GetAncestor(msg.hwnd, GA_ROOT) == wnd) {
            Cancel(&state);
            continue;
        }
        Application.Dispatch(msg);
    }
    current = state.outer;
    if (owner) EnableWindow(owner, TRUE);
    DestroyWindow(wnd);
    DeleteObject(font);
    if (quit) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return MessageResult::Quit;
    }
    return state.result;
}

}  // namespace winlib
