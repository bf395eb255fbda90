#include "Forms.h"

#include <commctrl.h>

#include "System.h"

namespace winlib {

namespace {

// Row i gets the id 100 + i, and WM_COMMAND subtracts it again to find the row.
constexpr int kFirstControlId = 100;

HFONT CreateFace(const wchar_t* face, const FontDesc& f, int dpi) {
    // A negative height selects by character height, as FontDesc defines it; a positive one would
    // mean the cell height, internal leading included.
    return CreateFontW(-Scale(f.height, dpi), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Whether the font mapper drew `font` from outlines (TrueType or vector), and
// whether it found the face asked for rather than a stand-in.
bool Scalable(HFONT font, const wchar_t* face, bool* sameFace) {
    // Creating a font always yields some match, so the metrics and face name are read from a
    // screen DC with the font selected. The old object is put back before the DC is released,
    // which leaves the font free to be deleted by the caller.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    wchar_t got[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, got);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (sameFace) *sameFace = lstrcmpiW(got, face) == 0;
    return (tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) != 0;
}

// The designed face at the design density. At any other density a raster
// face ("MS Sans Serif" is one) would come out in one of its few 96-dpi
// sizes, too small, or blown up into blocks; so the nearest outline faces of
// the same kind stand in for it, scaled exactly.
HFONT MakeFont(const FontDesc& f, int dpi) {
    // The caller owns the font returned. A substitute must be an outline font and also carry the
    // requested name, because the mapper may answer with some other face. If neither qualifies,
    // the font first made is used after all.
    HFONT font = CreateFace(f.face, f, dpi);
    if (dpi == kDesignDpi || Scalable(font, f.face, nullptr)) return font;
    static const wchar_t* const kOutlineFaces[] = {L"Microsoft Sans Serif", L"Tahoma"};
    for (const wchar_t* face : kOutlineFaces) {
        HFONT outline = CreateFace(face, f, dpi);
        bool sameFace = false;
        if (Scalable(outline, face, &sameFace) && sameFace) {
            DeleteObject(font);
            return outline;
        }
        DeleteObject(outline);
    }
    return font;
}

Size TextExtent(HWND hwnd, HFONT font, const wchar_t* text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, 0, 0};
    // DT_CALCRECT only measures. DT_NOPREFIX counts "&" as an ordinary character, matching the
    // SS_NOPREFIX style of labels.
    DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return {r.right - r.left, r.bottom - r.top};
}

Size ClientSize(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return {r.right, r.bottom};
}

// The primary screen's work area: the screen less the taskbar and other
// docked bars (the whole screen when the system does not say).
Rect WorkArea(Size screen) {
    RECT r;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0) || r.right <= r.left || r.bottom <= r.top)
        return {0, 0, screen.width, screen.height};
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

void TProgressBar::SetPosition(int position) const { SendMessageW(hwnd_, PBM_SETPOS, position, 0); }
const wchar_t* TProgressBar::WindowClass() const { return PROGRESS_CLASSW; }
DWORD TProgressBar::Style() const { return PBS_SMOOTH; }

void TProgressBar::BeforeCreate() {
    // The common controls in the version the manifest asks for, from the
    // system alone (a system without that search: from its folder by name).
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // The library is not freed here, since the progress bar's window class lives in it. Repeated
    // calls for further bars only raise its reference count.
    HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC proc = comctl ? GetProcAddress(comctl, "InitCommonControlsEx")
                          : SystemProc(L"comctl32.dll", "InitCommonControlsEx");
    auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(proc));
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    if (init) init(&icc);
}

// Replaces the control's default range of 0 to 100, so that SetPosition(500) fills half the bar.
void TProgressBar::AfterCreate() { SendMessageW(hwnd_, PBM_SETRANGE32, 0, kScale); }

String TControl::Text() const {
    String s;
    // The reported length may be larger than the real text, so the string is cut to the number of
    // characters actually copied; 0 gives an empty string.
    int n = GetWindowTextLengthW(hwnd_);
    int got = GetWindowTextW(hwnd_, s.Buffer(n), n + 1);
    s.Resize(got > 0 ? got : 0);
    return s;
}

TForm::~TForm() {
    // The window goes first because its controls still use the fonts. This sends WM_DESTROY, so a
    // host must still exist if the window does. Virtual functions called meanwhile are those of
    // TForm, not of a derived class.
    if (hwnd_) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
    for (HFONT f : ownFonts_)
        if (f) DeleteObject(f);
}

// Registering a name a second time fails without effect, so further forms of the same class keep
// the icon of the first registration.
void TForm::RegisterWindowClass(const wchar_t* name, HICON icon) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    ::RegisterClassW(&wc);
}

void TForm::CreateHandle(HWND owner, int dpi, HICON icon, IFormHost* host) {
    // Set before the window is created, because messages reach WndProc while CreateWindowExW is
    // still running.
    dpi_ = dpi;
    host_ = host;
    RegisterWindowClass(desc_.windowClass, icon);
    Size screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    Rect at = PlaceOnScreen(screen, WorkArea(screen), Scale(desc_.size, dpi));
    // CW_USEDEFAULT lets the system choose the position, while the size fitted by PlaceOnScreen is
    // kept.
    if (desc_.position != poDesktopCenter) at.left = at.top = CW_USEDEFAULT;
    // The return value is not needed: `this` travels as the creation parameter, and Proc stores
    // the handle in hwnd_ on WM_NCCREATE.
    CreateWindowExW(0, desc_.windowClass, desc_.caption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                    at.left, at.top, at.width, at.height, owner, nullptr, GetModuleHandleW(nullptr),
                    this);
    CreateControls();
    // Runs last, so that the handler finds the controls that are shown from the start already
    // created and placed.
    if (desc_.onCreate) (this->*desc_.onCreate)(nullptr);
}

