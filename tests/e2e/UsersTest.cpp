// Programs that use the installed files: Torvex itself, named and closed on
// request before anything changes; one that will not close, reported as it
// is; and a file held by something that cannot be named, reported as such,
// try after try, without anything left of the earlier tries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "InstallFixture.h"

using namespace e2e;

namespace {

class InUse : public Install {
protected:
    std::string ContentOf(const wchar_t* name, int version) const override {
        // The set installed before the run has the stand-in program as Torvex.exe.
        if (version == 0 && name == kFileNames[0]) return ReadFile(BinDir() + L"\\TorvexStandin.exe");
        return Install::ContentOf(name, version);
    }
    // Starts Torvex.exe from C:\Torvex (`args` after its path) and waits for its window.
    void StartTorvex(Process& torvex, const std::wstring& args = L"") {
        std::wstring cmd = L"\"" + Target(kFileNames[0]) + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, kTarget, &si, &torvex.pi));
        ASSERT_TRUE(WaitForWindow(torvex.Id(), L"TorvexStandin")) << "Torvex.exe did not show its window";
    }
    // The question that names the programs using the files: "Schließen"
    // (the default) and "Abbrechen".
    void ExpectQuestion(const Message& announcement, Message& q, DWORD pid) {
        Click(announcement.ok);
        ASSERT_TRUE(FindMessage(p.Id(), q, announcement.wnd)) << "no question";
        ASSERT_EQ(q.buttons, 2);
        EXPECT_EQ(TextOf(q.ok), L"Schließen");
        EXPECT_EQ(TextOf(q.cancel), L"Abbrechen");
        EXPECT_EQ(GetWindowLongW(q.ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        std::wstring text = q.Text();
        EXPECT_EQ(text.find(L"Torvex läuft noch"), 0u) << text;
        EXPECT_NE(text.find(Target(kFileNames[0]) + L" (Prozess " + std::to_wstring(pid) + L")"), std::wstring::npos)
            << text;
        EXPECT_NE(text.find(L"nicht wieder gestartet"), std::wstring::npos) << text;
    }
};

// Torvex running from C:\Torvex, its settings file held: it is named before
// anything changes; "Schließen" asks it to close (it ends by itself, with
// its own exit code), and the new set is installed; "Abbrechen" ends with
// exit code 1, nothing changed and Torvex still running.
class TorvexRunning : public InUse, public ::testing::WithParamInterface<bool> {};

TEST_P(TorvexRunning, IsNamedAndClosedOnRequestOrLeftAsItWas) {
    bool close = GetParam();
    dist = NewDist(L"in-use-torvex");
    PutSet(kTarget, 0);
    Process torvex;
    ASSERT_NO_FATAL_FAILURE(StartTorvex(torvex));
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message q;
    ASSERT_NO_FATAL_FAILURE(ExpectQuestion(m, q, torvex.Id()));
    ExpectInstalled(0);  // nothing changed while it asks
    if (close) {
        Click(q.ok);
        EXPECT_EQ(WaitExit(torvex), 0) << "Torvex was not closed as it closes itself";
        EXPECT_EQ(WaitExit(p, 60000), 0);
        ExpectInstalled(1);
        ExpectToolStarted(dist, dist);
    } else {
        Click(q.cancel);
        EXPECT_EQ(WaitExit(p), 1);
        ExpectInstalled(0);
        EXPECT_NE(WaitForSingleObject(torvex.pi.hProcess, 0), WAIT_OBJECT_0) << "Torvex was ended";
        PostMessageW(WaitForWindow(torvex.Id(), L"TorvexStandin"), WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitExit(torvex), 0);
        EXPECT_FALSE(Exists(ToolRecord(dist))) << "the tool was started";
    }
}

INSTANTIATE_TEST_SUITE_P(InUse, TorvexRunning, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Schliessen" : "Abbrechen");
});

