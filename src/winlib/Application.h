// The application object: its title and taskbar button, the main form, the
// message loop. One per program: `Application`.
#pragma once
#include <windows.h>

#include "Forms.h"
#include "String.h"

namespace winlib {

// The application title from the executable's path: the file name, cut
// before its first dot; the first character keeps its case, the rest is
// turned to lower case by the system's Unicode rules.
String TitleFromExePath(const String& path);

// The application is the host of its main form (IFormHost): minimising the
// form minimises the application, and when the form is gone the message
// loop ends.
class TApplication : private IFormHost {
public:
    // Hardens the DLL search, takes the title from the executable's name,
    // loads the main icon and creates the window that stands for the
    // application on the taskbar.
    void Initialize();

    // Creates a form of class F; the first one created is the main form.
    template <class F>
    void CreateForm(F*& ref) {
        F* form = new F();
        ref = form;
        if (!mainForm_) mainForm_ = form;
        form->CreateHandle(handle_, dpi_, icon_, mainForm_ == form ? this : nullptr);
    }

    // Shows the main form (with the show state the process was started
    // with) and dispatches messages until it closes; returns the exit code.
    int Run();

    // Ends the message loop; Run then returns `ExitCode`.
    void Terminate() { PostQuitMessage(ExitCode); }
    // Minimize hides the main form and the message windows over it behind
    // the taskbar button; Restore brings them back and activates the one
    // that takes input: an open message window before the form it disables.
    void Minimize();
    void Restore();
    // Closes the main form, as the taskbar button's Close does; not while a
    // modal window is open over it.
    void CloseMainForm();

    // Handles one message as the loop does: keyboard navigation of the
    // window it belongs to, then the usual dispatch.
    static void Dispatch(MSG& msg);
    // WM_QUERYENDSESSION and WM_ENDSESSION to any window of the program,
    // answered by the main form; none: as DefWindowProc answers.
    LRESULT SessionMessage(UINT msg, WPARAM wp);

    const String& Title() const { return title_; }
    HWND Handle() const { return handle_; }
    HICON Icon() const { return icon_; }
    int Dpi() const { return dpi_; }
    TForm* MainForm() const { return mainForm_; }

    int ExitCode = 0;

private:
    void FormMinimize(TForm&) override { Minimize(); }
    void FormDestroyed(TForm&) override { Terminate(); }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    String title_;
    HWND handle_ = nullptr;
    HICON icon_ = nullptr;
    int dpi_ = 96;
    TForm* mainForm_ = nullptr;
};

extern TApplication Application;

}  // namespace winlib
