// Every state a crash can leave in C:\Torvex and beside it, with the
// installer run on it.
//
// explore.py records the file-system calls of an installation run, builds
// every state a kill or a power cut leaves, and writes them to the file that
// EXPLORE_STATES names; EXPLORE_SOURCE names the distribution folder with the
// new set. A state is the folders of C: that the runs make or move: C:\Torvex,
// a new folder beside it (Torvex.tvxXXXX.tmp), the old one moved aside
// ("Torvex (vorher ...)"), each with its files and, for the old folder that
// anyone could change, its Unix mode 0777 (which the run judges it by). Each
// case here goes through all the states and reports, per check, on how many
// of them it failed, with the first few named.
//
// The runs are done in this process (setup::InstallationRun, under the
// installers' real lock, on C:\Torvex of the prefix), a few also through
// Setup.exe as a person would. `--run FOLDER\` does one run and ends: what
// explore.py records; `--idle` waits until its input ends, which keeps the
// wine server up meanwhile.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Driver.h"
#include "InstallFixture.h"
#include "FolderTrust.h"
#include "Install.h"
#include "Journal.h"
#include "Report.h"

using namespace e2e;

int RunOnce(const wchar_t* sourceFolder);

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::wstring Wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

// What was installed before the run that crashed.
enum class Earlier {
    Nothing,
    InPlace,    // the old set, in a C:\Torvex the run takes as its own (its set replaced file by file)
    Exchanged,  // the old set, in a C:\Torvex that anyone could change (a new folder takes its place)
};

// A folder of C:\ in a state: C:\Torvex, a new one beside it, an old one moved aside.
struct Dir {
    std::wstring mode;  // a Unix mode kept in the state ("777"), or "-" (as a folder is made)
    std::map<std::wstring, std::string> files;
};

struct State {
    std::string workload, label;
    Earlier earlier = Earlier::Nothing;
    std::map<std::wstring, Dir> folders;  // by name in C:\ (all of them: none besides is in C:\)
    bool earlierSet() const { return earlier != Earlier::Nothing; }
    const Dir* At(const std::wstring& name) const {
        auto it = folders.find(name);
        return it == folders.end() ? nullptr : &it->second;
    }
    const Dir* Target() const { return At(L"Torvex"); }
};

struct Explored {
    std::string oldSet[4], newSet[4];
    std::vector<State> states;
    std::string error;
};

int IndexOf(const std::wstring& name) {
    for (int i = 0; i < 4; ++i)
        if (name == kFileNames[i]) return i;
    return -1;
}

// The settings file whose kept copy `name` is ("Torvex_Settings_vorher_
// 2027-01-03_09.05.dat", kept beside it by a reinstall), or -1.
int KeptIndexOf(const std::wstring& name) {
    for (int i = 2; i < 4; ++i) {
        std::wstring stem(kFileNames[i], wcslen(kFileNames[i]) - 4);
        std::wstring start = stem + L"_vorher_", end = L".dat";
        if (name.size() > start.size() + end.size() && name.compare(0, start.size(), start) == 0 &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            return i;
    }
    return -1;
}

Explored Load() {
    Explored x;
    std::wstring path = Env(L"EXPLORE_STATES");
    if (path.empty()) {
        x.error = "EXPLORE_STATES is not set: run the exploration through explore.py (ctest crash.explore)";
        return x;
    }
    std::istringstream in(ReadFile(path));
    std::wstring blobs;
    auto blob = [&](const std::string& hash) { return ReadFile(blobs + L"\\" + Wide(hash)); };
    std::string line;
    State* s = nullptr;
    Dir* dir = nullptr;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind, a, b;
        l >> kind;
        if (kind == "blobs") {
            std::getline(l >> std::ws, a);
            blobs = Wide(a);
        } else if (kind == "old" || kind == "new") {
            l >> a >> b;
            int i = IndexOf(Wide(a));
            if (i >= 0) (kind == "old" ? x.oldSet : x.newSet)[i] = blob(b);
        } else if (kind == "state") {
            x.states.emplace_back();
            s = &x.states.back();
            int earlier = 0;
            l >> s->workload >> earlier;
            std::getline(l >> std::ws, s->label);
            s->earlier = static_cast<Earlier>(earlier);
            dir = nullptr;
        } else if (kind == "folder" && s) {
            l >> a;
            std::getline(l >> std::ws, b);
            dir = &s->folders[Wide(b)];
            dir->mode = Wide(a);
        } else if (kind == "file" && dir) {
            l >> a >> b;
            dir->files[Wide(a)] = blob(b);
        }
    }
    if (x.states.empty()) x.error = "no state in " + Utf8(path);
    for (int i = 0; i < 4 && x.error.empty(); ++i)
        if (x.oldSet[i].empty() || x.newSet[i].empty()) x.error = "the sets are missing from " + Utf8(path);
    return x;
}

