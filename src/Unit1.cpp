#include "Unit1.h"

#include "Install.h"
#include "Paths.h"
#include "Release.h"
#include "Report.h"
#include "winlib/Application.h"
#include "winlib/Dialogs.h"
#include "winlib/Handle.h"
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

static_assert(RunControl::kScale == TProgressBar::kScale, "the bar shows the worker's fraction as it is");

// The worker's progress: wParam, 0 to RunControl::kScale.
constexpr UINT WM_RUNPROGRESS = WM_APP + 1;

}  // namespace

TForm1::TForm1()
    : TForm(kForm1, controls_, 8),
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
          // Made and shown only while a try works, below the button.
          {ProgressBar1, {24, 256, 859, 18}, L"",                            kStretch,  true,  false, nullptr,      nullptr,                         false, false},
      } {}

void TForm1::FormCreate(TControl*) {
    Edit1.SetText(SourceFolderText(GetCurrentDir()));
    Edit2.SetText(DriverFolderText(Edit1.Text()));
    Edit3.SetText(DriverToolText(Edit2.Text()));
}

// One run at a time: a second start while one is in progress (a click that
// reaches the button under the announcement, or while a try works) is
// ignored. Each try works on a thread of its own while the window goes on
// answering and shows the progress; the announcement, the report and the
// notice are shown here, between tries. A request to close the window during
// the run ends it instead: during the announcement, and while the first try
// waits for another installation, nothing is installed and the exit code is
// 0; while a try stages or replaces the files, it is undone and the exit
// code is 1; during the report, or while a later try waits, it means
// "Abbrechen". The tool is not started after such a request. The window
// itself closes only when the run is over, so no step of a run happens after
// it is gone. A message window that cannot be shown ends the run with exit
// code 1; the announcement's, before anything is installed.
void TForm1::Button1Click(TControl*) {
    if (running_) return;
    running_ = true;
    closeRequested_ = false;
    // The shell is needed for the tool's start at the end of the run; loading
    // it (from the system folder) takes a moment under Wine, better spent now.
    // So do a release build's data and the hash it checks the files with.
    LoadShell();
    if (setup::ShippedRelease().IsRelease()) winlib::LoadHash();

    MessageResult answer = ShowMessage(L"Torvexsoftware wird ins Verzeichnis \"C:\\Torvex\" installiert");
    if (answer == MessageResult::Failed) {
        Application.ExitCode = 1;
    } else if (answer != MessageResult::Quit && !closeRequested_) {
        InstallationRun run;
        for (bool retry = false;; retry = true) {
            Failures failures;
            Work(run, failures);
            // A try stopped while it waited has added no failure but left its steps to do.
            bool done = !run.FilesToDo() && !run.ToolToDo();
            Application.ExitCode = failures.Any() || run.Stopped() || (retry && !done) ? 1 : 0;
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

namespace {

struct TryWork {
    InstallationRun* run;
    String source, tool;
    Failures* failures;
    RunControl* control;
};

DWORD WINAPI TryOnWorker(void* p) {
    TryWork* w = static_cast<TryWork*>(p);
    w->run->Try(w->source, w->tool, *w->failures, w->control);
    return 0;
}

}  // namespace

void TForm1::Work(InstallationRun& run, Failures& failures) {
    RunControl control(Handle(), WM_RUNPROGRESS);
    TryWork work = {&run, Edit1.Text(), Edit3.Text(), &failures, &control};
    winlib::Handle worker(CreateThread(nullptr, 0, TryOnWorker, &work, 0, nullptr));
    if (!worker.IsOpen()) {  // no thread to be had: the try here, the window waiting
        TryOnWorker(&work);
        return;
    }
    control_ = &control;
    ProgressBar1.SetPosition(0);
    ShowControl(ProgressBar1, true);
    taskbar_.Begin(Application.Handle());
    // The window answers until the worker ends. Should the message loop be
    // asked to end meanwhile (WM_QUIT, posted again for it), the try stops
    // at its next safe point and is waited for.
    if (WaitHandlingMessages(worker, INFINITE, nullptr) == kWaitStopped) {
        control.Stop();
        WaitForSingleObject(worker, INFINITE);
    }
    worker.Close();
    control_ = nullptr;
    taskbar_.End();
    ShowControl(ProgressBar1, false);
}

bool TForm1::AppMessage(UINT msg, WPARAM wp, LPARAM) {
    if (msg != WM_RUNPROGRESS) return false;
    if (!control_) return true;  // posted by a try that has ended
    ProgressBar1.SetPosition(static_cast<int>(wp));
    taskbar_.Set(wp, RunControl::kScale);
    return true;
}

bool TForm1::CloseQuery() {
    if (!running_) return true;
    closeRequested_ = true;
    if (control_) control_->Stop();
    EndMessage(MessageResult::Cancel);
    return false;
}
