// The application title that the application object takes from the
// executable's file name.
#include "winlib/Application.h"

#include <gtest/gtest.h>

#include <string>

using namespace winlib;

namespace {

struct TitleCase {
    const char* name;
    const wchar_t* path;
    const wchar_t* title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
class ApplicationTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitle, FromTheFileName) {
    const TitleCase& c = GetParam();
    EXPECT_STREQ(TitleFromExePath(c.path).c_str(), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ApplicationTitle,
    ::testing::Values(
        TitleCase{"UpperCase", L"E:\\Setup\\SETUP.EXE", L"Setup"},
        TitleCase{"CutAtTheFirstDot", L"E:\\Setup\\my.installer.exe", L"my"},
        TitleCase{"FirstLetterKeepsLowerCase", L"E:\\Setup\\sETUP.exe", L"setup"},
        TitleCase{"NoDot", L"E:\\Setup\\Setup", L"Setup"},
        TitleCase{"DotsInFolderNames", L"E:\\Torvex 2.1\\neu.dist\\Setup.exe", L"Setup"},
        TitleCase{"NoFolder", L"Installer.exe", L"Installer"},
        TitleCase{"DriveRoot", L"C:\\SETUP.EXE", L"Setup"},
        TitleCase{"DigitsAndSigns", L"E:\\SETUP_V2-1.EXE", L"Setup_v2-1"},
        TitleCase{"LeadingDotGivesEmpty", L"E:\\.setup.exe", L""},
        // Letters of any script, not only those of one code page.
        TitleCase{"German", L"E:\\ÜBERSICHT.EXE", L"Übersicht"},
        TitleCase{"Polish", L"E:\\Łódź\\ŁÓDŹ-ŚLĄSK.EXE", L"Łódź-śląsk"},
        TitleCase{"Greek", L"E:\\ΕΓΚΑΤΑΣΤΑΣΗ.EXE", L"Εγκατασταση"},
        TitleCase{"Cyrillic", L"E:\\УСТАНОВКА.EXE", L"Установка"},
        TitleCase{"CjkHasNoCase", L"E:\\安装程序.exe", L"安装程序"},
        // A first character outside the basic plane is two code units; the
        // next one is the first to be lowered.
        TitleCase{"EmojiFirst", L"E:\\\U0001F527SETUP.EXE", L"\U0001F527setup"},
        TitleCase{"EmojiInside", L"E:\\SETUP\U0001F527X.EXE", L"Setup\U0001F527x"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace
