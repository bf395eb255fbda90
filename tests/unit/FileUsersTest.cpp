#include "FileUsers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Install.h"
#include "Report.h"

using namespace setup;

namespace {

const String kFiles[] = {L"C:\\Torvex\\Torvex.exe", L"C:\\Torvex\\MCP2221DLL-UM_x86.dll",
                         L"C:\\Torvex\\Torvex_Settings.dat", L"C:\\Torvex\\Kudor_Settings.dat"};

TEST(FileUsers, AProcessCountsByItsImagesPathAsWindowsComparesNames) {
    struct Row {
        const wchar_t* image;
        bool counts;
    } rows[] = {
        {L"C:\\Torvex\\Torvex.exe", true},
        {L"c:\\torvex\\TORVEX.EXE", true},
        {L"\\\\?\\C:\\Torvex\\Torvex.exe", true},
        {L"C:\\Torvex (vorher 2027-01-03 09.05)\\Torvex.exe", false},
        {L"D:\\Setup\\Torvex.exe", false},  // the distribution's copy
        {L"C:\\Torvex\\Torvex.exe.bak", false},
        {L"C:\\Torvex", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsInstalledImage(r.image, kFiles, 4), r.counts) << r.image;
}

// What the Restart Manager reports stands in here for what only Windows can
// show (Wine's reports no process).
TEST(FileUsers, EachProcessOnceTheInstallerNeverAndOnlyWindowsAppsCanBeAskedToClose) {
    const DWORD self = 77;
    const ReportedProcess byImage[] = {{100, L"C:\\Torvex\\Torvex.exe", AppKind::MainWindow},
                                       {self, L"C:\\Torvex\\Torvex.exe", AppKind::MainWindow}};
    const ReportedProcess reported[] = {
        {100, L"Torvex", AppKind::MainWindow},  // the same process: once, by its path
        {200, L"Editor", AppKind::MainWindow},
        {300, L"Suchdienst", AppKind::Service},
        {400, L"Windows-Explorer", AppKind::Explorer},
        {500, L"Konsole", AppKind::Console},
        {600, L"csrss.exe", AppKind::Critical},
        {700, L"Unbekannt", AppKind::Unknown},
        {800, L"Hilfsfenster", AppKind::OtherWindow},
        {self, L"Setup", AppKind::MainWindow},
    };
    FileUser out[kMaxFileUsers];
    size_t n = CollectUsers(byImage, 2, reported, sizeof reported / sizeof reported[0], self, out, kMaxFileUsers);
    struct Want {
        DWORD pid;
        const wchar_t* name;
        bool closable;
    } want[] = {{100, L"C:\\Torvex\\Torvex.exe", true}, {200, L"Editor", true},      {300, L"Suchdienst", false},
                {400, L"Windows-Explorer", false},     {500, L"Konsole", false},    {600, L"csrss.exe", false},
                {700, L"Unbekannt", false},            {800, L"Hilfsfenster", false}};
    ASSERT_EQ(n, sizeof want / sizeof want[0]);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].pid, want[i].pid);
        EXPECT_STREQ(out[i].name.c_str(), want[i].name);
        EXPECT_EQ(out[i].closable, want[i].closable) << out[i].pid;
    }
    EXPECT_EQ(CollectUsers(byImage, 2, reported, 9, self, out, 3), 3u) << "more than there is room for";
    EXPECT_EQ(CollectUsers(nullptr, 0, nullptr, 0, self, out, kMaxFileUsers), 0u);
}

// Only an application with a main window (RmMainWindow, 1) may be asked to
// close: a service (3), Explorer (4), a console (5), a critical process
// (1000) or an unknown one (0) cannot be, from here.
TEST(FileUsers, OnlyAnApplicationWithAMainWindowMayBeAskedToClose) {
    for (int type : {0, 1, 2, 3, 4, 5, 1000, 42}) {
        const ReportedProcess reported[] = {{10, L"Programm", KindOf(type)}};
        FileUser out[1];
        ASSERT_EQ(CollectUsers(nullptr, 0, reported, 1, 77, out, 1), 1u);
        EXPECT_EQ(out[0].closable, type == 1) << type;
    }
}

// The question names each program with its process, says what each button
// does and that nothing is started again; a report names a program that
// stays, what happened and what to do.
TEST(FileUsers, TheTextsNameEachProgramAndSayWhatHappens) {
    FileUser users[2];
    users[0].pid = 1234;
    users[0].name = L"C:\\Torvex\\Torvex.exe";
    users[0].closable = true;
    users[1].pid = 88;
    users[1].name = L"Editor";
    users[1].closable = true;
    std::wstring q = CloseQuestion(users, 2).c_str();
    EXPECT_EQ(q.find(L"Torvex läuft noch"), 0u) << q;
    EXPECT_NE(q.find(L"\nC:\\Torvex\\Torvex.exe (Prozess 1234)\n"), std::wstring::npos) << q;
    EXPECT_NE(q.find(L"\nEditor (Prozess 88)\n"), std::wstring::npos) << q;
    EXPECT_NE(q.find(L"„Schließen“"), std::wstring::npos);
    EXPECT_NE(q.find(L"nicht wieder gestartet"), std::wstring::npos);
    EXPECT_NE(q.find(L"„Abbrechen“ beendet die Installation; es wird nichts verändert"), std::wstring::npos);

    {
        Failures f;
        f.Add(Problem::StillRunning, UserText(users[0]), ERROR_TIMEOUT);
        std::wstring text = FailureReport(f, FilesState::Unchanged).c_str();
        EXPECT_NE(text.find(L"wurde nicht beendet; es wurde nichts verändert"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"C:\\Torvex\\Torvex.exe (Prozess 1234)"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"Beenden Sie es selbst"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"„Wiederholen“"), std::wstring::npos) << text;
    }
}

}  // namespace
