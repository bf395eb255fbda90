#include <gtest/gtest.h>

#include "Driver.h"

using namespace e2e;

TEST(Startup, ShowsThePathsOfItsStartFolderAndEndsWithZeroWhenClosed) {
    std::string dist = MakeDist("startup");
    Process p;
    ASSERT_TRUE(Start(p, dist + "\\Setup.exe", dist));
    MainWindow w;
    ASSERT_TRUE(w.Find(p.Id()));
    EXPECT_EQ(TextOf(w.edit1), dist + "\\");
    EXPECT_EQ(TextOf(w.edit3), dist + "\\" + kToolFolder + "\\" + kToolName);
    PostMessageA(w.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(p), 0);
}