const Explored& States() {
    static const Explored x = Load();
    return x;
}

// The folders beside C:\Torvex: new ones ("Torvex.tvx0000.tmp") and old ones moved aside.
std::vector<std::wstring> Beside(const wchar_t* pattern) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}
std::vector<std::wstring> NewFolders() { return Beside(L"C:\\Torvex.tvx*"); }
std::vector<std::wstring> AsideFolders() { return Beside(L"C:\\Torvex (vorher *"); }

// Whether others may change the folder, as the run reads it ("" when it cannot be read).
std::string OpenToOthers(const std::wstring& path) {
    winlib::Folder f;
    setup::FolderFacts facts;
    if (f.Open(path.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY) != ERROR_SUCCESS || !setup::ReadFacts(f, facts))
        return "";
    return facts.othersMayChange ? "yes" : "no";
}

void LayOut(const State& s) {
    ClearTarget();
    ASSERT_FALSE(Exists(kTarget)) << "C:\\Torvex could not be removed";
    ASSERT_TRUE(NewFolders().empty() && AsideFolders().empty()) << "a folder beside C:\\Torvex could not be removed";
    for (const auto& d : s.folders) {
        std::wstring path = L"C:\\" + d.first;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        for (const auto& f : d.second.files) {
            ASSERT_TRUE(WriteFile(path + L"\\" + f.first, f.second));
            // A new settings copy carries the installer's mark in its last-write
            // time, set before it was flushed; the states hold contents only.
            int i = IndexOf(f.first);
            if (i >= 2 && f.second == States().newSet[i]) {
                ASSERT_TRUE(MarkInstalled(path + L"\\" + f.first));
            }
        }
        // The mode the run judges the old folder by: anyone may write it.
        if (d.second.mode != L"-") {
            ASSERT_TRUE(RunUnix(L"chmod " + d.second.mode + L" '" + UnixPath(path) + L"'"));
        }
        ASSERT_EQ(OpenToOthers(path), d.second.mode == L"777" ? "yes" : "no") << Utf8(path);
    }
}

// A kept copy that a power cut caught before it was flushed: shorter than
// the user's file or zeros where its data was lost. Its name was made before
// anything of the set changed, so the user's file is still in place then.
bool CutByAPowerCut(const std::string& kept, const std::string& whole) {
    if (kept.size() > whole.size()) return false;
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] != whole[i] && kept[i] != 0) return false;
    return kept != whole;
}

// Whether the user's changed copy of settings file `i` (the old set's) is in
// `folder`, whole: at its name or kept beside it.
bool UsersSettingsThere(int i, const std::wstring& folder = kTarget) {
    const Explored& x = States();
    if (ReadFile(folder + L"\\" + kFileNames[i]) == x.oldSet[i]) return true;
    for (const auto& e : Listing(folder))
        if (KeptIndexOf(e.first) == i && ReadFile(folder + L"\\" + e.first) == x.oldSet[i]) return true;
    return false;
}

