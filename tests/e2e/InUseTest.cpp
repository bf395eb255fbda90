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

class InUse : public Install {};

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

class HeldUnnamed : public InUse, public ::testing::WithParamInterface<Unnamed> {
protected:
    std::string ContentOf(const wchar_t* name, int version) const override {
        // The set installed before the run has the stand-in program as Torvex.exe.
        if (version == 0 && name == kFileNames[0]) return ReadFile(BinDir() + L"\\TorvexStandin.exe");
        return Install::ContentOf(name, version);
    }
};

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
