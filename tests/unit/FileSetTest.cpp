// The set of files as one unit, against real files on drive C: with the
// faults made real: a file held open, a write-protected one, a folder where a
// file belongs, a source that cannot be read. Afterwards the folder holds
// either the whole new set or exactly the old one, and nothing else.
#include "FileSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"

using namespace setup;
using namespace testfiles;

namespace {

const std::wstring kRoot = L"C:\\FileSetTest";
const std::wstring kSource = kRoot + L"\\source";
const std::wstring kTarget = kRoot + L"\\target";
// The set's own names: a journal names no others.
const wchar_t* const kNames[4] = {L"Torvex.exe", L"MCP2221DLL-UM_x86.dll", L"Torvex_Settings.dat", L"Kudor_Settings.dat"};

// The folder held open, as the installer holds C:\Torvex.
struct Held {
    winlib::Folder folder;
    explicit Held(const std::wstring& path) {
        folder.Open(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE);
    }
};

// A missing file reads as "<missing>", never as an empty one.
std::string Read(const std::wstring& path) { return Exists(path) ? ReadFile(path) : "<missing>"; }
void Write(const std::wstring& path, const std::string& content) {
    ASSERT_TRUE(WriteFile(path, content)) << "could not write " << path;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
std::string OldContent(int i) { return "old " + Narrow(kNames[i]); }
std::string NewContent(int i) { return "new " + Narrow(kNames[i]) + std::string(100000 + i, static_cast<char>('a' + i)); }
std::wstring Src(int i) { return kSource + L"\\" + kNames[i]; }
std::wstring Dst(int i) { return kTarget + L"\\" + kNames[i]; }

struct Case {
    const char* name;
    bool oldSet;  // the target holds the old copies before the run
    // Makes the fault real; returns a handle to close after the run, or null.
    std::function<HANDLE()> arrange;
    SetProblem problem;  // None: the set is expected to be installed
    size_t file;         // the file that fails
    std::vector<std::wstring> extra;  // entries of the target besides the set
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceSetOnDisk : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        RemoveTree(kRoot);
        CreateDirectoryW(kRoot.c_str(), nullptr);
        CreateDirectoryW(kSource.c_str(), nullptr);
        CreateDirectoryW(kTarget.c_str(), nullptr);
        for (int i = 0; i < 4; ++i) {
            Write(Src(i), NewContent(i));
            if (GetParam().oldSet) Write(Dst(i), OldContent(i));
        }
    }
    void TearDown() override { RemoveTree(kRoot); }
};

TEST_P(ReplaceSetOnDisk, LeavesTheWholeNewSetOrExactlyTheOldOne) {
    const Case& c = GetParam();
    HANDLE held = c.arrange ? c.arrange() : nullptr;
    SetFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {Src(i).c_str(), Dst(i).c_str()};

    Held target(kTarget);
    ASSERT_TRUE(target.folder.IsOpen());
    SetResult r = ReplaceSet(target.folder, files, 4);
    if (held && held != INVALID_HANDLE_VALUE) CloseHandle(held);

    EXPECT_FALSE(r.leftovers.Any());
    std::vector<std::wstring> expected = c.extra;
    if (c.problem == SetProblem::None) {
        EXPECT_TRUE(r.complete) << "problem " << static_cast<int>(r.problem) << " with file " << r.file << ", error "
                                << r.error;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Read(Dst(i)) == NewContent(i)) << Narrow(kNames[i]) << " is not the new copy";
            EXPECT_EQ(GetFileAttributesW(Dst(i).c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "installed read-only";
            expected.push_back(kNames[i]);
        }
    } else {
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem));
        EXPECT_EQ(r.file, c.file);
        EXPECT_NE(r.error, static_cast<DWORD>(ERROR_SUCCESS));
        for (int i = 0; i < 4; ++i) {
            if (!c.oldSet) continue;
            EXPECT_EQ(Read(Dst(i)), OldContent(i)) << Narrow(kNames[i]) << " is not the old copy";
            expected.push_back(kNames[i]);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(kTarget), expected) << "the target holds other entries than expected";
}

