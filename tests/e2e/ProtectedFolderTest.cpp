// C:\Torvex belongs to the administrators: whatever a standard user can put
// there is input the installer does not obey. A folder that anyone may change
// is taken over, a link in its place is refused, a link swapped in during a
// run changes nothing outside, a file at the journal's name that is not the
// run's own is never written through, and a folder whose every temporary name
// is taken makes the run fail within its bound.
//
// Wine shows what it can of this: a Unix symbolic link in the prefix stands
// in for a junction (Wine shows it as a reparse point and cannot make
// junctions itself), and a folder of Unix mode 0777 for one that anyone may
// change (Wine shows it with an Everyone entry that may write). Wine neither
// stores nor enforces access lists and cannot stop a swap below its own
// layer: the rights themselves are tested directly (TrustTest).
#include <gtest/gtest.h>

#include <aclapi.h>

#include <map>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include "Journal.h"

using namespace e2e;

namespace {

const std::wstring kElsewhere = L"C:\\TorvexElsewhere";  // where a link leads

// Every file under a folder with its content: what "unchanged byte for byte" compares.
std::map<std::wstring, std::string> Snapshot(const std::wstring& dir) {
    std::map<std::wstring, std::string> out;
    for (const auto& e : Listing(dir)) out[e.first] = e.first.back() == L'\\' ? "" : ReadFile(dir + L"\\" + e.first);
    return out;
}

std::string Bytes(const setup::String& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), text.Length() * sizeof(wchar_t));
}

// A journal as a run that did not end leaves it: Torvex.exe replaced by its
// staged copy, the old copy kept aside; with the commit record or without.
std::string PlantedJournal(bool committed) {
    setup::JournalEntry e;
    e.installed = L"Torvex.exe";
    e.staged = L"tvx0001.tmp";
    e.aside = L"tvx0002.tmp";
    setup::String text = setup::HeaderRecord() + setup::FileRecord(0, e);
    if (committed) text += setup::CommitRecord();
    return Bytes(text);
}

// What a planted journal would act on, and a file that is not of the set.
void PlantIn(const std::wstring& dir, bool committed) {
    MakeDirs(dir);
    for (const wchar_t* f : kFileNames) WriteFile(dir + L"\\" + f, "someone else's " + Utf8(f));
    WriteFile(dir + L"\\tvx0001.tmp", "planted: would be deleted");
    WriteFile(dir + L"\\tvx0002.tmp", "planted: would be put in place of Torvex.exe");
    WriteFile(dir + L"\\notes.txt", "not of the set");
    WriteFile(dir + L"\\TorvexSetup.journal", PlantedJournal(committed));
}

// Whether the access list of `path` lets Everyone write, add or delete.
bool EveryoneMayChange(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return true;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    bool may = !dacl;
    for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, everyone) &&
            (ace->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | GENERIC_WRITE | GENERIC_ALL)))
            may = true;
    }
    FreeSid(everyone);
    LocalFree(sd);
    return may;
}

class ProtectedFolder : public Install {
protected:
    void SetUp() override {
        ASSERT_TRUE(UnderWine()) << "these cases make links and modes through Wine's Linux side";
        RemoveTree(kElsewhere);
        Install::SetUp();
    }
    void TearDown() override {
        Install::TearDown();
        RemoveTree(kElsewhere);
        RemoveTree(kTarget + std::wstring(L".moved"));
    }
    // C:\Torvex made a Linux symbolic link to `dir`.
    void LinkTargetTo(const std::wstring& dir) {
        ASSERT_TRUE(RunUnix(L"ln -s '" + UnixPath(dir) + L"' '" + UnixPath(kTarget) + L"'"));
        ASSERT_TRUE(GetFileAttributesW(kTarget) & FILE_ATTRIBUTE_REPARSE_POINT);
    }
};

// A C:\Torvex that anyone may change, with a planted journal and a file that
// is not of the set: taken over (Everyone may no longer write), the journal
// not obeyed, the set installed, and the user told of what does not belong.
TEST_F(ProtectedFolder, ThatAnyoneMayChangeIsTakenOverAndItsJournalIsNotObeyed) {
    PlantIn(kTarget, false);
    ASSERT_TRUE(RunUnix(L"chmod 0777 '" + UnixPath(kTarget) + L"'"));
    ASSERT_TRUE(EveryoneMayChange(kTarget)) << "the folder does not show as changeable by anyone";
    dist = NewDist(L"protect-secure");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_FALSE(EveryoneMayChange(kTarget)) << "Everyone may still change C:\\Torvex";
    for (const wchar_t* f : kFileNames) EXPECT_TRUE(ReadFile(Target(f)) == Content(f, 1)) << f << " was not installed";
    EXPECT_EQ(ReadFile(Target(L"tvx0001.tmp")), "planted: would be deleted");
    EXPECT_EQ(ReadFile(Target(L"tvx0002.tmp")), "planted: would be put in place of Torvex.exe");
    EXPECT_EQ(ReadFile(Target(L"notes.txt")), "not of the set");
    EXPECT_FALSE(Exists(Target(L"TorvexSetup.journal"))) << "the planted journal is still there";
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    for (const wchar_t* name : {L"C:\\Torvex\\notes.txt", L"C:\\Torvex\\tvx0001.tmp", L"C:\\Torvex\\tvx0002.tmp"})
        EXPECT_NE(r.reports[0].find(name), std::wstring::npos) << "the user is not told of " << Utf8(name);
    EXPECT_EQ(r.reports[0].find(L"Torvex.exe\n"), std::wstring::npos) << "a file of the set is named as foreign";
}

