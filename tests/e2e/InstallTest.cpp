// The installation run behind "Installation starten", driven as a person
// would: the announcement and its ways out, the keys that start the run, what
// lands in C:\Torvex, the start of the driver tool, the report of the steps
// that failed with "Wiederholen" and "Abbrechen", and one run at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "InstallFixture.h"
#include <sddl.h>  // after <windows.h>

using namespace e2e;

namespace {

// --- A full run, and the announcement with each way of dismissing it -----------

struct Dismissal {
    const wchar_t* name;
    void (*dismiss)(const Message&);
};

void PrintTo(const Dismissal& d, std::ostream* os) { *os << Utf8(d.name); }

class Announcement : public Install, public ::testing::WithParamInterface<Dismissal> {};

TEST_P(Announcement, IsShownOverTheDisabledWindowAndTheRunGoesOnHoweverItIsDismissed) {
    ASSERT_NO_FATAL_FAILURE(StartNew(std::wstring(L"announce-") + GetParam().name));

    EXPECT_EQ(TextOf(m.wnd), L"Setup");  // the title from the executable's name
    EXPECT_EQ(TextOf(m.ok), L"OK");
    EXPECT_EQ(GetWindowLongW(m.ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_FALSE(m.errorIcon);
    RECT textRect = WindowRect(m.text);
    SIZE expected = MessageTextSize(kAnnouncement);
    EXPECT_EQ(textRect.right - textRect.left, expected.cx) << "the text is not set in the system's message font";
    EXPECT_EQ(textRect.bottom - textRect.top, expected.cy) << "the text is not set in the system's message font";
    EXPECT_FALSE(IsWindowEnabled(w.form));
    EXPECT_EQ(m.buttons, 1);
    RECT r = WindowRect(m.wnd), work = WorkArea();
    EXPECT_NEAR(r.left + r.right, work.left + work.right, 2) << "not centred on the work area";
    EXPECT_NEAR(r.top + r.bottom, work.top + work.bottom, 2) << "not centred on the work area";
    EXPECT_FALSE(Exists(kTarget)) << "the run went on before the announcement was dismissed";

    ASSERT_NO_FATAL_FAILURE(GetParam().dismiss(m));
    EXPECT_EQ(WaitExit(p), 0);
    EXPECT_FALSE(IsWindow(w.form));
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);
}

INSTANTIATE_TEST_SUITE_P(
    Install, Announcement,
    ::testing::Values(Dismissal{L"OK", [](const Message& m) { Click(m.ok); }},
                      Dismissal{L"Enter", [](const Message& m) { KeyInMessage(m, VK_RETURN); }},
                      Dismissal{L"Esc", [](const Message& m) { KeyInMessage(m, VK_ESCAPE); }},
                      Dismissal{L"CloseBox", [](const Message& m) { ASSERT_TRUE(ClickCloseBox(m.wnd)); }}),
    CaseName());

TEST_F(Install, TheAnnouncementTakesItsCaptionFromTheProgramsFileName) {
    dist = NewDist(L"caption");
    std::wstring exe = dist + L"\\TORVEX.INSTALL.EXE";
    ASSERT_TRUE(CopyTo(dist + L"\\Setup.exe", exe));
    ASSERT_NO_FATAL_FAILURE(Launch(dist, exe));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    EXPECT_EQ(TextOf(m.wnd), L"Torvex");
    Click(m.ok);
    EXPECT_EQ(WaitExit(p), 0);
}

// --- Keys on the focused button --------------------------------------------------

struct KeyCase {
    const wchar_t* name;
    WORD key;
    WORD modifier;  // 0: none
};

void PrintTo(const KeyCase& k, std::ostream* os) { *os << Utf8(k.name); }

class ButtonKey : public Install, public ::testing::WithParamInterface<KeyCase> {
protected:
    void PressOnButton() {
        Activate(w.form);
        ASSERT_TRUE(WaitFor([&] { return FocusOf(w.form) == w.button1; })) << "the button does not hold the focus";
        if (GetParam().modifier)
            PressKey(GetParam().key, {GetParam().modifier});
        else
            PressKey(GetParam().key);
    }
};

class KeyStartsTheRun : public ButtonKey {};
class KeyDoesNotStartTheRun : public ButtonKey {};

TEST_P(KeyStartsTheRun, Pressed) {
    ASSERT_NO_FATAL_FAILURE(LaunchNew(std::wstring(L"key-") + GetParam().name));
    ASSERT_NO_FATAL_FAILURE(PressOnButton());
    ASSERT_TRUE(FindMessage(p.Id(), m));
    EXPECT_EQ(m.Text(), kAnnouncement);
    Click(m.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
}

// The modified press must do nothing. That it arrived and was handled shows
// by what follows it in the same queue: Esc (which closes the system menu that
// Alt+Space opens) and Alt+F4 close the window, and the installer ends having
// installed nothing and started nothing. Had the press started the run, the
// announcement would have taken Esc, and the run would have gone on.
TEST_P(KeyDoesNotStartTheRun, PressedWithAModifier) {
    ASSERT_NO_FATAL_FAILURE(LaunchNew(L"key-modified"));
    ASSERT_NO_FATAL_FAILURE(PressOnButton());
    PressKey(VK_ESCAPE);
    PressKey(VK_F4, {VK_MENU});
    EXPECT_EQ(WaitExit(p), 0) << "the installer did not take the key presses";
    ASSERT_TRUE(WaitAllEnded(p));
    EXPECT_FALSE(Exists(kTarget)) << "the run started";
    EXPECT_FALSE(Exists(ToolRecord(dist))) << "the tool was started";
}

INSTANTIATE_TEST_SUITE_P(Install, KeyStartsTheRun,
                         ::testing::Values(KeyCase{L"Enter", VK_RETURN, 0}, KeyCase{L"Space", VK_SPACE, 0}), CaseName());

INSTANTIATE_TEST_SUITE_P(Install, KeyDoesNotStartTheRun,
                         ::testing::Values(KeyCase{L"ShiftEnter", VK_RETURN, VK_SHIFT},
                                           KeyCase{L"CtrlEnter", VK_RETURN, VK_CONTROL},
                                           KeyCase{L"AltEnter", VK_RETURN, VK_MENU},
                                           KeyCase{L"ShiftSpace", VK_SPACE, VK_SHIFT},
                                           KeyCase{L"CtrlSpace", VK_SPACE, VK_CONTROL},
                                           KeyCase{L"AltSpace", VK_SPACE, VK_MENU}),
                         CaseName());

BOOL CALLBACK FindInstallerWindow(HWND h, LPARAM found) {
    if (ClassOf(h) == L"TForm1" && IsWindowVisible(h)) *reinterpret_cast<HWND*>(found) = h;
    return TRUE;
}

// The shell starts the tool and the installer goes on without waiting for
// it. A tool that stays until it is closed shows that: a copy of the
// installer itself, whose window names the folder it was started in.
TEST_F(Install, EndsWithoutWaitingForTheToolItStarted) {
    dist = NewDist(L"no-wait");
    ASSERT_TRUE(CopyTo(dist + L"\\Setup.exe", ToolPath(dist)));
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    EXPECT_EQ(WaitExit(p), 0) << "the installer did not end while the tool was running";
    ExpectInstalled(1);

    // The installer has ended; the only installer window left is the tool's.
    HWND toolWindow = nullptr;
    WaitFor([&] {
        EnumWindows(FindInstallerWindow, reinterpret_cast<LPARAM>(&toolWindow));
        return toolWindow != nullptr;
    });
    ASSERT_TRUE(toolWindow) << "the tool is not running";
    DWORD pid = 0;
    GetWindowThreadProcessId(toolWindow, &pid);
    ASSERT_NE(pid, p.Id());
    HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    MainWindow toolMain;
    if (toolMain.Find(pid)) {
        EXPECT_EQ(TextOf(toolMain.edit1), dist + L"\\") << "the tool runs in another folder";
    }
    PostMessageW(toolWindow, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(running, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(running, 99);
        ADD_FAILURE() << "the tool did not end when closed";
    }
    CloseHandle(running);
}

// --- Runs over an earlier installation -----------------------------------------

TEST_F(Install, ASecondRunReplacesChangedFilesWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"second-run"));
    Click(m.ok);
    ASSERT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);

    PutSet(dist, 2);
    Process p2;
    MainWindow w2;
    ASSERT_NO_FATAL_FAILURE(Launch(p2, w2, dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(p2, w2, m));
    Click(m.ok);
    EXPECT_EQ(WaitExit(p2), 0) << "the second run did not end by itself";
    ExpectInstalled(2);
    ExpectToolStarted(p2, dist, dist, 2);
}

// --- A set that cannot be installed: it stays whole; "Abbrechen", "Wiederholen" --

// A fault that keeps the set from being installed, made real before the run.
struct Obstacle {
    const wchar_t* name;
    bool reinstall;  // C:\Torvex holds the old set (version 0) before the run
    // Makes the fault real; returns a handle held during the run, or null.
    HANDLE (*apply)(const std::wstring& dist);
    void (*release)(HANDLE held);  // takes the fault away again
    const wchar_t* file;           // the file the report names
    bool namesSource;              // the report names the source (else the installed copy)
    const wchar_t* says;           // what the report says happened
};

void PrintTo(const Obstacle& o, std::ostream* os) { *os << Utf8(o.name); }

void CloseHeld(HANDLE held) { CloseHandle(held); }

const Obstacle kObstacles[] = {
    // As a running program holds its file: others may read it, nothing more.
    {L"ProgramRunning", true,
     [](const std::wstring&) {
         return CreateFileW(Target(kFileNames[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
     },
     CloseHeld, kFileNames[0], false, L"von einem laufenden Programm benutzt"},
    // A source another program holds: the last of the set, so that three
    // files are staged before the run fails.
    {L"FirstInstallationSourceHeld", false,
     [](const std::wstring& dist) {
         return CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
     },
     CloseHeld, kFileNames[3], true, L"nicht vollständig kopiert"},
    {L"WriteProtected", true,
     [](const std::wstring&) -> HANDLE {
         SetReadOnly(Target(kFileNames[1]), true);
         return nullptr;
     },
     [](HANDLE) { SetReadOnly(Target(kFileNames[1]), false); }, kFileNames[1], false, L"schreibgeschützt"},
    // On a first installation, after three files are in place.
    {L"FirstInstallationFolderInPlaceOfAFile", false,
     [](const std::wstring&) -> HANDLE {
         MakeDirs(Target(kFileNames[3]));
         return nullptr;
     },
     [](HANDLE) { RemoveDirectoryW(Target(kFileNames[3]).c_str()); }, kFileNames[3], false,
     L"An der Stelle der Datei steht ein Verzeichnis"},
};

// true: "Wiederholen" after the fault is taken away; false: "Abbrechen".
class BlockedSet : public Install, public ::testing::WithParamInterface<std::tuple<Obstacle, bool>> {};

TEST_P(BlockedSet, StaysAsItWasUntilWiederholenInstallsItWhole) {
    const Obstacle& o = std::get<0>(GetParam());
    bool retry = std::get<1>(GetParam());
    dist = NewDist(std::wstring(L"blocked-") + o.name);
    if (o.reinstall) PutSet(kTarget, 0);
    HANDLE held = o.apply(dist);
    std::vector<std::wstring> before = Entries(kTarget);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(o.namesSource ? Source(dist, o.file) : Target(o.file)), std::wstring::npos) << text;
    EXPECT_NE(text.find(o.says), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"„Wiederholen“"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << text;
    if (o.reinstall) {
        // The old set is whole while the report is open.
        ExpectInstalled(0);
    }

    RetryOrCancel(report, retry, o.reinstall, [&] { o.release(held); }, before);
    EXPECT_TRUE(IsFolder(kTarget));
    ExpectToolStarted(dist, dist);  // once, in the first try
}

INSTANTIATE_TEST_SUITE_P(Install, BlockedSet, ::testing::Combine(::testing::ValuesIn(kObstacles), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Obstacle, bool>>& info) {
                             return Utf8(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Wiederholen" : "_Abbrechen");
                         });

// --- One run at a time, and nothing after the window is gone -------------------

// A close request to the main window (as taskkill without /F sends it) while
// the announcement is open ends the program, as closing it before the click
// does. Once the program and all it started have ended, nothing more can come.
TEST_F(Install, ACloseRequestDuringTheAnnouncementEndsWithoutInstalling) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"close-during-announcement"));
    PostMessageW(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 0);
    ASSERT_TRUE(WaitAllEnded(p));
    EXPECT_FALSE(Exists(ToolRecord(dist))) << "the tool was started";
    EXPECT_FALSE(Exists(kTarget)) << "the run went on";
}

// The same request while the report is open means "Abbrechen".
TEST_F(Install, ACloseRequestDuringTheReportMeansAbbrechen) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"close-during-report", {/*files=*/true, /*driverPackage=*/false}));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    PostMessageW(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 1);
    ExpectInstalled(1);
}

