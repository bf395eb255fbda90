// The installer's only window.
#pragma once
#include "winlib/Forms.h"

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
    TXPManifest XPManifest1;

    TForm1();
    void FormCreate(TControl* Sender);
    void Button1Click(TControl* Sender);

protected:
    bool CloseQuery() override;

private:
    const ControlRow controls_[7];
    bool running_ = false;         // a run is in progress (its windows are open or it works)
    bool closeRequested_ = false;  // the window was asked to close during the run
};

extern TForm1* Form1;
