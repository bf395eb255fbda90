// Starting and ending Setup.exe: the start folder, the show state it is
// started with, its title on the taskbar, and every way of closing it.
#include <gtest/gtest.h>

#include "Driver.h"

using namespace e2e;

namespace {

template <class T>
std::string NameOf(const ::testing::TestParamInfo<T>& info) { return info.param.name; }

const std::string kToolTail = std::string("\\") + kToolFolder + "\\";

// ---- Start folder ----------------------------------------------------------

enum class Cwd { Distribution, DriveRoot, Elsewhere };
struct FolderCase {
    const char* name;
    Cwd cwd;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
class StartFolder : public ::testing::TestWithParam<FolderCase> {};

// The fields name the current directory the program was started in, whatever
// folder holds the program; a drive root keeps its own backslash.
TEST_P(StartFolder, FieldsNameTheCurrentDirectoryAndClosingEndsWithZero) {
    const FolderCase& c = GetParam();
    std::string dist = MakeDist(std::string("startup-") + c.name);
    std::string cwd = dist, edit1 = dist + "\\";
    if (c.cwd == Cwd::DriveRoot) cwd = "C:\\", edit1 = "C:\\\\";
    if (c.cwd == Cwd::Elsewhere) {
        cwd = MakeDist("startup-working-folder", {false, false});
        edit1 = cwd + "\\";
    }
    Process p;
    ASSERT_TRUE(Start(p, dist + "\\Setup.exe", cwd));
    MainWindow w;
    ASSERT_TRUE(w.Find(p.Id()));
    EXPECT_EQ(TextOf(w.edit1), edit1);
    EXPECT_EQ(TextOf(w.edit2), edit1 + kToolFolder + "\\");
    EXPECT_EQ(TextOf(w.edit3), edit1 + kToolFolder + "\\" + kToolName);
    PostMessageA(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Startup, StartFolder,
                         ::testing::Values(FolderCase{"DistributionFolder", Cwd::Distribution},
                                           FolderCase{"DriveRoot", Cwd::DriveRoot},
                                           FolderCase{"WorkingFolderElsewhere", Cwd::Elsewhere}),
                         NameOf<FolderCase>);

// ---- Show state --------------------------------------------------------------

enum class Shown { Normal, Maximised, Minimised };
struct ShowCase {
    const char* name;
    int show;  // STARTUPINFO.wShowWindow
    Shown expected;
};
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }
class ShowState : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowState, WindowStartsAsAsked) {
    const ShowCase& c = GetParam();
    std::string dist = MakeDist("startup-show");
    Process p;
    ASSERT_TRUE(Start(p, dist + "\\Setup.exe", dist, c.show));
    HWND app = WaitForWindow(p.Id(), "TApplication", 20000);
    ASSERT_TRUE(app) << "no application window";