// A second click that reaches the button under the announcement starts no
// second run. Both messages go to the installer's one queue, taken in this
// order: the click arrives while the first announcement is open, and a
// second announcement would keep the installer from ending.
TEST_F(Install, ASecondClickDuringTheAnnouncementIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"second-click"));
    PostMessageW(w.button1, BM_CLICK, 0, 0);
    PostMessageW(m.wnd, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitExit(p), 0) << "another announcement holds the installer";
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);  // once
}

// Minimised and restored from the taskbar while the announcement is open:
// the announcement comes back active, and a real Enter dismisses it.
TEST_F(Install, RestoredFromTheTaskbarTheAnnouncementTakesTheKeys) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"restore-announcement"));
    HWND app = WaitForWindow(p.Id(), L"TApplication", 20000, false);
    ASSERT_TRUE(app);
    PostMessageW(app, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(app) && !IsWindowVisible(w.form) && !IsWindowVisible(m.wnd); }))
        << "not minimised with its windows";
    PostMessageW(app, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(w.form) && IsWindowVisible(m.wnd); })) << "not restored";
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == m.wnd && FocusOf(m.wnd) == m.ok; }))
        << "the announcement is not active; the foreground window is of class " << ClassOf(GetForegroundWindow());
    EXPECT_FALSE(IsWindowEnabled(w.form));
    PressKey(VK_RETURN);
    EXPECT_EQ(WaitExit(p), 0) << "Enter did not reach the announcement";
    ExpectInstalled(1);
}

