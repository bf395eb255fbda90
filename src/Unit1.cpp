#include "Unit1.h"

#include "Install.h"
#include "Paths.h"
#include "winlib/Application.h"
#include "winlib/Dialogs.h"
#include "winlib/System.h"

using namespace setup;

TForm1* Form1 = nullptr;

namespace {

const FormDesc kForm1 = {
    L"TForm1",
    L"Copyright © Torvex / INSTALLATIOSSOFTWARE für Torvex-Trennverstärker",
    {923, 373},          // frame included
    {907, 335},          // the client area the controls are laid out in
    poDesktopCenter,
    {L"MS Sans Serif", 11, false},
    Handler(&TForm1::FormCreate),
};

const FontDesc kButtonFont = {L"MS Sans Serif", 16, true};
constexpr unsigned kStretch = akLeft | akTop | akRight;

}  // namespace

TForm1::TForm1()
    : TForm(kForm1, controls_, 7),
      controls_{
          // Creation order, which is also the Tab order: each label directly before its field.
          // control  left top width height  text                                 anchors    enabled tabStop font          OnClick                          autosize
          {Label1,  {24,   8, 103, 13}, L"Aktuelles Verzeichnis:",           akDefault, true,  false, nullptr,      nullptr,                         true},
          {Edit1,   {24,  24, 871, 21}, L"Edit1",                            kStretch,  false, true,  nullptr,      nullptr,                         false},
          {Label2,  {24,  64, 165, 13}, L"TreiberVerzeichnis USB-MCP2221:",  akDefault, true,  false, nullptr,      nullptr,                         true},
          {Edit2,   {24,  80, 871, 21}, L"Edit2",                            kStretch,  false, true,  nullptr,      nullptr,                         false},
          {Label3,  {24, 120,  36, 13}, L"Treiber:",                         akDefault, true,  false, nullptr,      nullptr,                         true},
          {Edit3,   {24, 136, 867, 21}, L"Edit3",                            kStretch,  false, true,  nullptr,      nullptr,                         false},
          {Button1, {360, 200, 185, 25}, L"Installation starten",            akDefault, true,  true,  &kButtonFont, Handler(&TForm1::Button1Click), false},
      } {}

void TForm1::FormCreate(TControl*) {
    Edit1.SetText(SourceFolderText(GetCurrentDir()));
    Edit2.SetText(DriverFolderText(Edit1.Text()));
    Edit3.SetText(DriverToolText(Edit2.Text()));
}

// One run at a time: a second start while one is in progress (a click that
// reaches the button under the announcement, or while the run waits for
// another installation) is ignored. A request to close the window during the
// run ends it instead: during the announcement, and while the first try waits
// for another installation, nothing is installed and the exit code is 0;
// during the report, or while a later try waits, it means "Abbrechen". The
// window itself closes only when the run is over, so no step of a run happens
// after it is gone. A message window that cannot be shown ends the run with
// exit code 1; the announcement's, before anything is installed.
void TForm1::Button1Click(TControl*) {
    if (running_) return;
    running_ = true;
    closeRequested_ = false;
    // The shell is needed for the tool's start at the end of the run; loading
    // it (from the system folder) takes a moment under Wine, better spent now.
    LoadShell();

    MessageResult answer = ShowMessage(L"Torvexsoftware wird ins Verzeichnis \"C:\\Torvex\" installiert");
    if (answer == MessageResult::Failed) {
        Application.ExitCode = 1;
    } else if (answer != MessageResult::Quit && !closeRequested_) {
        InstallationRun run;
        for (bool retry = false;; retry = true) {
            Failures failures;
            run.Try(Edit1.Text(), Edit3.Text(), failures, &closeRequested_);
            // A try that a close request stopped has added no failure but left its steps to do.
            bool done = !run.FilesToDo() && !run.ToolToDo();
            Application.ExitCode = failures.Any() || (retry && !done) ? 1 : 0;
            if (!failures.Any() || closeRequested_) break;
            answer = ShowMessage(FailureReport(failures, run.Files(), run.Recovery()), MessageIcon::Error,
                                 MessageButtons::RetryCancel);
            if (answer != MessageResult::Retry || closeRequested_) break;
        }
        // C:\Torvex could be changed by anyone and was replaced: where the old one lies.
        if (answer != MessageResult::Quit && !closeRequested_ && !run.MovedAside().IsEmpty() &&
            ShowMessage(MovedAsideNotice(run.MovedAside())) == MessageResult::Quit)
            answer = MessageResult::Quit;
    }
    running_ = false;
    // After WM_QUIT the message loop ends by itself.
    if (answer != MessageResult::Quit) Close();
}

bool TForm1::CloseQuery() {
    if (!running_) return true;
    closeRequested_ = true;
    EndMessage(MessageResult::Cancel);
    return false;
}