HANDLE HoldAsARunningProgram(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

const Case kCases[] = {
    {"Reinstall", true, nullptr, SetProblem::None, 0, {}},
    {"FirstInstallation", false, nullptr, SetProblem::None, 0, {}},
    {"ReadOnlySources", true,
     [] {
         for (int i = 0; i < 4; ++i) SetFileAttributesW(Src(i).c_str(), FILE_ATTRIBUTE_READONLY);
         return HANDLE(nullptr);
     },
     SetProblem::None, 0, {}},
    // The last file fails after three are in place: all three go back.
    {"LastOldCopyHeldOpen", true, [] { return HoldAsARunningProgram(Dst(3)); }, SetProblem::InUse, 3, {}},
    {"FirstOldCopyHeldOpen", true, [] { return HoldAsARunningProgram(Dst(0)); }, SetProblem::InUse, 0, {}},
    {"WriteProtectedOldCopy", true,
     [] {
         SetFileAttributesW(Dst(2).c_str(), FILE_ATTRIBUTE_READONLY);
         return HANDLE(nullptr);
     },
     SetProblem::WriteProtected, 2, {}},
    // A first installation that fails leaves no file of the set.
    {"FolderInPlaceOfTheLastFile", false,
     [] {
         CreateDirectoryW(Dst(3).c_str(), nullptr);
         return HANDLE(nullptr);
     },
     SetProblem::FolderInTheWay, 3, {L"Kudor_Settings.dat\\"}},
    {"SourceCannotBeRead", true,
     [] { return CreateFileW(Src(2).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
     SetProblem::CopyFailed, 2, {}},
    {"SourceCannotBeReadOnAFirstInstallation", false,
     [] { return CreateFileW(Src(3).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
     SetProblem::CopyFailed, 3, {}},
};

INSTANTIATE_TEST_SUITE_P(FileSet, ReplaceSetOnDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same set with the run's control: the bytes copied are counted up to
// the whole, told to a window as they go; a stop asked for before the
// commit undoes the run.
class ControlledSet : public ReplaceSetOnDisk {};

TEST_P(ControlledSet, CountsEveryByteCopiedUpToTheWhole) {
    HWND window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const UINT kProgress = WM_APP + 7;
    SetFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {Src(i).c_str(), Dst(i).c_str()};
    Held target(kTarget);
    RunControl control(window, kProgress);
    SetResult r = ReplaceSet(target.folder, files, 4, &control);
    EXPECT_TRUE(r.complete);
    std::vector<WPARAM> told;
    MSG msg;
    while (PeekMessageW(&msg, window, kProgress, kProgress, PM_REMOVE)) told.push_back(msg.wParam);
    DestroyWindow(window);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), 0u);
    EXPECT_EQ(told.back(), RunControl::kScale) << "not every byte was counted";
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << "the count went back";
}

TEST_P(ControlledSet, AskedToStopLeavesTheFolderAsItWas) {
    SetFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {Src(i).c_str(), Dst(i).c_str()};
    Held target(kTarget);
    RunControl control;
    control.Stop();
    SetResult r = ReplaceSet(target.folder, files, 4, &control);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(SetProblem::Stopped));
    EXPECT_FALSE(r.leftovers.Any());
    std::vector<std::wstring> expected;
    for (int i = 0; i < 4 && GetParam().oldSet; ++i) {
        EXPECT_EQ(Read(Dst(i)), OldContent(i));
        expected.push_back(kNames[i]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(kTarget), expected) << "a file of the stopped run is left";
}

INSTANTIATE_TEST_SUITE_P(FileSet, ControlledSet, ::testing::Values(kCases[0], kCases[1]),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A check whose verdict is made after the copy's end, as the release's is:
// it notes what the set's names hold when the run asks for it.
struct LateCheck final : CopyCheck {
    bool differs = false;
    std::vector<std::string> seen;  // the set's names when the verdict was asked for
    DWORD Begin() override { return ERROR_SUCCESS; }
    DWORD Read(const void*, DWORD) override { return ERROR_SUCCESS; }
    DWORD End() override { return ERROR_SUCCESS; }
    DWORD Wait() override {
        for (int i = 0; i < 4; ++i) {
            std::string now = ::Read(Dst(i));
            seen.push_back(now == NewContent(i) ? "<the new copy>" : now);
        }
        return differs ? ERROR_INVALID_DATA : ERROR_SUCCESS;
    }
    bool Differs() const override { return differs; }
};

class CheckedSet : public ReplaceSetOnDisk {};

// A file whose verdict refuses it, with one copied after it: every verdict
// up to it is in while the set's names still hold what they held before,
// and the run is refused at that file with nothing switched.
TEST_P(CheckedSet, EveryVerdictIsInBeforeAnyNameIsSwitched) {
    LateCheck checks[4];
    checks[2].differs = true;
    SetFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {Src(i).c_str(), Dst(i).c_str(), nullptr, &checks[i]};
    Held target(kTarget);
    SetResult r = ReplaceSet(target.folder, files, 4);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(SetProblem::NotShipped));
    EXPECT_EQ(r.file, 2u);
    std::vector<std::string> before;
    for (int i = 0; i < 4; ++i) before.push_back(GetParam().oldSet ? OldContent(i) : "<missing>");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(checks[i].seen, before) << "the verdict on " << Narrow(kNames[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Read(Dst(i)), before[i]);
    std::vector<std::wstring> expected;
    for (int i = 0; i < 4 && GetParam().oldSet; ++i) expected.push_back(kNames[i]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(kTarget), expected);
}

INSTANTIATE_TEST_SUITE_P(FileSet, CheckedSet, ::testing::Values(kCases[0], kCases[1]),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// --- Recovery after a run that did not end ------------------------------------
//
// Each row is the folder and the journal as a crash at one moment of a run
// leaves them, and the folder the next run's recovery must leave. An old copy
// kept aside is a second name of the same file (a hard link), as the run
// makes it.

namespace recovery {

const std::wstring kFolder = kRoot + L"\\recover";

// One entry of the folder: a file with its content, or a second name of
// another entry (`linkOf`).
struct Entry {
    std::wstring name;
    std::string content;
    std::wstring linkOf;
};

struct Row {
    const char* name;
    std::vector<Entry> before;
    std::vector<std::wstring> journal;  // records; "~" before one: cut short by the crash
    std::vector<Entry> after;           // the journal is gone too
    bool undone;                        // what the recovery says: undone, else completed
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The names a run would have chosen: file i staged as S<i>, kept aside as A<i>.
std::wstring Staged(int i) { return L"tvx000" + std::to_wstring(i) + L".tmp"; }
std::wstring Aside(int i) { return L"tvx100" + std::to_wstring(i) + L".tmp"; }
std::string Old(int i) { return OldContent(i); }
std::string New(int i) { return NewContent(i); }
Entry Installed(int i, const std::string& content) { return {kNames[i], content, L""}; }
Entry StagedCopy(int i) { return {Staged(i), New(i), L""}; }
Entry KeptAside(int i) { return {Aside(i), Old(i), L""}; }
// The second name made, the replace not yet: both names are one file.
Entry LinkedAside(int i) { return {Aside(i), "", kNames[i]}; }

std::wstring F(int i, bool old) {
    JournalEntry e;
    e.installed = kNames[i];
    e.staged = Staged(i).c_str();
    if (old) e.aside = Aside(i).c_str();
    return FileRecord(i, e).c_str();
}
std::vector<std::wstring> Plan(bool old) {
    std::vector<std::wstring> records;
    for (int i = 0; i < 4; ++i) records.push_back(F(i, old));
    return records;
}
std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::wstring R(int i) { return ReplacingRecord(i).c_str(); }
std::wstring U(int i) { return UndoneRecord(i).c_str(); }
std::wstring C() { return CommitRecord().c_str(); }
std::wstring Cut(const std::wstring& record) { return L"~" + record; }

std::vector<Entry> OldSet() {
    std::vector<Entry> v;
    for (int i = 0; i < 4; ++i) v.push_back(Installed(i, Old(i)));
    return v;
}
std::vector<Entry> NewSet() {
    std::vector<Entry> v;
    for (int i = 0; i < 4; ++i) v.push_back(Installed(i, New(i)));
    return v;
}
std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Files 0 .. n-1 replaced (new copy in place, old one aside), the rest not yet.
std::vector<Entry> Replaced(int n, bool stagedRest = true) {
    std::vector<Entry> v;
    for (int i = 0; i < 4; ++i) {
        if (i < n) {
            v.push_back(Installed(i, New(i)));
            v.push_back(KeptAside(i));
        } else {
            v.push_back(Installed(i, Old(i)));
            if (stagedRest) v.push_back(StagedCopy(i));
        }
    }
    return v;
}
const Entry kUsersOwn = {L"tvx1234.tmp", "the user's own", L""};

const Row kRows[] = {
    {"WhileStaging",
     OldSet() + std::vector<Entry>{StagedCopy(0), StagedCopy(1), {Staged(2), "new One.d", L""}},
     Plan(true), OldSet(), true},
    {"WhileStagingTheFirstFile", OldSet() + std::vector<Entry>{{Staged(0), "", L""}}, Plan(true), OldSet(), true},
    {"BeforeTheFirstReplace", Replaced(0) + std::vector<Entry>{LinkedAside(0)}, Plan(true), OldSet(), true},
    {"AfterTheFirstReplace", Replaced(1), Plan(true), OldSet(), true},
    {"BeforeTheLastReplace", Replaced(3) + std::vector<Entry>{LinkedAside(3)}, Plan(true), OldSet(), true},
    {"AfterTheLastReplace", Replaced(4), Plan(true), OldSet(), true},
    {"WhileDropping", NewSet() + std::vector<Entry>{KeptAside(2), KeptAside(3)}, Plan(true) + std::vector<std::wstring>{C()},
     NewSet(), false},
    // Undone from the last file on: the last two are back already.
    {"WhileUndoing", Replaced(2, false), Plan(true), OldSet(), true},
    {"FirstInstallationWhileStaging", {StagedCopy(0), StagedCopy(1)}, Plan(false), {}, true},
    {"FirstInstallationAfterTheSecondFile",
     {Installed(0, New(0)), Installed(1, New(1)), StagedCopy(2), StagedCopy(3)},
     Plan(false) + std::vector<std::wstring>{R(0), R(1)}, {}, true},
    // The record of the third file was cut short: its rename never began.
    {"FirstInstallationRecordCutShort",
     {Installed(0, New(0)), Installed(1, New(1)), StagedCopy(2), StagedCopy(3)},
     Plan(false) + std::vector<std::wstring>{R(0), R(1), Cut(R(2))}, {}, true},
    // An undo removed the second file already; a file of that name that is
    // there now is not the run's.
    {"FirstInstallationWhileUndoing", {Installed(0, New(0)), Installed(1, "the user's own")},
     Plan(false) + std::vector<std::wstring>{R(0), R(1), U(1)}, {Installed(1, "the user's own")}, true},
    {"UsersOwnFileNamedLikeOurs", Replaced(1) + std::vector<Entry>{kUsersOwn}, Plan(true), OldSet() + std::vector<Entry>{kUsersOwn},
     true},
    // Only the first file's record is whole: the other names are not proved ours.
    {"PlanCutShort", OldSet() + std::vector<Entry>{{Staged(1), "not ours", L""}},
     std::vector<std::wstring>{F(0, true), Cut(F(1, true))}, OldSet() + std::vector<Entry>{{Staged(1), "not ours", L""}},
     true},
    // A name of the plan that was found taken is never touched.
    {"ForeignName", OldSet() + std::vector<Entry>{StagedCopy(0), {Staged(1), "not ours", L""}},
     Plan(true) + std::vector<std::wstring>{ForeignRecord(Staged(1).c_str()).c_str()},
     OldSet() + std::vector<Entry>{{Staged(1), "not ours", L""}}, true},
    {"JournalThatDoesNotParse", Replaced(1), {L"~garbage|#00000000\n"}, Replaced(1), true},
    // A record that names anything but the set's names and temporary names
    // ends what is read: nothing it names is touched.
    {"RecordNamingAnotherFile", OldSet() + std::vector<Entry>{{L"victim.txt", "the user's own", L""}},
     {FileRecord(0, {L"Torvex.exe", L"victim.txt", L""}).c_str(), F(1, true)},
     OldSet() + std::vector<Entry>{{L"victim.txt", "the user's own", L""}}, true},
    {"RecordNamingTheSetsFileWithATrailingDot", Replaced(1),
     {FileRecord(0, {L"Torvex.exe.", Staged(0).c_str(), Aside(0).c_str()}).c_str()}, Replaced(1), true},
};

class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveTree(kRoot);
        CreateDirectoryW(kRoot.c_str(), nullptr);
        CreateDirectoryW(kFolder.c_str(), nullptr);
    }
    void TearDown() override { RemoveTree(kRoot); }
};

class RecoverSetOnDisk : public InFolder, public ::testing::WithParamInterface<Row> {};

std::vector<std::pair<std::wstring, std::string>> Listing(const std::vector<Entry>& entries) {
    std::vector<std::pair<std::wstring, std::string>> v;
    for (const Entry& e : entries) {
        std::string content = e.content;
        for (const Entry& other : entries)
            if (!e.linkOf.empty() && other.name == e.linkOf) content = other.content;
        v.push_back({e.name, content});
    }
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::pair<std::wstring, std::string>> FolderListing(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, std::string>> v;
    for (const std::wstring& name : Entries(folder)) v.push_back({name, Read(folder + L"\\" + name)});
    return v;
}

// The recovery of a run in the folder, found protected (`trusted`) or not.
RecoveryResult Recover(bool trusted = true) {
    Held held(kFolder);
    return RecoverSet(held.folder, trusted);
}

void WriteJournal(const std::vector<std::wstring>& records) {
    std::wstring text = HeaderRecord().c_str();
    for (const std::wstring& r : records) {
        if (r[0] == L'~') {
            text += r.substr(1, r.size() / 2);  // half of it, as a crash leaves it
            break;
        }
        text += r;
    }
    Write(kFolder + L"\\" + kJournalName,
          std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

TEST_P(RecoverSetOnDisk, LeavesOneCompleteSetAndNothingOfTheRunsOwn) {
    const Row& row = GetParam();
    for (const Entry& e : row.before)
        if (e.linkOf.empty()) Write(kFolder + L"\\" + e.name, e.content);
    for (const Entry& e : row.before) {
        if (!e.linkOf.empty()) {
            ASSERT_TRUE(CreateHardLinkW((kFolder + L"\\" + e.name).c_str(), (kFolder + L"\\" + e.linkOf).c_str(), nullptr));
        }
    }
    WriteJournal(row.journal);

    RecoveryResult r = Recover();
    EXPECT_FALSE(r.leftovers.Any());
    EXPECT_EQ(r.forward, !row.undone);
    EXPECT_EQ(FolderListing(kFolder), Listing(row.after));

    // Nothing is left for a second recovery to do.
    RecoveryResult again = Recover();
    EXPECT_FALSE(again.found);
}

INSTANTIATE_TEST_SUITE_P(FileSet, RecoverSetOnDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A file held by a running program keeps the recovery from finishing: it says
// which file lies where, keeps its journal, and the next recovery finishes.
TEST(FileSetRecovery, AHeldFileIsReportedAndTheNextRecoveryFinishes) {
    RemoveTree(kRoot);
    CreateDirectoryW(kRoot.c_str(), nullptr);
    CreateDirectoryW(kFolder.c_str(), nullptr);
    for (const Entry& e : Replaced(2)) Write(kFolder + L"\\" + e.name, e.content);
    WriteJournal(Plan(true));
    std::wstring held = kFolder + L"\\" + kNames[1];
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    RecoveryResult r = Recover();
    ASSERT_EQ(r.leftovers.count, 1u);
    const Leftover& l = r.leftovers.items[0];
    EXPECT_EQ(static_cast<int>(l.kind), static_cast<int>(LeftoverKind::OldCopyNotPutBack));
    EXPECT_EQ(std::wstring(l.path.c_str()), held);
    EXPECT_EQ(std::wstring(l.under.c_str()), kFolder + L"\\" + Aside(1));
    EXPECT_EQ(Read(kFolder + L"\\" + kNames[0]), Old(0)) << "the other files are put back all the same";
    EXPECT_EQ(Read(kFolder + L"\\" + Aside(1)), Old(1));

    CloseHandle(h);
    RecoveryResult next = Recover();
    EXPECT_TRUE(next.found);
    EXPECT_FALSE(next.leftovers.Any());
    EXPECT_EQ(FolderListing(kFolder), Listing(OldSet()));
    RemoveTree(kRoot);
}

// Whatever lies at the journal's name and is not the run's own journal is
// never obeyed and never written through: it is removed by its name, and
// nothing it names, nor anything it is another name of, changes.
struct ForeignJournal {
    const char* name;
    bool trusted;  // the folder was protected when the run found it
    void (*arrange)();
};

void PrintTo(const ForeignJournal& c, std::ostream* os) { *os << c.name; }

const std::wstring kElsewhere = kRoot + L"\\elsewhere.txt";
const std::string kElsewhereContent = "a file outside the folder, of the user's or the system's";

const ForeignJournal kForeign[] = {
    // The run's own journal, word for word, in a folder anyone could change.
    {"JournalInAFolderThatWasNotProtected", false, [] { WriteJournal(Plan(true)); }},
    {"HardLinkToAFileElsewhere", true,
     [] {
         Write(kElsewhere, kElsewhereContent);
         CreateHardLinkW((kFolder + L"\\" + kJournalName).c_str(), kElsewhere.c_str(), nullptr);
     }},
    // A journal that is good but for having a second name elsewhere.
    {"JournalWithASecondName", true,
     [] {
         WriteJournal(Plan(true));
         CreateHardLinkW(kElsewhere.c_str(), (kFolder + L"\\" + kJournalName).c_str(), nullptr);
     }},
    {"ReadOnlyFileThatIsNoJournal", true,
     [] {
         Write(kFolder + L"\\" + kJournalName, "not a journal");
         SetFileAttributesW((kFolder + L"\\" + kJournalName).c_str(), FILE_ATTRIBUTE_READONLY);
     }},
};

class ForeignJournalOnDisk : public InFolder, public ::testing::WithParamInterface<ForeignJournal> {};

TEST_P(ForeignJournalOnDisk, IsRemovedAndNothingElseChanges) {
    const ForeignJournal& c = GetParam();
    for (const Entry& e : Replaced(1)) Write(kFolder + L"\\" + e.name, e.content);
    c.arrange();
    std::string elsewhere = Read(kElsewhere);

    RecoveryResult r = Recover(c.trusted);
    EXPECT_TRUE(r.notOurs);
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(r.leftovers.Any());
    EXPECT_EQ(FolderListing(kFolder), Listing(Replaced(1))) << "the folder is as it was, less the journal's name";
    EXPECT_EQ(Read(kElsewhere), elsewhere) << "the file elsewhere changed";
}

INSTANTIATE_TEST_SUITE_P(FileSet, ForeignJournalOnDisk, ::testing::ValuesIn(kForeign),
                         [](const ::testing::TestParamInfo<ForeignJournal>& info) { return std::string(info.param.name); });

}  // namespace recovery
