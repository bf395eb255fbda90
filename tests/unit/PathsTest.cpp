#include "Paths.h"

#include <gtest/gtest.h>

using namespace setup;

namespace {

struct PathCase {
    const char* currentDir;
    const char* edit1;
};

class FieldTexts : public ::testing::TestWithParam<PathCase> {};

TEST_P(FieldTexts, EachBuiltOnTheOneBefore) {
    const PathCase& c = GetParam();
    const String tool = "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\";
    String edit1 = SourceFolderText(c.currentDir);
    String edit2 = DriverFolderText(edit1);
    String edit3 = DriverToolText(edit2);
    EXPECT_STREQ(edit1.c_str(), c.edit1);
    EXPECT_STREQ(edit2.c_str(), (String(c.edit1) + tool).c_str());
    EXPECT_STREQ(edit3.c_str(), (String(c.edit1) + tool + "McphCdcDriverInstallationTool.exe").c_str());
}

INSTANTIATE_TEST_SUITE_P(Folders, FieldTexts,
                         ::testing::Values(PathCase{"E:\\Setup", "E:\\Setup\\"},
                                           PathCase{"C:\\", "C:\\\\"},  // the root keeps both backslashes
                                           PathCase{"D:\\Neue Software\\Torvex 2.1", "D:\\Neue Software\\Torvex 2.1\\"}));

}  // namespace