void TForm::CreateControls() {
    designClient_ = Scale(desc_.clientSize, dpi_);
    font_ = MakeFont(desc_.font, dpi_);
    for (size_t i = 0; i < count_ && i < kMaxControls; ++i) {
        // Scaled for rows not shown yet as well, since ShowControl may create them later. It must
        // precede CreateControl, which overwrites width and height for autoSize rows. Rows beyond
        // kMaxControls are ignored.
        bounds_[i] = Scale(rows_[i].bounds, dpi_);
        if (rows_[i].shown) CreateControl(i);
    }
    // Each new child goes to the bottom of the z-order: the rows' order. Each
    // is made at its place in the form as designed: they are moved only if
    // the form's client area came out otherwise (another frame).
    ArrangeControls();
}

void TForm::CreateControl(size_t i) {
    const ControlRow& row = rows_[i];
    TControl& c = row.control;
    c.BeforeCreate();
    DWORD style = c.Style() | WS_CHILD | (row.shown ? WS_VISIBLE : 0);
    if (!row.tabStop) style &= ~WS_TABSTOP;
    if (!row.enabled) style |= WS_DISABLED;
    HFONT font = font_;
    if (row.font) font = ownFonts_[i] = MakeFont(*row.font, dpi_);
    if (row.autoSize) {  // as large as its text
        Size text = TextExtent(hwnd_, font, row.text);
        bounds_[i].width = text.width;
        bounds_[i].height = text.height;
    }
    const Rect& r = bounds_[i];
    c.hwnd_ = CreateWindowExW(c.ExStyle(), c.WindowClass(), row.text, style, r.left, r.top, r.width, r.height, hwnd_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)),
                              GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c.hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    c.AfterCreate();
    laidOut_ = designClient_;  // one at its designed place: all are placed again if the form is not
}

void TForm::ShowControl(TControl& control, bool show) {
    for (size_t i = 0; i < count_ && i < kMaxControls; ++i) {
        if (&rows_[i].control != &control) continue;
        if (!control.hwnd_) {
            // Hiding a control that was never made needs no work. When showing one, it is placed
            // first, so that it does not appear without a size.
            if (!show) return;
            CreateControl(i);
            ArrangeControls();
        }
        ShowWindow(control.hwnd_, show ? SW_SHOWNA : SW_HIDE);
        return;
    }
}

void TForm::ArrangeControls() {
    Size client = ClientSize(hwnd_);
    if (client.width == 0 && client.height == 0) return;  // minimised
    if (client.width == laidOut_.width && client.height == laidOut_.height) return;  // all in place
    laidOut_ = client;
    for (size_t i = 0; i < count_ && i < kMaxControls; ++i) {
        if (!rows_[i].control.hwnd_) continue;
        Rect r = Anchor(bounds_[i], designClient_, client, rows_[i].anchors);
        MoveWindow(rows_[i].control.hwnd_, r.left, r.top, r.width, r.height, TRUE);
    }
}

void TForm::SaveFocus() {
    HWND focus = GetFocus();
    // Focus outside the form leaves the earlier choice in place.
    if (focus && IsChild(hwnd_, focus)) focus_ = focus;
}

void TForm::RestoreFocus() {
    // Without a remembered control, or when it has been disabled since, the first available tab
    // stop is taken.
    HWND target = focus_ && IsWindowEnabled(focus_) ? focus_ : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (target) SetFocus(target);
}

LRESULT CALLBACK TForm::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TForm* self;
    if (msg == WM_NCCREATE) {
        self = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE and have no form yet.
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    LRESULT result = self->WndProc(msg, wp, lp);
    // The last message of a window. The link is cut only after WndProc, which still needs hwnd_
    // for DefWindowProcW. A host must therefore not delete the form inside FormDestroyed, as this
    // message is still to come.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

bool TForm::SessionMayEnd() { return true; }
void TForm::SessionEnds() {}

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_APP && msg <= 0xBFFF && AppMessage(msg, wp, lp)) return 0;
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED && lp) {
            size_t i = LOWORD(wp) - kFirstControlId;
            if (i < count_ && rows_[i].control.hwnd_ == reinterpret_cast<HWND>(lp) && rows_[i].onClick)
                (this->*rows_[i].onClick)(&rows_[i].control);
        }
        return 0;
    case WM_SIZE:
        ArrangeControls();
        break;
    case WM_CLOSE:
        if (!CloseQuery()) return 0;
        break;
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) SaveFocus();
        else RestoreFocus();
        return 0;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_MINIMIZE && host_) {
            host_->FormMinimize(*this);
            return 0;
        }
        break;
    case WM_DESTROY:
        if (host_) host_->FormDestroyed(*this);
        break;
    case WM_QUERYENDSESSION:
        return SessionMayEnd();
    case WM_ENDSESSION:
        if (wp) SessionEnds();
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace winlib