// C:\Torvex a link to another folder that holds a planted journal, left by a
// run before its commit or after it: refused, and the other folder is
// unchanged byte for byte.
class LinkInPlace : public ProtectedFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkInPlace, IsRefusedAndNothingWhereItLeadsChanges) {
    PlantIn(kElsewhere, GetParam());
    ASSERT_NO_FATAL_FAILURE(LinkTargetTo(kElsewhere));
    auto before = Snapshot(kElsewhere);
    dist = NewDist(L"protect-link");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    EXPECT_NE(r.reports[0].find(L"Verweis"), std::wstring::npos) << Utf8(r.reports[0]);
    EXPECT_NE(r.reports[0].find(L"C:\\Torvex (führt nach C:\\TorvexElsewhere)"), std::wstring::npos)
        << Utf8(r.reports[0]);
    EXPECT_NE(r.reports[0].find(L"Administrator"), std::wstring::npos) << Utf8(r.reports[0]);
    EXPECT_EQ(Snapshot(kElsewhere), before) << "the folder the link leads to changed";
}

INSTANTIATE_TEST_SUITE_P(ProtectedFolder, LinkInPlace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Committed" : "Interrupted");
                         });

// While the run waits for a file that a scanner holds, C:\Torvex is moved
// away below Windows and a link to another folder put in its place: nothing
// in that folder changes. (On Windows the folder the run holds open cannot
// be moved; Wine cannot stop it.)
TEST_F(ProtectedFolder, ALinkSwappedInDuringTheRunChangesNothingWhereItLeads) {
    PutSet(kTarget, 0);
    PlantIn(kElsewhere, false);
    DeleteFileW((kElsewhere + L"\\TorvexSetup.journal").c_str());
    auto before = Snapshot(kElsewhere);
    // Held as a scanner holds it: the run waits to replace it.
    HANDLE held = CreateFileW(Target(kFileNames[0]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(StartNew(L"protect-swap"));
    Click(m.ok);
    // Every new copy staged, the journal there: the run is at the held file.
    auto staged = [&] {
        auto l = Listing(kTarget);
        int whole = 0;
        for (const auto& e : l)
            if (e.first.compare(0, 3, L"tvx") == 0) {
                for (const wchar_t* f : kFileNames) whole += e.second == Content(f, 1).size();
            }
        return whole == 4 && l.count(L"TorvexSetup.journal");
    };
    bool waiting = WaitFor(staged);
    std::wstring moved = kTarget + std::wstring(L".moved");
    bool swapped = RunUnix(L"mv '" + UnixPath(kTarget) + L"' '" + UnixPath(moved) + L"' && ln -s '" +
                           UnixPath(kElsewhere) + L"' '" + UnixPath(kTarget) + L"'");
    CloseHandle(held);
    ASSERT_TRUE(waiting) << "the run never staged the set";
    ASSERT_TRUE(swapped);

    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectNextReport(m.wnd, report, 60000));
    Click(report.cancel);
    EXPECT_EQ(WaitExit(p, 60000), 1);
    EXPECT_EQ(Snapshot(kElsewhere), before) << "the folder the swapped-in link leads to changed";
}

// A hard link at the journal's name to a file elsewhere: that file is
// unchanged after an installation, and the name no longer leads to it.
TEST_F(ProtectedFolder, AHardLinkAtTheJournalsNameLeavesTheFileElsewhereUnchanged) {
    PutSet(kTarget, 0);
    MakeDirs(kElsewhere);
    std::wstring secret = kElsewhere + L"\\secret.txt";
    ASSERT_TRUE(WriteFile(secret, "a file of someone else's, outside C:\\Torvex"));
    ASSERT_TRUE(CreateHardLinkW(Target(L"TorvexSetup.journal").c_str(), secret.c_str(), nullptr));
    dist = NewDist(L"protect-hardlink");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(ReadFile(secret), "a file of someone else's, outside C:\\Torvex");
    ExpectInstalled(1);
}

// A read-only file at the journal's name that is no journal does not keep
// later runs from installing.
TEST_F(ProtectedFolder, AReadOnlyFileAtTheJournalsNameIsNoObstacle) {
    PutSet(kTarget, 0);
    ASSERT_TRUE(WriteFile(Target(L"TorvexSetup.journal"), "not a journal"));
    ASSERT_TRUE(SetReadOnly(Target(L"TorvexSetup.journal"), true));
    dist = NewDist(L"protect-readonly");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    ExpectInstalled(1);
}

// Every temporary name taken: the run says so within its bound, and nothing
// in C:\Torvex changes.
TEST_F(ProtectedFolder, EveryTemporaryNameTakenEndsWithAReportAndChangesNothing) {
    PutSet(kTarget, 0);
    ASSERT_TRUE(RunUnix(L"cd '" + UnixPath(kTarget) +
                            L"' && awk 'BEGIN { for (i = 0; i < 65536; i++) printf \\\"tvx%04X.tmp\\n\\\", i }' "
                            L"| xargs touch",
                        120000));
    ASSERT_EQ(Listing(kTarget).size(), 65536u + 4);
    dist = NewDist(L"protect-names");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    EXPECT_NE(r.reports[0].find(L"kein vorläufiger Dateiname"), std::wstring::npos) << Utf8(r.reports[0]);
    EXPECT_NE(r.reports[0].find(L"unverändert"), std::wstring::npos) << Utf8(r.reports[0]);
    for (const wchar_t* f : kFileNames) EXPECT_TRUE(ReadFile(Target(f)) == Content(f, 0)) << f << " changed";
    EXPECT_EQ(Listing(kTarget).size(), 65536u + 4) << "C:\\Torvex holds other entries than before";
    ASSERT_TRUE(RunUnix(L"rm -rf '" + UnixPath(kTarget) + L"'", 120000));
}

}  // namespace