// What C:\Torvex holds: no file of the set, the whole old set or the whole new
// set and nothing else (the user's settings kept beside it aside), or
// something else (described in `why`).
enum class Holds { Nothing, OldSet, NewSet, Other };

Holds WhatItHolds(std::string& why, const std::wstring& folder = kTarget) {
    const Explored& x = States();
    if (!Exists(folder)) return Holds::Nothing;
    auto listing = Listing(folder);
    if (listing.empty()) return Holds::Nothing;
    int old = 0, fresh = 0;
    for (const auto& e : listing) {
        int i = IndexOf(e.first);
        int kept = KeptIndexOf(e.first);
        if (i < 0 && kept >= 0) {
            // The user's changed settings kept beside the set: theirs, not left over.
            std::string now = ReadFile(folder + L"\\" + e.first);
            if (now != x.oldSet[kept] && !CutByAPowerCut(now, x.oldSet[kept]))
                why += " " + Utf8(e.first) + " is a kept copy that does not hold the user's settings;";
            continue;
        }
        if (i < 0) {
            why += " " + Utf8(e.first) + " is left;";
            continue;
        }
        std::string now = ReadFile(folder + L"\\" + e.first);
        if (now == x.oldSet[i]) ++old;
        else if (now == x.newSet[i]) ++fresh;
        else why += " " + Utf8(e.first) + " holds neither copy whole;";
    }
    if (why.empty() && old == 4) return Holds::OldSet;
    if (why.empty() && fresh == 4) return Holds::NewSet;
    if (why.empty()) why = " " + std::to_string(old) + " old and " + std::to_string(fresh) + " new copies";
    return Holds::Other;
}

const char* Describe(Holds h) {
    switch (h) {
    case Holds::Nothing: return "no file of the set";
    case Holds::OldSet: return "the old set";
    case Holds::NewSet: return "the new set";
    default: return "something else";
    }
}

// The four names and what they hold ("" when missing).
std::vector<std::string> SetNow() {
    std::vector<std::string> out;
    for (const wchar_t* f : kFileNames) out.push_back(ReadFile(Target(f)));
    return out;
}

// Each check, with the states it failed on; reported together at the end.
class Tally {
public:
    // A state counts once per check, with the detail of its first failure.
    void Fail(const std::string& check, const State& s, const std::string& detail) {
        auto& v = failed_[check];
        const State*& last = last_[check];
        if (last == &s) return;
        last = &s;
        v.push_back("[" + s.workload + "] " + s.label + (detail.empty() ? "" : ":" + detail));
    }
    void Report(size_t states) {
        std::printf("%u states\n", static_cast<unsigned>(states));
        for (const auto& c : failed_) {
            std::ostringstream o;
            o << c.first << ": failed on " << c.second.size() << " of " << states << " states, e.g.";
            for (size_t i = 0; i < c.second.size() && i < 3; ++i) o << "\n    " << c.second[i];
            ADD_FAILURE() << o.str();
        }
    }

private:
    std::map<std::string, std::vector<std::string>> failed_;
    std::map<std::string, const State*> last_;
};

const wchar_t kNoTool[] = L"C:\\TorvexExploreNoTool\\none.exe";

// One try of the installation run in this process; the text of its report.
struct Tried {
    std::wstring report;
    bool failed = false;  // a failure besides the tool (which is none here)
    bool copyFailed = false;
    std::wstring movedAside;  // where the run says the old folder now lies
};

