// Folders and program files of any name: started from a folder whose name the
// ANSI code page cannot spell, the installer shows that folder exactly,
// installs from it and starts the driver tool in it; a program file named
// outside the code page gives the right title; and folders whose paths go
// beyond MAX_PATH characters. Everything is read as Unicode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Driver.h"

using namespace e2e;

namespace {

const DWORD kRunMs = 60000;

std::string Target(const char* name) { return std::string(kTarget) + "\\" + name; }

// Every byte value, different for each file: a copy that is not byte for
// byte, or a file taken from some other folder, shows.
std::string Content(const char* file) {
    std::string s = std::string("content of ") + file + "\n";
    for (int i = 0; i < 3000; ++i) s += static_cast<char>((i * 7 + s.size() % 5) & 0xFF);
    return s;
}

std::wstring WithoutCR(std::wstring s) {
    s.erase(std::remove(s.begin(), s.end(), L'\r'), s.end());
    return s;
}

// The text of a message window: its read-only field when the text is long,
// otherwise the label that has text (the icon is a label without text).
std::wstring MessageText(HWND msg) {
    for (HWND h : Children(msg, "Edit")) return WithoutCR(TextOfW(h));
    std::wstring text;
    for (HWND h : Children(msg, "Static")) {
        std::wstring s = TextOfW(h);
        if (!s.empty()) text = s;
    }
    return text;
}

struct Seen {
    std::wstring edit1, edit2, edit3;
    std::wstring announcementCaption;
    std::vector<std::wstring> reports;
    int exitCode = -2;
    std::string Describe() const {
        std::string s = "exit code " + std::to_string(exitCode);
        for (const std::wstring& r : reports) s += "\n---\n" + Utf8(r);
        return s;
    }
};

// Reads the three fields, presses "Installation starten", confirms the
// announcement and any failure report, and waits for the process to end.
// Every wait has a deadline; a process that hangs is killed (exit code -1).
Seen Drive(Process& p) {
    Seen r;
    MainWindow w;
    if (!w.Find(p.Id(), kRunMs)) {
        r.exitCode = WaitExit(p, 0);
        return r;
    }
    r.edit1 = TextOfW(w.edit1), r.edit2 = TextOfW(w.edit2), r.edit3 = TextOfW(w.edit3);
    PostMessageW(w.button1, BM_CLICK, 0, 0);  // posted: the handler runs a modal loop
    HWND announcement = WaitForWindow(p.Id(), "TMessageForm", kRunMs);
    if (!announcement) {
        r.exitCode = WaitExit(p, 0);
        return r;
    }
    r.announcementCaption = TextOfW(announcement);
    PostMessageW(announcement, WM_COMMAND, IDOK, 0);
    std::vector<HWND> seen = {announcement};
    bool ended = false;
    for (;;) {
        HWND report = nullptr;
        WaitFor([&] {
            if (WaitForSingleObject(p.pi.hProcess, 0) == WAIT_OBJECT_0) return ended = true;
            for (HWND h : TopLevelWindows(p.Id(), "TMessageForm"))
                if (IsWindowVisible(h) && std::find(seen.begin(), seen.end(), h) == seen.end()) report = h;
            return report != nullptr;
        }, kRunMs);
        if (!report) break;
        seen.push_back(report);
        WaitFor([&] { return !MessageText(report).empty(); });
        r.reports.push_back(MessageText(report));
        PostMessageW(report, WM_COMMAND, IDCANCEL, 0);  // "Abbrechen"
    }
    r.exitCode = WaitExit(p, ended ? kRunMs : 0);
    return r;
}

// The stand-in tool notes its current directory (UTF-8) in ran.txt beside
// itself; it runs on after the installer has ended, so wait for the note.
std::string ToolRecord(const std::wstring& toolFolder, size_t expectedSize) {
    std::wstring record = toolFolder + L"ran.txt";
    WaitFor([&] { return ReadFileW(record).size() >= expectedSize; }, kRunMs);
    return ReadFileW(record);
}

class FolderName : public ::testing::Test {
protected:
    void SetUp() override {
        ClearTarget();
        ASSERT_FALSE(Exists(kTarget)) << "C:\\Torvex could not be emptied";
        SetEnvironmentVariableA("STANDIN_RECORD", nullptr);  // the stand-in writes beside itself
    }
    void TearDown() override { ClearTarget(); }