// A Torvex that does not close on request: after the bounded wait, with the
// window answering all the while, the report names it and what to do, and
// nothing has changed; "Wiederholen" once it has been ended installs.
TEST_F(InUse, ATorvexThatDoesNotCloseIsReportedAndNothingChanged) {
    dist = NewDist(L"in-use-stubborn");
    PutSet(kTarget, 0);
    Process torvex;
    ASSERT_NO_FATAL_FAILURE(StartTorvex(torvex, L"/bleibt"));
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message q;
    ASSERT_NO_FATAL_FAILURE(ExpectQuestion(m, q, torvex.Id()));
    Click(q.ok);
    // The window answers while it waits for Torvex to end.
    HWND report = nullptr;
    int answered = 0;
    while (!(report = NewMessageWindow(p.Id(), {q.wnd})) && WaitForSingleObject(p.pi.hProcess, 0) != WAIT_OBJECT_0) {
        DWORD_PTR r;
        ASSERT_TRUE(SendMessageTimeoutW(w.form, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &r)) << "the window did not answer";
        ++answered;
        Sleep(50);  // paces the probes; nothing waits for an effect here
    }
    EXPECT_GT(answered, 0);
    Message r;
    ASSERT_NO_FATAL_FAILURE(ExpectNextReport(q.wnd, r, 60000));
    std::wstring text = r.Text();
    EXPECT_NE(text.find(Target(kFileNames[0]) + L" (Prozess " + std::to_wstring(torvex.Id()) + L")"),
              std::wstring::npos) << text;
    EXPECT_NE(text.find(L"wurde nicht beendet"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << text;
    ExpectInstalled(0);
    TerminateProcess(torvex.pi.hProcess, 0);  // as the user would end it in the Task Manager
    WaitExit(torvex);
    Click(r.ok);
    EXPECT_EQ(WaitExit(p, 60000), 0);
    ExpectInstalled(1);
}

// Something that holds a file of the set and that the installer cannot name.
struct Unnamed {
    const char* name;
    // Starts holding; `torvex` is there for a program that runs.
    bool (*hold)(Process& torvex, HANDLE& held);
};

const Unnamed kUnnamed[] = {
    // The settings file held without sharing deletion by a program that is
    // not one of the four files (here: the test itself).
    {"SettingsFileHeld",
     [](Process&, HANDLE& held) {
         held = CreateFileW(Target(kFileNames[2]).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
         return held != INVALID_HANDLE_VALUE;
     }},
    // Torvex.exe running under another name (a second name of the same file
    // outside C:\Torvex): its image is not one of the four paths. A running
    // program's file may be given another name, not be replaced; a second
    // name of it cannot be deleted again.
    {"ProgramRunningUnderAnotherName",
     [](Process& torvex, HANDLE&) {
         std::wstring other = std::wstring(L"C:\\in-use-elsewhere");
         RemoveTree(other);
         MakeDirs(other);
         std::wstring exe = other + L"\\Werkzeug.exe";
         return CreateHardLinkW(exe.c_str(), Target(kFileNames[0]).c_str(), nullptr) &&
                Start(torvex, exe, other) && WaitForWindow(torvex.Id(), L"TorvexStandin") != nullptr;
     }},
};

void PrintTo(const Unnamed& u, std::ostream* os) { *os << u.name; }

class HeldUnnamed : public InUse, public ::testing::WithParamInterface<Unnamed> {};

// Each "Wiederholen" while the file is held gives the same report, naming
// the file, with no temporary file of an earlier try and no recovery that
// never happened; once it is let go, "Wiederholen" installs the set.
TEST_P(HeldUnnamed, IsReportedAlikeOnEveryTryAndWiederholenInstallsOnceItIsLetGo) {
    dist = NewDist(L"in-use-unnamed");
    PutSet(kTarget, 0);
    Process torvex;
    HANDLE held = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(GetParam().hold(torvex, held));
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report, 60000));
    std::wstring first = report.Text();
    EXPECT_NE(first.find(L"von einem laufenden Programm benutzt"), std::wstring::npos) << first;
    EXPECT_NE(first.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << first;
    for (int again = 0; again < 2; ++again) {
        HWND previous = report.wnd;
        Click(report.ok);
        ASSERT_NO_FATAL_FAILURE(ExpectNextReport(previous, report, 60000));
        std::wstring text = report.Text();
        EXPECT_EQ(text, first) << "try " << again + 2;
        EXPECT_EQ(text.find(L".tmp"), std::wstring::npos) << text;
        EXPECT_EQ(text.find(L"unterbrochene"), std::wstring::npos) << text;
        ExpectInstalled(0);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (torvex.pi.hProcess) {
        PostMessageW(WaitForWindow(torvex.Id(), L"TorvexStandin"), WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitExit(torvex), 0);
    }
    HWND previous = report.wnd;
    Click(report.ok);
    EXPECT_EQ(WaitExit(p, 60000), 0) << (NewMessageWindow(p.Id(), {previous}) ? "another report" : "");
    ExpectInstalled(1);
    RemoveTree(L"C:\\in-use-elsewhere");
}

INSTANTIATE_TEST_SUITE_P(InUse, HeldUnnamed, ::testing::ValuesIn(kUnnamed),
                         [](const ::testing::TestParamInfo<Unnamed>& info) { return std::string(info.param.name); });

}  // namespace