Tried Try(bool holdASource) {
    std::wstring source = Env(L"EXPLORE_SOURCE");
    // A program that holds a source file open without sharing: its copy fails.
    HANDLE held = holdASource ? CreateFileW(Source(source.substr(0, source.size() - 1), kFileNames[3]).c_str(),
                                            GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE;
    setup::InstallationRun run;
    setup::Failures failures;
    run.Try(source.c_str(), kNoTool, failures);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    Tried t;
    t.report = setup::FailureReport(failures, run.Files(), run.Recovery()).c_str();
    t.movedAside = run.MovedAside().c_str();
    for (size_t i = 0; i < failures.Count(); ++i) {
        t.failed |= failures[i].problem != setup::Problem::ToolNotStarted;
        t.copyFailed |= failures[i].problem == setup::Problem::CopyFailed;
    }
    return t;
}

bool Says(const std::wstring& text, const wchar_t* what) { return text.find(what) != std::wstring::npos; }
bool SameName(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The old set of a reinstall was laid out by the test, not by the installer:
// its settings count as changed by their user. Whatever a crash and the runs
// after it did, they are in C:\Torvex whole, at their names or kept beside them.
void CheckSettingsKept(Tally& tally, const State& s, const std::string& run) {
    if (s.earlier != Earlier::InPlace) return;
    for (int i = 2; i < 4; ++i)
        if (!UsersSettingsThere(i))
            tally.Fail(run + "the user's changed settings are lost", s, " " + Utf8(kFileNames[i]));
}

// Beside C:\Torvex after a run: no new folder left; at most one folder moved
// aside, holding the old set byte for byte and nothing else, with its rights
// as they were (anyone may change it). Where the old set was in a folder that
// anyone could change, that folder is kept: at C:\Torvex or moved aside.
void CheckBeside(Tally& tally, const State& s, const std::string& run) {
    for (const std::wstring& n : NewFolders()) tally.Fail(run + "a new folder is left", s, " C:\\" + Utf8(n));
    std::vector<std::wstring> aside = AsideFolders();
    if (aside.size() > 1) tally.Fail(run + "more than one folder moved aside", s, "");
    bool oldKept = false;
    for (const std::wstring& n : aside) {
        std::string why;
        std::wstring path = L"C:\\" + n;
        if (WhatItHolds(why, path) != Holds::OldSet)
            tally.Fail(run + "a folder moved aside does not hold the old set alone, byte for byte", s, why);
        else if (OpenToOthers(path) != "yes")
            tally.Fail(run + "the folder moved aside was given other rights", s, " " + Utf8(n));
        else
            oldKept = true;
    }
    if (s.earlier != Earlier::Exchanged) {
        if (!aside.empty()) tally.Fail(run + "a folder was moved aside that anyone could not change", s, "");
        return;
    }
    std::string why;
    if (WhatItHolds(why) == Holds::OldSet) {
        if (!aside.empty()) tally.Fail(run + "the old set is at C:\\Torvex and moved aside as well", s, "");
        if (OpenToOthers(kTarget) != "yes") tally.Fail(run + "the old folder at C:\\Torvex was given other rights", s, "");
        oldKept = true;
    }
    if (!oldKept) tally.Fail(run + "the old folder is lost (neither at C:\\Torvex nor moved aside, whole)", s, "");
}

// After a run that failed and was cancelled: one whole set, the earlier one
// or the new one (on a first installation none or the new one), nothing
// else; and the report says what is true of it.
void CheckAfterAFailedRun(Tally& tally, const State& s, const std::wstring& report,
                          const std::vector<std::string>& before, const char* how) {
    std::string why;
    Holds h = WhatItHolds(why);
    Holds earlier = s.earlierSet() ? Holds::OldSet : Holds::Nothing;
    std::string run = std::string("a failing run ") + how + ": ";
    if (h != earlier && h != Holds::NewSet) tally.Fail(run + "not exactly one whole set left", s, why);
    std::string shown = " it leaves " + std::string(Describe(h)) + ";";
    if (Says(report, L"unverändert") && SetNow() != before)
        tally.Fail(run + "the report says \"unverändert\" but the set was changed", s, shown);
    if (Says(report, L"enthält wieder die Dateien, die vor ihr installiert waren") && h != earlier)
        tally.Fail(run + "the report claims the earlier set is back", s, shown);
    if ((Says(report, L"enthält ihre Dateien vollständig") || Says(report, L"Dateien sind vollständig installiert")) &&
        h != Holds::NewSet)
        tally.Fail(run + "the report claims a complete set", s, shown);
    if (Says(report, L"noch nicht wieder vollständig"))
        tally.Fail(run + "the report says the recovery could not finish (nothing held it)", s, "");
    CheckSettingsKept(tally, s, run);
    CheckBeside(tally, s, run);
}

// What a run says of the old folder's new place is true: it lies there,
// holding the old set; and a folder it moved aside it names. `before`: the
// folders moved aside before the run.
void CheckTold(Tally& tally, const State& s, const std::wstring& told, const std::vector<std::wstring>& before,
               const std::string& run) {
    std::string why;
    if (!told.empty() && WhatItHolds(why, told) != Holds::OldSet)
        tally.Fail(run + "it names a folder moved aside that does not hold the old set", s, " " + Utf8(told) + why);
    for (const std::wstring& n : AsideFolders())
        if (std::find(before.begin(), before.end(), n) == before.end() && !SameName(told, L"C:\\" + n))
            tally.Fail(run + "it moved the old folder aside without saying where", s, " " + Utf8(n));
}

void CheckAGoodRun(Tally& tally, const State& s, bool failed, const char* how) {
    std::string why;
    Holds h = WhatItHolds(why);
    std::string run = std::string("a good run ") + how + ": ";
    if (failed) tally.Fail(run + "it reported a failure", s, "");
    if (h != Holds::NewSet) tally.Fail(run + "not the new set whole and nothing else", s, why);
    CheckSettingsKept(tally, s, run);
    CheckBeside(tally, s, run);
}

class Explore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(States().error, ""); }
    void TearDown() override { ClearTarget(); }
};