    // A full run from `dist`: the fields show it exactly, the four files
    // arrive byte for byte, and the tool runs with `dist` as its current
    // directory.
    void ExpectFullRun(const std::wstring& dist) {
        Process p;
        ASSERT_TRUE(StartW(p, dist + L"\\Setup.exe", dist)) << GetLastError();
        Seen r = Drive(p);
        const std::wstring edit1 = dist + L"\\", edit2 = edit1 + ToWide(kToolFolder) + L"\\";
        EXPECT_EQ(r.edit1, edit1);
        EXPECT_EQ(r.edit2, edit2);
        EXPECT_EQ(r.edit3, edit2 + ToWide(kToolName));
        EXPECT_EQ(r.exitCode, 0) << r.Describe();
        EXPECT_EQ(r.reports.size(), 0u) << r.Describe();
        for (const char* f : kFileNames) EXPECT_TRUE(ReadFile(Target(f)) == Content(f)) << f << " not installed";
        const std::string expected = Utf8(dist) + "\r\n";
        EXPECT_EQ(ToolRecord(edit2, expected.size()), expected) << "the tool did not run in the folder";
    }
};

// ---- Folders named in any script --------------------------------------------------

struct NameCase {
    const char* name;
    const wchar_t* folder;  // inside e2e-dist\names
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class FolderNames : public FolderName, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FolderNames, AreShownInstalledFromAndGivenToTheTool) {
    std::wstring dist = MakeDistW(std::wstring(L"names\\") + GetParam().folder, Content);
    ASSERT_FALSE(ReadFileW(dist + L"\\Setup.exe").empty()) << "the distribution folder could not be made";
    ExpectFullRun(dist);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FolderNames,
    ::testing::Values(NameCase{"Polish", L"Łódź\\Torvex Setup Zażółć gęślą jaźń"},
                      NameCase{"Turkish", L"İşçi Ağı\\Kurulum ığdır ŞÇÖÜ"},
                      NameCase{"Greek", L"Εγκατάσταση\\Οδηγός ΣΥΣΚΕΥΗΣ"},
                      NameCase{"Cyrillic", L"Установка\\Драйвер ЁЖЩ"},
                      NameCase{"Cjk", L"安装程序\\ドライバー 설치"},
                      NameCase{"EmojiOutsideTheBasicPlane", L"Setup \U0001F527\\\U0001F600 Treiber"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The folder in full-width letters is not the plain "SETUP" beside it,
// although the code page would spell both alike: the installer shows, copies
// from and starts the tool in the full-width one only.
TEST_F(FolderName, LookAlikeLettersAreNotTakenForPlainOnes) {
    std::wstring plain = MakeDistW(L"look-alike\\SETUP", [](const char* f) { return std::string("plain ") + f; });
    std::wstring wide = MakeDistW(L"look-alike\\\uFF33\uFF25\uFF34\uFF35\uFF30", Content);  // "SETUP", full width
    ASSERT_NO_FATAL_FAILURE(ExpectFullRun(wide));
    EXPECT_EQ(ReadFileW(plain + L"\\" + ToWide(kToolFolder) + L"\\ran.txt"), "") << "the plain folder's tool ran";
}

// ---- Paths beyond MAX_PATH characters -----------------------------------------------

// A folder name that makes e2e-dist\<name> `length` characters long, in
// parts of at most 60.
std::wstring LongName(size_t length) {
    size_t base = ToWide(BinDir()).size() + wcslen(L"\\e2e-dist\\");
    std::wstring name;
    while (base + name.size() < length) {
        size_t left = length - base - name.size();
        if (!name.empty()) {
            name += L'\\';
            --left;
        }
        name += std::wstring(left < 60 ? left : 60, L'\u0141');  // Ł
    }
    return name;
}

struct LengthCase {
    const char* name;
    size_t folderLength;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
class LongPaths : public FolderName, public ::testing::WithParamInterface<LengthCase> {};

// The fields show the paths whole and the four files are copied however
// long their paths are. The shell starts no program by a path beyond
// MAX_PATH characters (the tool's is 96 more than the folder's): the run says
// so, with the path whole.
TEST_P(LongPaths, FilesAreInstalledTheToolIsReported) {
    std::wstring dist = MakeDistW(LongName(GetParam().folderLength), Content);
    ASSERT_EQ(dist.size(), GetParam().folderLength);
    ASSERT_FALSE(ReadFileW(dist + L"\\Setup.exe").empty()) << "the distribution folder could not be made";
    // Started from the build folder with the long folder as its current
    // directory, as a shortcut's "Start in" does: the folder's own copy may
    // lie beyond the length by which a program can be started.
    Process p;
    ASSERT_TRUE(StartW(p, ToWide(BinDir()) + L"\\Setup.exe", dist)) << GetLastError();
    Seen r = Drive(p);
    const std::wstring edit1 = dist + L"\\", edit2 = edit1 + ToWide(kToolFolder) + L"\\";
    const std::wstring tool = edit2 + ToWide(kToolName);
    EXPECT_EQ(r.edit1, edit1);
    EXPECT_EQ(r.edit3, tool);
    for (const char* f : kFileNames) EXPECT_TRUE(ReadFile(Target(f)) == Content(f)) << f << " not installed";
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    ASSERT_EQ(r.reports.size(), 1u) << r.Describe();
    EXPECT_NE(r.reports[0].find(L"gestartet werden:\n" + tool + L"\n"), std::wstring::npos) << r.Describe();
    EXPECT_EQ(r.reports[0].find(L"kopiert"), std::wstring::npos) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongPaths,
    // The source paths of three of the four files beyond MAX_PATH; then of
    // all four, with the folder at the longest a current directory can be
    // (MAX_PATH - 2 characters, on Windows as under Wine).
    ::testing::Values(LengthCase{"SourceFilesBeyondMaxPath", 245},
                      LengthCase{"LongestCurrentDirectory", MAX_PATH - 2}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// ---- The title from a file name outside the code page ---------------------------------

struct TitleCase {
    const char* name;
    const wchar_t* exe;
    const wchar_t* title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
class ProgramNames : public FolderName, public ::testing::WithParamInterface<TitleCase> {};

// The taskbar window and the announcement both bear the title.
TEST_P(ProgramNames, GiveTheTitle) {
    const TitleCase& c = GetParam();
    std::wstring dist = MakeDistW(L"title-" + ToWide(c.name), Content);
    std::wstring exe = dist + L"\\" + c.exe;
    ASSERT_TRUE(MoveFileW((dist + L"\\Setup.exe").c_str(), exe.c_str()));
    Process p;
    ASSERT_TRUE(StartW(p, exe, dist));
    HWND app = WaitForWindow(p.Id(), "TApplication", kRunMs, false);
    ASSERT_TRUE(app);
    EXPECT_EQ(TextOfW(app), c.title);
    Seen r = Drive(p);
    EXPECT_EQ(r.announcementCaption, c.title);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ProgramNames,
    ::testing::Values(TitleCase{"Cyrillic", L"УСТАНОВКА.exe", L"Установка"},
                      TitleCase{"Polish", L"ŁÓDŹ-INSTALACJA.EXE", L"Łódź-instalacja"},
                      TitleCase{"Greek", L"ΕΓΚΑΤΑΣΤΑΣΗ.v2.exe", L"Εγκατασταση"},
                      TitleCase{"EmojiFirst", L"\U0001F527SETUP.EXE", L"\U0001F527setup"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace
