// Forms and their controls: a form is a top-level window built from a table
// of control rows; each control object holds its HWND.
#pragma once
#include <windows.h>

#include "Geometry.h"
#include "String.h"

namespace winlib {

class TForm;
class TControl;

// An event handler: a method of the form, given the control that raised it
// (nullptr for the form's own events).
using TNotifyEvent = void (TForm::*)(TControl* sender);
template <class F>
TNotifyEvent Handler(void (F::*method)(TControl*)) { return static_cast<TNotifyEvent>(method); }

// A font laid out at 96 dpi: `height` is the character height in pixels.
struct FontDesc {
    const wchar_t* face;
    int height;
    bool bold;
};

class TControl {
public:
    virtual ~TControl() = default;
    HWND Handle() const { return hwnd_; }
    String Text() const;
    void SetText(const String& text) const { SetWindowTextW(hwnd_, text.c_str()); }

protected:
    friend class TForm;
    virtual const wchar_t* WindowClass() const = 0;
    virtual DWORD Style() const = 0;
    virtual DWORD ExStyle() const { return 0; }
    virtual void BeforeCreate() {}  // e.g. the window class registered
    virtual void AfterCreate() {}
    HWND hwnd_ = nullptr;
};

class TLabel : public TControl {
    const wchar_t* WindowClass() const override { return L"Static"; }
    DWORD Style() const override { return SS_LEFT | SS_NOPREFIX; }
};

class TEdit : public TControl {
    const wchar_t* WindowClass() const override { return L"Edit"; }
    DWORD Style() const override { return ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP; }
    DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
    void AfterCreate() override { SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0); }  // no limit
};

class TButton : public TControl {
    const wchar_t* WindowClass() const override { return L"Button"; }
    DWORD Style() const override { return BS_PUSHBUTTON | WS_TABSTOP; }
};

// A progress bar of the common controls, from 0 to kScale; the common
// controls are loaded (from the system) when the first one is made.
class TProgressBar : public TControl {
public:
    static constexpr int kScale = 1000;
    void SetPosition(int position) const;

private:
    const wchar_t* WindowClass() const override;
    DWORD Style() const override;
    void BeforeCreate() override;
    void AfterCreate() override;
};

// Marks a form whose program carries the application manifest (res/), which
// selects the visual styles of the common controls. Nothing to do at run time.
class TXPManifest {};

// One row of a form's control table. The rows are in creation order, which
// is the z-order of the controls: Tab visits the tab stops in that order,
// and screen readers name a field without a name of its own after the label
// just before it.
struct ControlRow {
    TControl& control;
    Rect bounds;             // at 96 dpi, in the designed client area
    const wchar_t* text;
    unsigned anchors;
    bool enabled;
    bool tabStop;            // reached by Tab (when enabled)
    const FontDesc* font;    // nullptr: the form's font
    TNotifyEvent onClick;    // nullptr: none
    bool autoSize;           // size to the text (labels)
    bool shown = true;       // false: made only when first shown (TForm::ShowControl)
};

enum TPosition { poDesigned, poDesktopCenter };

struct FormDesc {
    const wchar_t* windowClass;
    const wchar_t* caption;
    Size size;          // frame included, at 96 dpi
    Size clientSize;    // the client area the control table was laid out in
    TPosition position;
    FontDesc font;
    TNotifyEvent onCreate;
};

// What a form tells the one that shows it as the program's main window (the
// application object), which passes itself to CreateHandle: the form asks it
// to minimise and reports that the window is gone. A form without a host
// minimises as any window does and ends nothing when it closes.
class IFormHost {
public:
    // The user asked to minimise the form (its minimise box, its system menu).
    virtual void FormMinimize(TForm& form) = 0;
    // The form's window is being destroyed.
    virtual void FormDestroyed(TForm& form) = 0;

protected:
    ~IFormHost() = default;
};

class TForm {
public:
    TForm(const FormDesc& desc, const ControlRow* rows, size_t count)
        : desc_(desc), rows_(rows), count_(count) {}
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return hwnd_; }
    // Builds the window and its controls, then runs OnCreate. Not shown yet.
    // `icon` is the window's icon; `host`, when not null, is told what
    // IFormHost describes. Where the window, scaled to `dpi`, does not fit
    // the work area, it is made as large as that allows (see PlaceOnScreen)
    // and its controls follow as on any resize.
    void CreateHandle(HWND owner, int dpi, HICON icon, IFormHost* host);
    // Closes the window as its close box does.
    void Close() { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }
    // Shows or hides the control of a row, making it first where its row
    // is not shown from the start.
    void ShowControl(TControl& control, bool show);

protected:
    // A message of the program's own (WM_APP and above) sent or posted to
    // the form; returns whether it was handled.
    virtual bool AppMessage(UINT, WPARAM, LPARAM) { return false; }
    // Asked on each request to close the window (its close box, Alt+F4,
    // WM_CLOSE from another program, Close): false keeps it open.
    virtual bool CloseQuery() { return true; }

public:
    // The end of the session, asked of each of the program's top-level
    // windows and passed on to the main form (WM_QUERYENDSESSION): false
    // asks Windows to wait. When it ends all the same (WM_ENDSESSION with
    // TRUE), SessionEnds is called; the program may be ended any time after
    // it returns.
    virtual bool SessionMayEnd();
    virtual void SessionEnds();

private:
    static void RegisterWindowClass(const wchar_t* name, HICON icon);
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    void CreateControl(size_t i);
    void ArrangeControls();
    void SaveFocus();
    void RestoreFocus();

    static constexpr size_t kMaxControls = 16;

    const FormDesc& desc_;
    const ControlRow* rows_;
    size_t count_;
    HWND hwnd_ = nullptr;
    IFormHost* host_ = nullptr;
    int dpi_ = kDesignDpi;
    Size designClient_ = {};         // the designed client area at this density
    Rect bounds_[kMaxControls] = {};  // each control in it, at this density
    Size laidOut_ = {};              // the client area the controls are placed for
    HFONT font_ = nullptr;
    HFONT ownFonts_[kMaxControls] = {};
    HWND focus_ = nullptr;  // the control that had the focus when the form was deactivated
};

}  // namespace winlib