// Another installation at work on C:\Torvex for longer than the installer
// waits (it holds the lock the installers share): the report says so, and
// "Wiederholen" installs once the other one is done.
TEST_F(Install, AnotherInstallationAtWorkIsReportedAndWiederholenInstallsAfterIt) {
    dist = NewDist(L"another-at-work");
    LockTakenHere other;
    ASSERT_TRUE(other.Taken()) << "the installers' lock is held elsewhere";
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    ASSERT_NO_FATAL_FAILURE(ExpectNextReport(m.wnd, report, 120000));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(L"Eine andere Installation"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << text;
    EXPECT_FALSE(Exists(kTarget)) << "the installer worked on C:\\Torvex without the lock";
    other.Free();
    Click(report.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);  // once, in the first try
}

// Two installers from two distribution folders started at the same moment,
// on a first installation and over an earlier one: they never mix their
// files. The moment is made, not hoped for: the lock is held here while both
// are started and freed once both wait for it, so they meet at it on any
// machine. An installer that does not wait for the lock shows at once: it
// works on C:\Torvex while the lock is held. (Without the lock the second
// would mostly wait for the first one's journal, as for a scanner's hold,
// and end well: an overlap alone proves nothing.)
TEST_F(Install, TwoInstallersAtOnceLeaveOneCompleteSet) {
    std::wstring dists[2] = {MakeDist(L"together-a"), MakeDist(L"together-b")};
    for (int d = 0; d < 2; ++d) PutSet(dists[d], d + 1);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "a first installation" : "over an earlier one");
        LockTakenHere lock;  // before the installers: a failed case frees it once they are gone
        ASSERT_TRUE(lock.Taken()) << "the installers' lock is held elsewhere";
        Process procs[2];
        MainWindow wins[2];
        Message announcements[2];
        for (int d = 0; d < 2; ++d) {
            ASSERT_NO_FATAL_FAILURE(Launch(procs[d], wins[d], dists[d]));
            PostMessageW(wins[d].button1, BM_CLICK, 0, 0);
            ASSERT_TRUE(FindMessage(procs[d].Id(), announcements[d]));
        }
        std::vector<std::wstring> before = Entries(kTarget);
        for (int d = 0; d < 2; ++d) PostMessageW(announcements[d].wnd, WM_COMMAND, IDOK, 0);
        bool worked = false;
        bool bothWait = WaitFor([&] {
            worked = Entries(kTarget) != before;
            return worked || lock.Handles() >= 1 + 2;
        });
        ASSERT_FALSE(worked) << "an installer worked on C:\\Torvex while the lock was held";
        ASSERT_TRUE(bothWait) << "the installers did not both come to the lock";
        lock.Free();
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(WaitExit(procs[d], 60000), 0) << "installer " << d << " did not end by itself";
            ExpectToolStarted(procs[d], dists[d], dists[d], round);
        }
        // One complete set, of either folder.
        ExpectInstalled(ReadFile(Target(kFileNames[0])) == Content(kFileNames[0], 2) ? 2 : 1);
    }
}

