// The installer's only window.
#pragma once
#include "Install.h"
#include "winlib/Dialogs.h"
#include "winlib/Forms.h"
#include "winlib/Taskbar.h"

using namespace winlib;

class TForm1 : public TForm {
public:
    TEdit Edit1;
    TLabel Label1;
    TLabel Label2;
    TEdit Edit2;
    TLabel Label3;
    TEdit Edit3;
    TButton Button1;
    TProgressBar ProgressBar1;  // shown while a try works
    TXPManifest XPManifest1;

    TForm1();
    void FormCreate(TControl* Sender);
    void Button1Click(TControl* Sender);

protected:
    bool CloseQuery() override;
    bool AppMessage(UINT msg, WPARAM wp, LPARAM lp) override;

public:
    // While a try works on C:\Torvex the session is asked to wait, with the
    // reason Windows shows; ended all the same, the try stops at its next
    // safe point and is undone (or, committed, finished) before it returns.
    bool SessionMayEnd() override;
    void SessionEnds() override;

private:
    // One try of `run` on a worker thread, the window answering meanwhile.
    void Work(setup::InstallationRun& run, setup::Failures& failures);
    bool CloseFileUsers(setup::Failures& failures, MessageResult& answer);

    const ControlRow controls_[8];
    bool running_ = false;         // a run is in progress (its windows are open or it works)
    bool closeRequested_ = false;  // the window was asked to close during the run
    setup::RunControl* control_ = nullptr;  // the try's, while a worker works
    HANDLE worker_ = nullptr;               // that worker
    TaskbarProgress taskbar_;
};

extern TForm1* Form1;