// Before any recovery: in a state a crash leaves of a reinstall, every name
// of the set holds its old copy or its new one, whole (what was flushed is
// there after a power cut).
TEST_F(Explore, NoNameOfTheSetIsLostOrDamagedByACrash) {
    Tally tally;
    size_t n = 0;
    for (const State& s : States().states) {
        if (s.earlier != Earlier::InPlace) continue;
        ++n;
        const Dir* target = s.Target();
        if (s.folders.size() != 1) tally.Fail("a crash leaves a folder beside C:\\Torvex", s, "");
        for (int i = 0; i < 4; ++i) {
            auto it = target ? target->files.find(kFileNames[i]) : std::map<std::wstring, std::string>::const_iterator();
            if (!target || it == target->files.end())
                tally.Fail("a crash leaves a name of the set missing", s, " " + Utf8(kFileNames[i]));
            else if (it->second != States().oldSet[i] && it->second != States().newSet[i])
                tally.Fail("a crash leaves a name holding neither copy whole", s, " " + Utf8(kFileNames[i]));
        }
        // The user's changed settings: at their names, or kept beside them whole.
        for (int i = 2; i < 4 && target; ++i) {
            bool there = target->files.count(kFileNames[i]) && target->files.at(kFileNames[i]) == States().oldSet[i];
            for (const auto& f : target->files)
                there = there || (KeptIndexOf(f.first) == i && f.second == States().oldSet[i]);
            if (!there) tally.Fail("a crash loses the user's changed settings", s, " " + Utf8(kFileNames[i]));
        }
    }
    tally.Report(n);
}

// What a folder of a state holds: the old set alone (and the mode it was
// given: anyone may change it), the new set whole (with no other name but
// the exchange journal), or something else.
Holds InState(const Dir& d) {
    int old = 0, fresh = 0;
    for (int i = 0; i < 4; ++i) {
        auto it = d.files.find(kFileNames[i]);
        if (it == d.files.end()) continue;
        old += it->second == States().oldSet[i];
        fresh += it->second == States().newSet[i];
    }
    if (old == 4 && d.files.size() == 4 && d.mode == L"777") return Holds::OldSet;
    size_t journal = d.files.count(setup::kExchangeJournal.name);
    if (fresh == 4 && d.files.size() == 4 + journal) return Holds::NewSet;
    return Holds::Other;
}