// --- What is missing from the distribution folder -------------------------------

TEST_F(Install, WithoutTheFourFilesCreatesTheFolderStartsTheToolAndNamesEachMissingFile) {
    ASSERT_NO_FATAL_FAILURE(StartNew(L"no-files", {/*files=*/false, /*driverPackage=*/true}));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    for (const wchar_t* f : kFileNames) EXPECT_NE(text.find(Source(dist, f)), std::wstring::npos) << text;
    EXPECT_NE(text.find(SystemText(ERROR_FILE_NOT_FOUND)), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"fehlt"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(kToolName), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"Verzeichnis konnte nicht"), std::wstring::npos) << text;
    Click(report.cancel);
    EXPECT_EQ(WaitExit(p), 1);
    ExpectTargetHoldsOnly({});
    ExpectToolStarted(dist, dist);
}

// A file missing from the distribution folder is not part of the set: the
// others are installed, and the installed copy of the missing one stays.
TEST_F(Install, AMissingSourceFileIsReportedAndTheOthersAreInstalled) {
    dist = NewDist(L"one-file-missing");
    const wchar_t* missing = kFileNames[2];
    ASSERT_TRUE(DeleteFileW(Source(dist, missing).c_str()));
    PutSet(kTarget, 0);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(Source(dist, missing)), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"übrigen Dateien sind vollständig installiert"), std::wstring::npos) << text;
    for (int i : {0, 1, 3}) EXPECT_EQ(text.find(kFileNames[i]), std::wstring::npos) << text;
    Click(report.cancel);
    EXPECT_EQ(WaitExit(p), 1);
    ExpectInstalled(1, missing, Content(missing, 0));
    ExpectToolStarted(dist, dist);
}

