#include "UserSettings.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>

#include "FolderTrust.h"

using namespace setup;

namespace {

// Two different contents' digests (any 32 bytes serve).
struct Digest {
    BYTE b[32];
};
Digest MakeDigest(BYTE seed) {
    Digest d;
    for (int i = 0; i < 32; ++i) d.b[i] = static_cast<BYTE>(seed * 31 + i * 7);
    return d;
}

constexpr ULONGLONG kSourceTime = 134434077911579915ull;  // a source's last-write time, with its own fraction

// The decision "changed since it was installed" for what may happen to a
// copy after the installer made it.
TEST(SettingsChanged, OnlyTheCopyAsTheInstallerMadeItIsUnchanged) {
    const Digest installed = MakeDigest(1), other = MakeDigest(2);
    const ULONGLONG marked = MarkedTime(kSourceTime, installed.b);
    struct Row {
        const char* name;
        ULONGLONG lastWrite;
        const Digest& contents;
        bool changed;
    } rows[] = {
        {"as installed", marked, installed, false},
        {"other contents, the time put back", marked, other, true},
        {"written with the same contents a tick later", marked + 1, installed, true},
        {"written minutes later", marked + 180 * kTicksPerSecond + 4711, other, true},
        {"the source's own time (an earlier installer's copy)", kSourceTime, installed, true},
        {"whole seconds only (a file system without fractions)", marked - marked % kTicksPerSecond, installed,
         SettingsMark(installed.b) != 0},
    };
    for (const Row& r : rows) EXPECT_EQ(ChangedSinceInstalled(r.lastWrite, r.contents.b), r.changed) << r.name;
}

TEST(SettingsChanged, TheMarkIsAFractionOfASecondAndTheSecondsStay) {
    for (BYTE seed = 0; seed < 50; ++seed) {
        Digest d = MakeDigest(seed);
        ULONGLONG t = MarkedTime(kSourceTime, d.b);
        EXPECT_LT(SettingsMark(d.b), kTicksPerSecond);
        EXPECT_EQ(t / kTicksPerSecond, kSourceTime / kTicksPerSecond);
    }
    EXPECT_NE(SettingsMark(MakeDigest(1).b), SettingsMark(MakeDigest(2).b));
}

TEST(SettingsKept, OnlyACopyWrittenSinceItWasInstalled) {
    struct Row {
        bool installed, changed, keep;
    } rows[] = {
        {false, false, false},  // a first installation: nothing to keep
        {true, false, false},   // unchanged: replaced without a word
        {true, true, true},     // written since: kept, whatever it holds
    };
    for (const Row& r : rows) EXPECT_EQ(KeepUsersCopy(r.installed, r.changed), r.keep) << r.installed << r.changed;
}

TEST(SettingsKept, TheKeptNameStandsBesideTheFileWithTheMinuteAndANumber) {
    SYSTEMTIME t = {};
    t.wYear = 2027;
    t.wMonth = 1;
    t.wDay = 3;
    t.wHour = 9;
    t.wMinute = 5;
    struct Row {
        const wchar_t* file;
        unsigned n;
        const wchar_t* kept;
    } rows[] = {
        {L"Torvex_Settings.dat", 1, L"Torvex_Settings_vorher_2027-01-03_09.05.dat"},
        {L"Kudor_Settings.dat", 2, L"Kudor_Settings_vorher_2027-01-03_09.05_2.dat"},
        {L"Kudor_Settings.dat", 17, L"Kudor_Settings_vorher_2027-01-03_09.05_17.dat"},
        {L"Einstellungen", 1, L"Einstellungen_vorher_2027-01-03_09.05"},
    };
    for (const Row& r : rows) EXPECT_STREQ(KeptName(r.file, t, r.n).c_str(), r.kept);
}

// A kept copy is the user's: every user may read it (to put it back) and
// delete it; nobody but SYSTEM and the administrators may change its rights
// or owner, and it does not inherit from C:\Torvex.
TEST(SettingsKept, TheKeptCopysRightsLetUsersReadAndDeleteIt) {
    PSECURITY_DESCRIPTOR sd = MakeDescriptor(kKeptSecurity);
    ASSERT_TRUE(sd) << GetLastError();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl);
    DWORD users = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&ace->SidStart, &sid);
        std::wstring who = sid;
        if (who == L"S-1-5-32-545") {
            users = ace->Mask;
        } else if (who != L"S-1-5-18" && who != L"S-1-5-32-544") {
            EXPECT_EQ(ace->Mask & ~DWORD(0x1200a9), 0u) << "more than read for an app package";
        }
        LocalFree(sid);
    }
    constexpr DWORD kRead = FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
    EXPECT_EQ(users & kRead, kRead) << "Users cannot read it";
    EXPECT_TRUE(users & DELETE) << "Users cannot delete it";
    EXPECT_FALSE(users & (WRITE_DAC | WRITE_OWNER)) << "Users may change its rights";
    LocalFree(sd);
}

TEST(SettingsKept, TheNoticeNamesEachKeptCopyInFull) {
    const String kept[] = {L"C:\\Torvex\\Torvex_Settings_vorher_2027-01-03_09.05.dat",
                           L"C:\\Torvex\\Kudor_Settings_vorher_2027-01-03_09.05.dat"};
    for (size_t n : {size_t(1), size_t(2)}) {
        std::wstring text = KeptNotice(kept, n).c_str();
        for (size_t i = 0; i < n; ++i) EXPECT_NE(text.find(std::wstring(L"\n") + kept[i].c_str() + L"\n"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"Ihre bisherigen aufbewahrt"), std::wstring::npos);
    }
}

}  // namespace
