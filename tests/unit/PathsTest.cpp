#include "Paths.h"

#include <gtest/gtest.h>

#include <string>

#include "winlib/System.h"

using namespace setup;

namespace {

struct PathCase {
    const char* name;
    const wchar_t* currentDir;
    const wchar_t* edit1;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FieldTexts : public ::testing::TestWithParam<PathCase> {};

TEST_P(FieldTexts, EachBuiltOnTheOneBefore) {
    const PathCase& c = GetParam();
    const String tool = L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\";
    String edit1 = SourceFolderText(c.currentDir);
    String edit2 = DriverFolderText(edit1);
    String edit3 = DriverToolText(edit2);
    EXPECT_STREQ(edit1.c_str(), c.edit1);
    EXPECT_STREQ(edit2.c_str(), (String(c.edit1) + tool).c_str());
    EXPECT_STREQ(edit3.c_str(), (String(c.edit1) + tool + L"McphCdcDriverInstallationTool.exe").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FieldTexts,
    ::testing::Values(PathCase{"PlainFolder", L"E:\\Setup", L"E:\\Setup\\"},
                      PathCase{"DriveRootKeepsBothBackslashes", L"C:\\", L"C:\\\\"},
                      PathCase{"SpacesAndDots", L"D:\\Neue Software\\Torvex 2.1", L"D:\\Neue Software\\Torvex 2.1\\"},
                      PathCase{"NetworkShare", L"\\\\server\\dist", L"\\\\server\\dist\\"},
                      PathCase{"Umlauts", L"C:\\Programme\\Trennverstärker", L"C:\\Programme\\Trennverstärker\\"},
                      PathCase{"AnyScript", L"D:\\Łódź\\İzmir\\Ελλάδα\\Установка\\安装", L"D:\\Łódź\\İzmir\\Ελλάδα\\Установка\\安装\\"},
                      PathCase{"BeyondTheBasicPlane", L"D:\\Setup \U0001F527", L"D:\\Setup \U0001F527\\"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// No length limit: a current directory longer than MAX_PATH is carried whole.
TEST(FieldTextsLong, LongFolderIsNotShortened) {
    String dir = L"\\\\?\\C:";
    for (int i = 0; i < 40; ++i) dir += L"\\Unterordner";
    String edit3 = DriverToolText(DriverFolderText(SourceFolderText(dir)));
    EXPECT_EQ(edit3.Length(), dir.Length() + 1 + 62 + 1 + 33);
    EXPECT_EQ(0, wcsncmp(edit3.c_str(), dir.c_str(), dir.Length()));
}

// The form that file operations take beyond MAX_PATH characters.
std::wstring Repeat(const wchar_t* part, int times) {
    std::wstring s;
    for (int i = 0; i < times; ++i) s += part;
    return s;
}

TEST(ExtendedPath, OnlyLongPathsTakeTheExtendedFormMadeFullAndPlain) {
    const std::wstring deep = Repeat(L"\\Unterordner \u0141\u00f3d\u017a", 20);  // 320 characters
    struct {
        const char* name;
        std::wstring path, expected;
    } cases[] = {
        {"ShortStaysAsItIs", L"C:\\\\Torvex.exe", L"C:\\\\Torvex.exe"},
        {"JustBelowTheLimitStaysAsItIs", L"C:" + Repeat(L"x", 257), L"C:" + Repeat(L"x", 257)},
        {"LongDrivePath", L"C:" + deep + L"\\Torvex.exe", L"\\\\?\\C:" + deep + L"\\Torvex.exe"},
        // A folder at a drive root shows as "C:\\"; the extended form takes
        // every backslash literally, so the doubled one goes.
        {"DoubledBackslashResolved", L"C:\\" + deep + L"\\Torvex.exe", L"\\\\?\\C:" + deep + L"\\Torvex.exe"},
        {"DotsResolved", L"C:" + deep + L"\\.\\x\\..\\Torvex.exe", L"\\\\?\\C:" + deep + L"\\Torvex.exe"},
        {"NetworkShare", L"\\\\server\\share" + deep + L"\\Torvex.exe",
         L"\\\\?\\UNC\\server\\share" + deep + L"\\Torvex.exe"},
        {"AlreadyExtended", L"\\\\?\\C:" + deep + L"\\\\a", L"\\\\?\\C:" + deep + L"\\\\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(winlib::ExtendedPath(c.path.c_str()).c_str(), c.expected.c_str());
    }
}

}  // namespace
