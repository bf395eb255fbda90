#include "Paths.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace setup;

namespace {

struct PathCase {
    const char* name;
    const char* currentDir;
    const char* edit1;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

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

INSTANTIATE_TEST_SUITE_P(
    Folders, FieldTexts,
    ::testing::Values(PathCase{"PlainFolder", "E:\\Setup", "E:\\Setup\\"},
                      PathCase{"DriveRootKeepsBothBackslashes", "C:\\", "C:\\\\"},
                      PathCase{"SpacesAndDots", "D:\\Neue Software\\Torvex 2.1", "D:\\Neue Software\\Torvex 2.1\\"},
                      PathCase{"NetworkShare", "\\\\server\\dist", "\\\\server\\dist\\"},
                      PathCase{"Umlauts", "C:\\Programme\\Trennverstärker", "C:\\Programme\\Trennverstärker\\"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// No length limit: a current directory longer than MAX_PATH is carried whole.
TEST(FieldTextsLong, LongFolderIsNotShortened) {
    String dir = "\\\\?\\C:";
    for (int i = 0; i < 40; ++i) dir += "\\Unterordner";
    String edit3 = DriverToolText(DriverFolderText(SourceFolderText(dir)));
    EXPECT_EQ(edit3.Length(), dir.Length() + 1 + 62 + 1 + 33);
    EXPECT_EQ(0, strncmp(edit3.c_str(), dir.c_str(), dir.Length()));
}

}  // namespace