bool ExchangeCommitted(const Dir& d) {
    auto it = d.files.find(setup::kExchangeJournal.name);
    if (it == d.files.end()) return false;
    std::wstring text(it->second.size() / 2, L'\0');
    if (!text.empty()) std::memcpy(&text[0], it->second.data(), text.size() * 2);
    return setup::ParseJournal(text.c_str(), text.size(), setup::kExchangeJournal).committed;
}

// Before any recovery, where a C:\Torvex that anyone could change is
// replaced: the old folder is untouched, at C:\Torvex or moved aside (only
// there); C:\Torvex holds it or the new set whole; no C:\Torvex only while a
// new folder holds the whole set and its journal says so (the next run puts
// it in place).
TEST_F(Explore, TheOldFolderStaysWholeAndCTorvexHoldsOneWholeSet) {
    Tally tally;
    size_t n = 0;
    for (const State& s : States().states) {
        if (s.earlier != Earlier::Exchanged) continue;
        ++n;
        int old = 0;
        bool placeable = false;
        for (const auto& d : s.folders) {
            bool target = d.first == L"Torvex", aside = d.first.compare(0, 15, L"Torvex (vorher ") == 0;
            Holds h = InState(d.second);
            old += h == Holds::OldSet;
            if (aside && h != Holds::OldSet)
                tally.Fail("a crash leaves a folder moved aside without the old set alone", s, " " + Utf8(d.first));
            if (!target && !aside && h == Holds::NewSet && ExchangeCommitted(d.second)) placeable = true;
            if (target && h == Holds::Other)
                tally.Fail("a crash leaves C:\\Torvex holding neither set whole", s, "");
        }
        if (old != 1) tally.Fail("a crash leaves the old folder lost or changed", s, "");
        if (!s.Target() && !placeable)
            tally.Fail("a crash leaves no C:\\Torvex and no new folder whole and committed to take its place", s, "");
    }
    tally.Report(n);
}

// The next run fails (a source held open) and is cancelled; the one after it
// installs the new set.
TEST_F(Explore, AFailingRunLeavesOneWholeSetAndTellsTheTruthThenAGoodRunInstalls) {
    Tally tally;
    for (const State& s : States().states) {
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        std::vector<std::string> before = SetNow();
        std::vector<std::wstring> aside = AsideFolders();
        Tried failing = Try(true);
        if (!failing.copyFailed && !Says(failing.report, L"noch nicht wieder vollständig"))
            tally.Fail("a failing run: the held source was not reported", s, "");
        CheckAfterAFailedRun(tally, s, failing.report, before, "(in the process)");
        CheckTold(tally, s, failing.movedAside, aside, "a failing run (in the process): ");
        aside = AsideFolders();
        Tried good = Try(false);
        CheckAGoodRun(tally, s, good.failed, "after it (in the process)");
        CheckTold(tally, s, good.movedAside, aside, "a good run after it (in the process): ");
    }
    tally.Report(States().states.size());
}

// A good run straight on the state a crash left: the recovery and the
// installation in one try.
TEST_F(Explore, AGoodRunOnTheStateACrashLeftInstallsTheNewSet) {
    Tally tally;
    for (const State& s : States().states) {
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        std::vector<std::wstring> aside = AsideFolders();
        Tried good = Try(false);
        CheckAGoodRun(tally, s, good.failed, "(in the process)");
        CheckTold(tally, s, good.movedAside, aside, "a good run (in the process): ");
    }
    tally.Report(States().states.size());
}

