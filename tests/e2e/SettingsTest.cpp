// The settings files are the users': a reinstall keeps each one that was
// written since it was installed, byte for byte, beside it, and says where;
// one that is as it was installed is replaced without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InstallFixture.h"

using namespace e2e;

namespace {

// The user's own settings: other bytes than any version of the set.
std::string UsersOwn(const wchar_t* name) { return "settings of the user, " + Utf8(name) + std::string(3000, '\x7f'); }

// Writes `content` into the installed file as the program would: through a
// handle on the file itself, its last-write time set by the system.
bool WriteAsTheProgram(const wchar_t* name, const std::string& content) {
    HANDLE h = CreateFileW(Target(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           TRUNCATE_EXISTING, 0, nullptr);
    DWORD written = 0;
    bool ok = h != INVALID_HANDLE_VALUE && ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written,
                                                        nullptr) && written == content.size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return ok;
}

// The lines of a notice that name a file in C:\Torvex.
std::vector<std::wstring> PathsIn(const std::wstring& text) {
    std::vector<std::wstring> paths;
    for (size_t at = 0; (at = text.find(L"\nC:\\Torvex\\", at)) != std::wstring::npos;) {
        size_t end = text.find(L'\n', at + 1);
        paths.push_back(text.substr(at + 1, end - at - 1));
        at = end;
    }
    return paths;
}

struct Change {
    const char* name;
    bool torvex, kudor;  // which settings files the user wrote
    bool toTheNewCopy;   // what they wrote is what the new set holds (a write all the same: kept)
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change kChanges[] = {
    {"TorvexSettingsChanged", true, false, false},
    {"BothChanged", true, true, false},
    {"WrittenWithTheNewCopysBytes", true, false, true},
};

class ChangedSettings : public Install, public ::testing::WithParamInterface<Change> {};

// Each file the user wrote since it was installed is kept whole under the
// name the notice gives, beside the new set; nothing else is kept.
TEST_P(ChangedSettings, AreKeptWhereTheNoticeSaysAndTheNewSetIsInstalled) {
    const Change& c = GetParam();
    dist = NewDist(L"settings-changed");
    PutSet(kTarget, 0);
    std::vector<std::string> own;
    for (const wchar_t* f : {kFileNames[2], kFileNames[3]}) {
        bool changed = f == kFileNames[2] ? c.torvex : c.kudor;
        if (!changed) continue;
        std::string bytes = c.toTheNewCopy ? ContentOf(f, 1) : UsersOwn(f);
        ASSERT_TRUE(WriteAsTheProgram(f, bytes));
        own.push_back(bytes);
    }
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    Message notice;
    ASSERT_TRUE(FindMessage(p.Id(), notice, m.wnd));
    EXPECT_FALSE(notice.errorIcon);
    EXPECT_EQ(notice.buttons, 1);
    std::wstring text = notice.Text();
    std::vector<std::wstring> kept = PathsIn(text);
    ASSERT_EQ(kept.size(), own.size()) << text;
    std::vector<std::wstring> entries;
    for (const wchar_t* f : kFileNames) entries.push_back(f);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(ReadFile(kept[i]) == own[i]) << "not the user's copy byte for byte: " << Utf8(kept[i]);
        entries.push_back(kept[i].substr(lstrlenW(kTarget) + 1));
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(Entries(kTarget), entries);
    for (const wchar_t* f : kFileNames) EXPECT_TRUE(ReadFile(Target(f)) == ContentOf(f, 1)) << f;
    Click(notice.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectToolStarted(dist, dist);
}

INSTANTIATE_TEST_SUITE_P(Settings, ChangedSettings, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// A run that fails after the user's copy was kept puts it back in place as
// it was and keeps nothing: "Abbrechen" leaves the old set with the user's
// settings, and no second copy of them.
TEST_F(Install, ARunThatFailsKeepsNoCopyOfTheUsersSettings) {
    dist = NewDist(L"settings-failed");
    PutSet(kTarget, 0);
    std::string own = UsersOwn(kFileNames[2]);
    ASSERT_TRUE(WriteAsTheProgram(kFileNames[2], own));
    // The DLL held as a running program holds its file: its replacement fails.
    HANDLE held = CreateFileW(Target(kFileNames[1]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    Click(report.cancel);
    EXPECT_EQ(WaitExit(p), 1);
    CloseHandle(held);
    ExpectInstalled(0, kFileNames[2], own);
}

}  // namespace