// "Wiederholen" does only what failed: the tool, once its package is there;
// the files, already installed, are not copied again (the newer ones put
// into the distribution folder meanwhile stay out).
TEST_F(Install, WithoutTheDriverPackageInstallsTheFilesAndWiederholenStartsTheToolOnly) {
    ASSERT_NO_FATAL_FAILURE(LaunchNew(L"no-driver", {/*files=*/true, /*driverPackage=*/false}));
    std::wstring tool = TextOf(w.edit3);
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(L"Treiberinstallation konnte nicht gestartet werden"), std::wstring::npos) << text;
    EXPECT_NE(text.find(tool), std::wstring::npos) << text;
    EXPECT_TRUE(text.find(SystemText(ERROR_PATH_NOT_FOUND)) != std::wstring::npos ||
                text.find(SystemText(ERROR_FILE_NOT_FOUND)) != std::wstring::npos)
        << "the system's reason is missing: " << text;
    EXPECT_NE(text.find(L"Die Dateien sind vollständig installiert"), std::wstring::npos) << text;
    // The tool's path is longer than half the screen: the text wraps there.
    RECT r = WindowRect(report.text);
    EXPECT_LE(r.right - r.left, GetSystemMetrics(SM_CXSCREEN) / 2);
    for (const wchar_t* f : kFileNames) EXPECT_EQ(text.find(f), std::wstring::npos) << text;
    ExpectInstalled(1);

    PutSet(dist, 2);
    ASSERT_TRUE(PutDriverPackage(dist));
    Click(report.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);
}

