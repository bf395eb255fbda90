// C:\Torvex belongs to the administrators: whatever a standard user can put
// there is input the installer does not obey. A folder that anyone may change
// is replaced by a new one and moved aside whole, a link in its place is refused, a link swapped in during a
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
#include <sddl.h>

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

// The identity of what `h` is open on: its volume and its number there.
std::string Identity(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return "none";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}
std::string Identity(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::string id = h == INVALID_HANDLE_VALUE ? "none" : Identity(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}

// The access list of `path` as Wine shows it (from the Unix mode).
std::wstring Rights(const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return L"unreadable";
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::wstring out = text ? text : L"";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

// The folders beside C:\Torvex that the installer made or moved aside.
std::vector<std::wstring> Beside(const wchar_t* pattern) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((std::wstring(L"C:\\") + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.push_back(std::wstring(L"C:\\") + fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}
std::vector<std::wstring> MovedAside() { return Beside(L"Torvex (vorher *"); }
std::vector<std::wstring> NewFolders() { return Beside(L"Torvex.tvx*"); }

const std::wstring kLinkedElsewhere = kElsewhere + L"\\settings-of-another-program.dat";

class AnyoneMayChange : public ProtectedFolder {
protected:
    // A C:\Torvex that anyone may change, holding the old set and what anyone
    // could have put there: a DLL that Torvex.exe would load first, a journal
    // that would make the run act on its files, a subfolder, and a second name
    // of a file elsewhere.
    void SetUp() override {
        ProtectedFolder::SetUp();
        PutSet(kTarget, 0);
        WriteFile(Target(L"version.dll"), "planted: loaded by Torvex.exe before the system's");
        WriteFile(Target(L"TorvexSetup.journal"), PlantedJournal(false));
        WriteFile(Target(L"tvx0001.tmp"), "planted: would be deleted");
        WriteFile(Target(L"tvx0002.tmp"), "planted: would be put in place of Torvex.exe");
        MakeDirs(Target(L"sub"));
        WriteFile(Target(L"sub\\notes.txt"), "in a subfolder");
        MakeDirs(kElsewhere);
        WriteFile(kLinkedElsewhere, "another program's file");
        ASSERT_TRUE(CreateHardLinkW(Target(L"linked.dat").c_str(), kLinkedElsewhere.c_str(), nullptr));
        ASSERT_TRUE(RunUnix(L"chmod 0777 '" + UnixPath(kTarget) + L"'"));
        ASSERT_TRUE(EveryoneMayChange(kTarget)) << "the folder does not show as changeable by anyone";
        before = Snapshot(kTarget);
        id = Identity(kTarget);
        elsewhereRights = Rights(kLinkedElsewhere);
    }
    // C:\Torvex is the folder it was, byte for byte, and nothing was made beside it.
    void ExpectUntouched() {
        EXPECT_EQ(Identity(kTarget), id) << "C:\\Torvex is another folder";
        EXPECT_TRUE(Snapshot(kTarget) == before) << "C:\\Torvex changed";
        EXPECT_TRUE(EveryoneMayChange(kTarget)) << "C:\\Torvex was given other rights";
        EXPECT_EQ(MovedAside().size(), 0u);
        EXPECT_EQ(NewFolders().size(), 0u) << "a new folder was left";
        EXPECT_EQ(ReadFile(kLinkedElsewhere), "another program's file");
        EXPECT_EQ(Rights(kLinkedElsewhere), elsewhereRights);
    }
    std::map<std::wstring, std::string> before;
    std::string id;
    std::wstring elsewhereRights;
};

// Replaced, never adopted: C:\Torvex is a new folder holding only the new
// set, Everyone may not change it; the old one lies beside it under a name of
// its own, byte for byte and rights as it was, the file elsewhere unchanged;
// the user is told where it lies. A handle opened on the old folder before
// the run, sharing everything, does not stop it and stays on the old folder.
TEST_F(AnyoneMayChange, IsReplacedByANewFolderAndMovedAsideUntouched) {
    HANDLE held = CreateFileW(kTarget, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    dist = NewDist(L"protect-replace");

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    ExpectInstalled(1);  // the four files and nothing else
    EXPECT_NE(Identity(kTarget), id) << "C:\\Torvex was adopted, not replaced";
    EXPECT_FALSE(EveryoneMayChange(kTarget)) << "Everyone may change the new C:\\Torvex";
    std::vector<std::wstring> aside = MovedAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(Snapshot(aside[0]) == before) << "the old folder changed";
    EXPECT_TRUE(EveryoneMayChange(aside[0])) << "the old folder was given other rights";
    EXPECT_EQ(ReadFile(kLinkedElsewhere), "another program's file");
    EXPECT_EQ(Rights(kLinkedElsewhere), elsewhereRights) << "the file elsewhere was given other rights";
    EXPECT_EQ(NewFolders().size(), 0u);
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    EXPECT_NE(r.reports[0].find(aside[0] + L"\n"), std::wstring::npos) << "the user is not told where it lies";
    EXPECT_NE(r.reports[0].find(L"Sie können es behalten oder löschen"), std::wstring::npos);
    // The handle from before is on the old folder, wherever it lies now.
    EXPECT_EQ(Identity(held), Identity(aside[0]));
    CloseHandle(held);
}

// A run that fails (a source file held open without sharing), cancelled, and
// a folder that cannot be moved aside (held open without sharing deletion):
// C:\Torvex is the same folder, unchanged, and nothing is left beside it.
class AnyoneMayChangeFails : public AnyoneMayChange, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnyoneMayChangeFails, LeavesTheOldFolderAsItWas) {
    dist = NewDist(L"protect-fail");
    bool held = std::string(GetParam()) == "FolderHeld";
    HANDLE h = held ? CreateFileW(kTarget, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                    : CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Outcome r = RunFrom(dist);
    CloseHandle(h);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    EXPECT_NE(r.reports[0].find(held ? L"ließ sich aber nicht beiseitelegen" : L"nicht vollständig kopiert"),
              std::wstring::npos)
        << Utf8(r.reports[0]);
    EXPECT_NE(r.reports[0].find(L"Die installierten Dateien in C:\\Torvex sind unverändert."), std::wstring::npos);
    ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(ProtectedFolder, AnyoneMayChangeFails, ::testing::Values("CopyFailed", "FolderHeld"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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