    if (c.expected == Shown::Minimised) {
        // The application starts minimised: its taskbar window is iconic and
        // the form stays hidden until the application is restored.
        ASSERT_TRUE(WaitFor([&] { return IsIconic(app) != FALSE; })) << "not minimised";
        auto forms = TopLevelWindows(p.Id(), "TForm1");
        ASSERT_EQ(forms.size(), 1u);
        EXPECT_FALSE(IsWindowVisible(forms[0]));
        PostMessageA(app, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    MainWindow w;
    ASSERT_TRUE(w.Find(p.Id())) << "the form does not show";
    EXPECT_FALSE(IsIconic(w.form));
    EXPECT_FALSE(IsIconic(app));
    EXPECT_EQ(IsZoomed(w.form) != FALSE, c.expected == Shown::Maximised);
    EXPECT_EQ(TextOf(w.edit1), dist + "\\");
    EXPECT_TRUE(WaitFor([&] { return FocusOf(w.form) == w.button1; })) << "the button has no focus";
    // Laid out in the client area it was shown with.
    SIZE client = ClientSize(w.form);
    EXPECT_TRUE(WaitFor([&] { return client.cx - ClientRectIn(w.edit1, w.form).right == Px(12); }));
    EXPECT_EQ(client.cx - ClientRectIn(w.edit3, w.form).right, Px(16));

    PostMessageA(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Startup, ShowState,
                         ::testing::Values(ShowCase{"Normal", SW_SHOWNORMAL, Shown::Normal},
                                           ShowCase{"Maximised", SW_SHOWMAXIMIZED, Shown::Maximised},
                                           ShowCase{"MinimisedWithoutActivation", SW_SHOWMINNOACTIVE, Shown::Minimised},
                                           ShowCase{"Minimised", SW_SHOWMINIMIZED, Shown::Minimised}),
                         NameOf<ShowCase>);

// ---- Title ---------------------------------------------------------------------

struct TitleCase {
    const char* name;
    const char* exe;
    const char* title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
class Title : public ::testing::TestWithParam<TitleCase> {};

// The taskbar button belongs to the application's own window: unowned,
// visible, not a tool window, bearing the title from the file name. The form
// is owned by it, so it has no button of its own.
TEST_P(Title, TaskbarShowsTheTitleFromTheFileName) {
    const TitleCase& c = GetParam();
    std::string dist = MakeDist(std::string("startup-title-") + c.name, {false, false});
    std::string exe = dist + "\\" + c.exe;
    ASSERT_TRUE(DeleteFileA((dist + "\\Setup.exe").c_str()));
    ASSERT_TRUE(CopyFileA((BinDir() + "\\Setup.exe").c_str(), exe.c_str(), FALSE));
    Process p;
    ASSERT_TRUE(Start(p, exe, dist));
    MainWindow w;
    ASSERT_TRUE(w.Find(p.Id()));
    auto apps = TopLevelWindows(p.Id(), "TApplication");
    ASSERT_EQ(apps.size(), 1u);
    HWND app = apps[0];
    EXPECT_EQ(TextOf(app), c.title);
    EXPECT_TRUE(IsWindowVisible(app));
    EXPECT_EQ(GetWindow(app, GW_OWNER), nullptr);
    EXPECT_FALSE(GetWindowLongA(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(w.form, GW_OWNER), app);
    EXPECT_FALSE(GetWindowLongA(w.form, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    PostMessageA(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Startup, Title,
                         ::testing::Values(TitleCase{"AsShipped", "Setup.exe", "Setup"},
                                           TitleCase{"UpperCase", "TORVEXSETUP.EXE", "Torvexsetup"},
                                           TitleCase{"CutAtTheFirstDot", "my.installer.exe", "my"}),
                         NameOf<TitleCase>);

// ---- Closing -------------------------------------------------------------------

enum class How { CloseMessage, SystemMenu, AltF4, CloseBox, TaskbarClose };
struct CloseCase {
    const char* name;
    How how;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
class Closing : public ::testing::TestWithParam<CloseCase> {};

// Closing without pressing the button ends the process with 0 and installs nothing.
TEST_P(Closing, EndsTheProcessWithZeroAndInstallsNothing) {
    const CloseCase& c = GetParam();
    ClearTarget();
    std::string dist = MakeDist("startup-close");
    Process p;
    ASSERT_TRUE(Start(p, dist + "\\Setup.exe", dist));
    MainWindow w;
    ASSERT_TRUE(w.Find(p.Id()));
    HWND app = WaitForWindow(p.Id(), "TApplication", 20000, false);
    switch (c.how) {
    case How::CloseMessage:
        PostMessageA(w.form, WM_CLOSE, 0, 0);
        break;
    case How::SystemMenu:
        PostMessageA(w.form, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case How::AltF4:
        Activate(w.form);
        PressKey(VK_F4, {VK_MENU});
        break;
    case How::CloseBox:
        Activate(w.form);
        ASSERT_TRUE(ClickCloseBox(w.form)) << "no close box found";
        break;
    case How::TaskbarClose:
        ASSERT_TRUE(app);
        PostMessageA(app, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
    EXPECT_EQ(WaitExit(p), 0);
    ASSERT_TRUE(WaitAllEnded(p));
    EXPECT_FALSE(Exists(kTarget));
    EXPECT_FALSE(Exists(dist + "\\" + kToolFolder + "\\ran.txt")) << "the tool was started";
}

INSTANTIATE_TEST_SUITE_P(Startup, Closing,
                         ::testing::Values(CloseCase{"CloseMessage", How::CloseMessage},
                                           CloseCase{"SystemMenu", How::SystemMenu},
                                           CloseCase{"AltF4", How::AltF4},
                                           CloseCase{"CloseBox", How::CloseBox},
                                           CloseCase{"TaskbarClose", How::TaskbarClose}),
                         NameOf<CloseCase>);

}  // namespace