// --- Started at the root of a drive ---------------------------------------------

// The contents of a distribution folder laid out at the root of drive C: of
// the test prefix for as long as it lives.
class AtRootOfC {
public:
    explicit AtRootOfC(const std::wstring& dist) {
        Remove();
        ok_ = CopyTree(dist, L"C:");
    }
    ~AtRootOfC() { Remove(); }
    bool Ok() const { return ok_; }

private:
    static bool CopyTree(const std::wstring& from, const std::wstring& to) {
        std::map<std::wstring, ULONGLONG> entries = Listing(from);
        bool ok = !entries.empty();
        for (const auto& e : entries) {
            std::wstring name = e.first;
            if (name.back() == L'\\') {  // a folder
                name.pop_back();
                ok = CreateDirectoryW((to + L"\\" + name).c_str(), nullptr) &&
                     CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
            } else {
                ok = CopyTo(from + L"\\" + name, to + L"\\" + name) && ok;
            }
        }
        return ok;
    }
    static void Remove() {
        RemoveTree(L"C:\\Setup.exe");
        for (const wchar_t* f : kFileNames) RemoveTree(std::wstring(L"C:\\") + f);
        std::wstring package = kToolFolder;
        RemoveTree(L"C:\\" + package.substr(0, package.find(L'\\')));
    }
    bool ok_ = false;
};

TEST_F(Install, FromTheRootOfADriveTheSourcePathsCarryTwoBackslashesAndTheCopiesSucceed) {
    dist = NewDist(L"drive-root");
    AtRootOfC root(dist);
    ASSERT_TRUE(root.Ok()) << "the distribution could not be laid out at C:\\";

    ASSERT_NO_FATAL_FAILURE(Launch(L"C:\\", L"C:\\Setup.exe"));
    EXPECT_EQ(TextOf(w.edit1), L"C:\\\\");
    EXPECT_EQ(TextOf(w.edit3), ToolPath(L"C:\\"));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(L"C:", L"C:\\");
}

// --- Asked from outside: sent requests, the wait for another installation -----

// A request sent (not posted) to a message window or to the main window.
struct SentRequest {
    const wchar_t* name;
    bool toReport;  // to the report (else to the announcement)
    enum Target { MessageWindow, FirstButton, SecondButton, MainForm } target;
    UINT msg;
    WPARAM wp;
    int exitCode;
    bool installs;
};

void PrintTo(const SentRequest& r, std::ostream* os) { *os << Utf8(r.name); }

class SentRequestEnds : public Install, public ::testing::WithParamInterface<SentRequest> {};