// What Setup.exe showed after the announcement: failure reports, and the
// notice of where the old folder now lies (its path on a line of its own).
struct Shown {
    std::vector<std::wstring> reports;
    std::wstring movedAside;
    std::vector<std::wstring> kept;  // the user's settings kept, as the notice names them
};

Shown Split(const Outcome& o) {
    Shown out;
    const wchar_t kNotice[] = L"C:\\Torvex war nicht geschützt";
    const wchar_t kWhere[] = L"liegt unverändert unter:\n";
    const wchar_t kKept[] = L"Die Einstellungen in C:\\Torvex waren seit ihrer Installation geändert worden";
    for (const std::wstring& r : o.reports) {
        if (r.compare(0, wcslen(kKept), kKept) == 0) {
            for (size_t at = 0; (at = r.find(L"\nC:\\Torvex\\", at)) != std::wstring::npos; ++at)
                out.kept.push_back(r.substr(at + 1, r.find(L'\n', at + 1) - at - 1));
            continue;
        }
        size_t at = r.find(kWhere);
        if (r.compare(0, wcslen(kNotice), kNotice) != 0 || at == std::wstring::npos) {
            out.reports.push_back(r);
            continue;
        }
        at += wcslen(kWhere);
        out.movedAside = r.substr(at, r.find(L'\n', at) - at);
        while (!out.movedAside.empty() && out.movedAside.back() == L'\r') out.movedAside.pop_back();
    }
    return out;
}

size_t Files(const State& s) {
    size_t n = 0;
    for (const auto& d : s.folders) n += d.second.files.size() + 1;
    return n;
}

// A few states also through Setup.exe as a person runs it: for each
// workload, the state with the most files left (the journal among them).
TEST_F(Explore, ThroughSetupExeOnAFewStates) {
    static const Explored* x = &States();
    std::wstring dist = MakeDist(L"explore", {}, [](const wchar_t* f) { return x->newSet[IndexOf(f)]; });
    std::map<std::string, const State*> pick;
    for (const State& s : States().states) {
        const State*& p = pick[s.workload];
        if (!p || Files(s) > Files(*p)) p = &s;
    }
    Tally tally;
    for (const auto& w : pick) {
        const State& s = *w.second;
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        std::vector<std::string> before = SetNow();
        std::vector<std::wstring> aside = AsideFolders();
        HANDLE held = CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        Outcome failing = RunFrom(dist);
        CloseHandle(held);
        Shown f = Split(failing);
        if (failing.exitCode != 1 || f.reports.empty())
            tally.Fail("Setup.exe, a failing run: not one report and exit code 1", s, " " + Utf8(Describe(failing)));
        CheckAfterAFailedRun(tally, s, f.reports.empty() ? L"" : f.reports.back(), before,
                             "(Setup.exe, \"Abbrechen\")");
        CheckTold(tally, s, f.movedAside, aside, "a failing run (Setup.exe): ");
        aside = AsideFolders();
        Outcome good = RunFrom(dist);
        Shown g = Split(good);
        CheckAGoodRun(tally, s, good.exitCode != 0 || !g.reports.empty(), "after it (Setup.exe)");
        for (const std::wstring& k : g.kept) {
            int i = KeptIndexOf(k.substr(wcslen(kTarget) + 1));
            if (i < 0 || ReadFile(k) != States().oldSet[i])
                tally.Fail("a good run (Setup.exe): the notice names a kept copy that is not the user's", s,
                           " " + Utf8(k));
        }
        CheckTold(tally, s, g.movedAside, aside, "a good run after it (Setup.exe): ");
    }
    tally.Report(pick.size());
}

}  // namespace

int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargc == 3 && wcscmp(wargv[1], L"--run") == 0) return RunOnce(wargv[2]);
    if (wargc == 2 && wcscmp(wargv[1], L"--idle") == 0) {  // keeps the wine server up until stdin ends
        char c;
        while (std::fread(&c, 1, 1, stdin) == 1) {
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