// Each request ends the message window at once, though nothing is posted
// after it that would wake the window's loop; the run then goes on as the
// same request made with the mouse or the keyboard would have it. The report
// is provoked by a source held open, which the report's "Wiederholen" finds
// released.
TEST_P(SentRequestEnds, TheMessageWindowAndTheRunGoesOn) {
    const SentRequest& r = GetParam();
    dist = NewDist(std::wstring(L"sent-") + r.name);
    HANDLE held = nullptr;
    if (r.toReport)
        held = CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The pointer away from every window, so that no window that appears
    // or goes under it makes a mouse message.
    SetCursorPos(0, 0);
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    PostMessageW(w.button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(FindMessage(p.Id(), m));
    ASSERT_TRUE(WaitFor([&] { return FocusOf(m.wnd) == m.ok; })) << "the announcement did not settle";
    if (r.toReport) {
        PostMessageW(m.wnd, WM_COMMAND, IDOK, 0);  // before the report is there
        ASSERT_NO_FATAL_FAILURE(ExpectNextReport(m.wnd, report));
        if (r.target == SentRequest::FirstButton) CloseHandle(held), held = nullptr;  // "Wiederholen" succeeds
    }
    const Message& target = r.toReport ? report : m;
    HWND to = r.target == SentRequest::MessageWindow ? target.wnd
              : r.target == SentRequest::FirstButton  ? target.ok
              : r.target == SentRequest::SecondButton ? target.cancel
                                                      : w.form;
    ASSERT_TRUE(Send(to, r.msg, r.wp)) << "the request was not handled";
    EXPECT_EQ(WaitExit(p), r.exitCode) << "the message window did not end";
    if (r.installs)
        ExpectInstalled(1);
    else
        EXPECT_FALSE(Exists(Target(kFileNames[0]))) << "the set was installed";
    if (held) CloseHandle(held);
}

INSTANTIATE_TEST_SUITE_P(
    Install, SentRequestEnds,
    ::testing::Values(
        // The announcement: each way out goes on with the run, but the main window's close request.
        SentRequest{L"AnnouncementClose", false, SentRequest::MessageWindow, WM_CLOSE, 0, 0, true},
        SentRequest{L"AnnouncementOkClicked", false, SentRequest::FirstButton, BM_CLICK, 0, 0, true},
        SentRequest{L"AnnouncementIdCancel", false, SentRequest::MessageWindow, WM_COMMAND, IDCANCEL, 0, true},
        SentRequest{L"AnnouncementMainWindowClose", false, SentRequest::MainForm, WM_CLOSE, 0, 0, false},
        // The report: "Abbrechen" in each form, and "Wiederholen".
        SentRequest{L"ReportClose", true, SentRequest::MessageWindow, WM_CLOSE, 0, 1, false},
        SentRequest{L"ReportAbbrechenClicked", true, SentRequest::SecondButton, BM_CLICK, 0, 1, false},
        SentRequest{L"ReportWiederholenClicked", true, SentRequest::FirstButton, BM_CLICK, 0, 0, true},
        SentRequest{L"ReportIdCancel", true, SentRequest::MessageWindow, WM_COMMAND, IDCANCEL, 1, false},
        SentRequest{L"ReportMainWindowClose", true, SentRequest::MainForm, WM_CLOSE, 0, 1, false}),
    CaseName());

// The colour of a window's title bar as the screen shows it: the most common
// one along the middle of the bar, leaving out the icon, the caption and
// the buttons.
COLORREF TitleBarColour(HWND h) {
    RECT r = WindowRect(h);
    POINT client = {0, 0};
    ClientToScreen(h, &client);
    int y = (r.top + client.y) / 2, third = (r.right - r.left) / 3;
    std::map<COLORREF, int> seen;
    HDC screen = GetDC(nullptr);
    for (int x = r.left + third; x < r.right - third; ++x) ++seen[GetPixel(screen, x, y)];
    ReleaseDC(nullptr, screen);
    return MostCommon(seen);
}

// Another installation holds the lock for a few seconds. All the while the
// installer's window answers every message sent to it within 2 s, as
// Windows expects of a window that is not hung; a second start (the button
// clicked) is among them and starts nothing. Then the run installs.
TEST_F(Install, WhileItWaitsForAnotherInstallationTheWindowAnswersThenItInstalls) {
    dist = NewDist(L"answers-while-waiting");
    LockTakenHere other;
    ASSERT_TRUE(other.Taken()) << "the installers' lock is held elsewhere";
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    // The announcement, active, lies over the window with its title bar.
    Activate(m.wnd);
    COLORREF titleBar = CLR_INVALID;
    ASSERT_TRUE(WaitFor([&] {
        titleBar = TitleBarColour(m.wnd);
        return ScreenColours(w.form)[titleBar] >= 100;
    })) << "the announcement's title bar is not seen over the window";
    Click(m.ok);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(m.wnd); })) << "the announcement did not end";
    // The window paints again where the announcement was.
    EXPECT_TRUE(WaitFor([&] { return ScreenColours(w.form).count(titleBar) == 0; }))
        << "the window did not repaint where the announcement was";

    // The seconds of answers count from the moment the run waits on the lock
    // (its handle open on it beside the one here), not from the click: on a
    // slow machine they could pass before the run even came to it.
    ASSERT_TRUE(WaitFor([&] { return other.Handles() >= 1 + 1; })) << "the run did not come to the lock";
    const DWORD kHoldMs = 4000, kAnswerMs = 2000;
    int answered = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kHoldMs;) {
        ASSERT_TRUE(Send(w.form, WM_NULL, 0, kAnswerMs)) << "not answered within 2 s, after " << answered;
        if (++answered == 1) {
            ASSERT_TRUE(Send(w.button1, BM_CLICK, 0, kAnswerMs)) << "the click was not answered within 2 s";
        }
        Sleep(100);  // paces the messages; nothing waits for an effect here
    }
    EXPECT_TRUE(TopLevelWindows(p.Id(), L"TMessageForm").empty()) << "the click started a second run";
    EXPECT_FALSE(Exists(kTarget)) << "the installer worked on C:\\Torvex without the lock";
    EXPECT_GE(other.Handles(), 1u + 1) << "the run no longer waits on the lock";
    other.Free();
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);  // once
}

// A close request while a try waits ends the run at once, before the try
// has changed anything: the installer ends while the other installation
// still holds the lock. In the first try it is as during the announcement
// (exit code 0); in a try after "Wiederholen" as "Abbrechen" (exit code 1).
class CloseWhileWaiting : public Install, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseWhileWaiting, EndsTheRunWithoutInstalling) {
    bool afterWiederholen = GetParam();
    dist = NewDist(afterWiederholen ? L"close-while-waiting-again" : L"close-while-waiting");
    std::optional<LockTakenHere> other;
    HANDLE held = nullptr;
    if (afterWiederholen)  // the first try fails on a source held open
        held = CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    else
        ASSERT_TRUE(other.emplace().Taken()) << "the installers' lock is held elsewhere";
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    HWND waitsAfter = m.wnd;  // the message window after which the run waits
    if (afterWiederholen) {
        ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
        ASSERT_TRUE(other.emplace().Taken()) << "the installers' lock is held elsewhere";
        CloseHandle(held);
        Click(report.ok);
        waitsAfter = report.wnd;
    } else {
        Click(m.ok);
    }
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(waitsAfter); })) << "the run did not go on";
    ASSERT_TRUE(Send(w.form, WM_CLOSE));
    EXPECT_EQ(WaitExit(p), afterWiederholen ? 1 : 0) << "not ended as expected while the lock was held";
    ASSERT_TRUE(WaitAllEnded(p));
    EXPECT_FALSE(Exists(Target(kFileNames[0]))) << "the run went on";
    EXPECT_EQ(Exists(ToolRecord(dist)), afterWiederholen)
        << (afterWiederholen ? "the first try did not start the tool" : "the tool was started");
}

INSTANTIATE_TEST_SUITE_P(Install, CloseWhileWaiting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AfterWiederholen" : "InTheFirstTry");
                         });

// A lock object that refuses the installer even waiting on it (left by a
// program of another account, say) is no lock to be had: the report says
// so, in its own words, and nothing is installed without it. "Wiederholen"
// installs once it is gone.
TEST_F(Install, ALockThatCannotBeHadIsReportedAsSuchAndNothingIsInstalled) {
    dist = NewDist(L"lock-refused");
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:", SDDL_REVISION_1,
                                                                     &sa.lpSecurityDescriptor, nullptr));
    HANDLE refusing = CreateMutexW(&sa, FALSE, kLockName);
    bool made = refusing && GetLastError() != ERROR_ALREADY_EXISTS;
    LocalFree(sa.lpSecurityDescriptor);
    ASSERT_TRUE(made);
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(L"Es ließ sich nicht feststellen, ob eine andere Installation"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"Eine andere Installation ändert gerade"), std::wstring::npos) << text;
    EXPECT_NE(text.find(SystemText(ERROR_ACCESS_DENIED)), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << text;
    EXPECT_FALSE(Exists(kTarget)) << "the installer worked on C:\\Torvex without the lock";
    CloseHandle(refusing);
    Click(report.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    ExpectToolStarted(dist, dist);  // once, in the first try
}

}  // namespace
