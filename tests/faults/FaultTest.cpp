// Every file operation of a run refused in turn, with the error a real PC
// gives there, and what the run leaves and says afterwards.
//
// faults.py records the file operations of a few workloads (scripts/ and
// tests/faults/faultfs.c: a library preloaded into the wine server and into
// this program counts them) and writes a plan to the file that FAULTS_PLAN
// names: the start state of each workload and the cases, each one operation
// of one workload refused once, a few times (a hold that passes), or for
// good. FAULTS_CONTROL names the library's control file; FAULTS_SOURCE the
// distribution folder with the new set. Each case here lays out its start
// state, runs the installation with its refusal, checks what C:\Torvex and the
// folders beside it hold and that the report tells the truth of it, then runs
// again without a refusal and checks that the new set is installed. Each check
// reports on how many cases it failed, with the first few named.
//
// `--try FOLDER\` does one run in this process and prints what it said: what
// faults.py records and prepares start states with.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Driver.h"
#include "FolderTrust.h"
#include "Install.h"
#include "Installed.h"
#include "Journal.h"
#include "Report.h"

using namespace e2e;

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

int IndexOf(const std::wstring& name) {
    for (int i = 0; i < 4; ++i)
        if (_wcsicmp(name.c_str(), kFileNames[i]) == 0) return i;
    return -1;
}

// A folder of C:\ in a start state: its Unix mode ("777": anyone may change
// it), or "-" (as the installer makes one), and its files.
struct Dir {
    std::wstring mode;
    std::map<std::wstring, std::string> files;
};

// What was installed before the run, as the run finds it.
enum class Earlier { Nothing, InPlace, Exchanged };

struct Start {
    Earlier earlier = Earlier::Nothing;
    std::map<std::wstring, Dir> folders;
};

enum class Variant { None, Once, Passing, ForGood };

struct Case {
    std::string workload, kind, label;
    Variant variant = Variant::Once;
    unsigned nth = 0, error = 0, times = 1;
    std::string part;  // only calls whose path holds this are counted ("-": all)
};

struct Plan {
    std::string oldSet[4], newSet[4];
    std::map<std::string, Start> starts;
    std::vector<Case> cases;
    std::vector<Case> throughSetup;  // also run through Setup.exe
    std::string error;
};

Plan Load() {
    Plan x;
    std::wstring path = Env(L"FAULTS_PLAN");
    if (path.empty()) {
        x.error = "FAULTS_PLAN is not set: run the exploration through faults.py (ctest fault.explore)";
        return x;
    }
    std::istringstream in(ReadFile(path));
    std::wstring blobs;
    auto blob = [&](const std::string& hash) { return ReadFile(blobs + L"\\" + Wide(hash)); };
    std::string line;
    Start* s = nullptr;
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
        } else if (kind == "start") {
            int earlier = 0;
            l >> a >> earlier;
            s = &x.starts[a];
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
        } else if (kind == "case" || kind == "setup") {
            Case c;
            std::string variant;
            l >> c.workload >> variant >> c.kind >> c.nth >> c.error >> c.times >> c.part;
            std::getline(l >> std::ws, c.label);
            c.variant = variant == "passing"   ? Variant::Passing
                        : variant == "forgood" ? Variant::ForGood
                        : variant == "none"    ? Variant::None
                                               : Variant::Once;
            (kind == "case" ? x.cases : x.throughSetup).push_back(c);
        }
    }
    if (x.cases.empty()) x.error = "no case in " + Utf8(path);
    for (const Case& c : x.cases)
        if (!x.starts.count(c.workload) && x.error.empty()) x.error = "no start state for " + c.workload;
    for (int i = 0; i < 4 && x.error.empty(); ++i)
        if (x.oldSet[i].empty() || x.newSet[i].empty()) x.error = "the sets are missing from " + Utf8(path);
    return x;
}

const Plan& ThePlan() {
    static const Plan x = Load();
    return x;
}

// ---- The library's control file ------------------------------------------------------

std::wstring ControlPath() { return Env(L"FAULTS_CONTROL"); }
std::wstring LogPath() { return ControlPath() + L".log"; }

// Sets what the library does from now on; its counts start again.
void Control(const std::string& what) {
    static unsigned gen = 0;
    WriteFile(ControlPath(), "g" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++gen) + " " + what +
                                 "\n");
}
void Off() { Control("off"); }

// Refuses as the case says; the refusals it gives are counted in the log.
void Refuse(const Case& c) {
    DeleteFileW(LogPath().c_str());
    if (c.variant == Variant::None) return Off();
    Control("fault " + Utf8(UnixPath(LogPath())) + " " + c.kind + " " + std::to_string(c.nth) + " " +
            std::to_string(c.error) + " " + std::to_string(c.times) + (c.part == "-" ? "" : " " + c.part));
}
unsigned Refusals() {
    std::istringstream in(ReadFile(LogPath()));
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) n += line.compare(0, 8, "refused ") == 0;
    return n;
}

// ---- The drive ----------------------------------------------------------------------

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

void LayOut(const Start& s) {
    Off();
    ClearTarget();
    ASSERT_FALSE(Exists(kTarget)) << "C:\\Torvex could not be removed";
    ASSERT_TRUE(NewFolders().empty() && AsideFolders().empty()) << "a folder beside C:\\Torvex could not be removed";
    for (const auto& d : s.folders) {
        std::wstring path = L"C:\\" + d.first;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        for (const auto& f : d.second.files) {
            ASSERT_TRUE(WriteFile(path + L"\\" + f.first, f.second));
            // The contents of a settings file, at its name or under a
            // temporary one, as an installation leaves them: with the mark.
            const Plan& x = ThePlan();
            for (int i = 2; i < 4; ++i)
                if (f.second == x.oldSet[i] || f.second == x.newSet[i]) {
                    ASSERT_TRUE(MarkInstalled(path + L"\\" + f.first));
                }
        }
        if (d.second.mode != L"-") {
            ASSERT_TRUE(RunUnix(L"chmod " + d.second.mode + L" '" + UnixPath(path) + L"'"));
        }
        ASSERT_EQ(OpenToOthers(path), d.second.mode == L"777" ? "yes" : "no") << Utf8(path);
    }
}

// What a folder holds of the set: none of it, the whole old set or the whole
// new set (other names aside, listed in `extra`), or something else (`why`).
enum class Holds { Nothing, OldSet, NewSet, Other };

Holds WhatItHolds(const std::wstring& folder, std::string& why, std::vector<std::wstring>* extra = nullptr) {
    const Plan& x = ThePlan();
    if (!Exists(folder)) return Holds::Nothing;
    int old = 0, fresh = 0, set = 0;
    for (const auto& e : Listing(folder)) {
        int i = IndexOf(e.first);
        if (i < 0) {
            if (extra) extra->push_back(folder + L"\\" + e.first);
            continue;
        }
        ++set;
        std::string now = ReadFile(folder + L"\\" + e.first);
        if (now == x.oldSet[i]) ++old;
        else if (now == x.newSet[i]) ++fresh;
        else why += " " + Utf8(e.first) + " holds neither copy whole;";
    }
    if (set == 0 && why.empty()) return Holds::Nothing;
    if (why.empty() && old == 4) return Holds::OldSet;
    if (why.empty() && fresh == 4) return Holds::NewSet;
    if (why.empty()) why = " " + std::to_string(old) + " old and " + std::to_string(fresh) + " new copies;";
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

// ---- One run ---------------------------------------------------------------------------

const wchar_t kNoTool[] = L"C:\\TorvexFaultsNoTool\\none.exe";

struct Tried {
    std::wstring report;      // the failure report, empty when there was no failure
    std::wstring notice;      // where the notice says the old folder lies; empty when it is not shown
    std::vector<setup::Problem> problems;
    bool failed() const { return !report.empty(); }
};

Tried Try() {
    setup::InstallationRun run;
    setup::Failures failures;
    run.Try(Env(L"FAULTS_SOURCE").c_str(), kNoTool, failures);
    Tried t;
    bool any = false;
    for (size_t i = 0; i < failures.Count(); ++i) {
        if (failures[i].problem == setup::Problem::ToolNotStarted) continue;
        any = true;
        t.problems.push_back(failures[i].problem);
    }
    any = any || failures.More();
    if (any) t.report = setup::FailureReport(failures, run.Files(), run.Recovery()).c_str();
    // The notice as Setup.exe shows it: after the report's "Abbrechen" too.
    t.notice = run.MovedAside().c_str();
    return t;
}

bool Says(const std::wstring& text, const std::wstring& what) {
    if (what.empty()) return false;
    std::wstring a = text, b = what;
    CharLowerBuffW(&a[0], static_cast<DWORD>(a.size()));
    CharLowerBuffW(&b[0], static_cast<DWORD>(b.size()));
    return a.find(b) != std::wstring::npos;
}

// ---- The checks ----------------------------------------------------------------------------

class Tally {
public:
    void Fail(const std::string& check, const Case& c, const std::string& detail) {
        auto& v = failed_[check];
        if (last_[check] == &c) return;
        last_[check] = &c;
        v.push_back(Name(c) + (detail.empty() ? "" : ":" + detail));
    }
    static std::string Name(const Case& c) {
        const char* v = c.variant == Variant::Passing   ? "passing"
                        : c.variant == Variant::ForGood ? "for good"
                        : c.variant == Variant::None    ? "never"
                                                        : "once";
        return "[" + c.workload + "] " + c.kind + " " + std::to_string(c.nth) + " refused " + v + " (errno " +
               std::to_string(c.error) + ", " + c.label + ")";
    }
    void Report(size_t cases) {
        std::printf("%u cases\n", static_cast<unsigned>(cases));
        for (const auto& c : failed_) {
            std::ostringstream o;
            o << c.first << ": failed on " << c.second.size() << " of " << cases << " cases, e.g.";
            size_t shown = Env(L"FAULTS_ALL").empty() ? 3 : c.second.size();  // FAULTS_ALL=1: every case
            for (size_t i = 0; i < c.second.size() && i < shown; ++i) o << "\n    " << c.second[i];
            ADD_FAILURE() << o.str();
        }
    }

private:
    std::map<std::string, std::vector<std::string>> failed_;
    std::map<std::string, const Case*> last_;
};

// The report calls C:\Torvex, or a folder beside it, a file: a line naming
// one of them after a text about a file.
bool CallsAFolderAFile(const std::wstring& report) {
    std::wistringstream in(report);
    std::wstring line, before;
    while (std::getline(in, line)) {
        bool folder = line == L"C:\\Torvex" || line.compare(0, 14, L"C:\\Torvex.tvx") == 0 ||
                      line.compare(0, 15, L"C:\\Torvex (vorh") == 0;
        if (folder && (before.compare(0, 14, L"Die installier") == 0 || before.compare(0, 9, L"Die Datei") == 0 ||
                       before.compare(0, 13, L"Die neu insta") == 0 || before.compare(0, 14, L"Eine vorläufig") == 0))
            return true;
        before = line;
    }
    return false;
}

// After a run with a refusal that did not pass: C:\Torvex holds one whole set,
// the earlier one or the new one (none only on a first installation, or while
// a new folder whose journal says it is whole waits beside it, which the
// report says); nothing but the installer's own names changed and each one
// left is named in the report; every message true.
void CheckAfterARefusal(Tally& tally, const Case& c, const Start& s, const Tried& t) {
    std::string why;
    std::vector<std::wstring> extra;
    Holds h = WhatItHolds(kTarget, why, &extra);
    Holds earlier = s.earlier == Earlier::Nothing ? Holds::Nothing : Holds::OldSet;
    std::vector<std::wstring> made = NewFolders(), aside = AsideFolders();
    std::string shown = " it leaves " + std::string(Describe(h)) + ";";
    bool waiting = false;  // a whole new folder waits for its last rename
    for (const std::wstring& n : made) {
        std::string w;
        std::wstring path = L"C:\\" + n;
        if (WhatItHolds(path, w) == Holds::NewSet) waiting = true;
        if (!Says(t.report, path)) tally.Fail("a new folder is left that the report does not name", c, " " + Utf8(n) + shown);
    }
    if (h == Holds::Other) tally.Fail("C:\\Torvex holds neither set whole", c, why);
    else if (h != earlier && h != Holds::NewSet && !(s.earlier == Earlier::Exchanged && h == Holds::Nothing && waiting))
        tally.Fail("C:\\Torvex holds no whole set", c, shown);
    if (s.earlier != Earlier::Nothing && !Exists(kTarget) && !waiting)
        tally.Fail("no C:\\Torvex, and no whole new folder to take its place", c, "");
    if (!Exists(kTarget) && !t.failed()) tally.Fail("no C:\\Torvex and no report", c, "");
    // What a run that did not end left there is not this run's doing.
    const Dir* before = s.folders.count(L"Torvex") ? &s.folders.at(L"Torvex") : nullptr;
    for (const std::wstring& e : extra) {
        // The journal stays for the next run where the report says what is left.
        bool journal = Says(e, L"\\TorvexSetup.journal") || Says(e, L"\\TorvexSetup.exchange");
        bool earlier = before && before->files.count(e.substr(wcslen(L"C:\\Torvex\\")));
        if (!Says(t.report, e) && !(journal && t.failed()) && !earlier)
            tally.Fail("a name is left in C:\\Torvex that the report does not name", c, " " + Utf8(e));
    }
    // The old folder: untouched, at C:\Torvex or moved aside, and never lost.
    if (aside.size() > 1) tally.Fail("more than one folder moved aside", c, "");
    for (const std::wstring& n : aside) {
        std::string w;
        std::wstring path = L"C:\\" + n;
        if (WhatItHolds(path, w) != Holds::OldSet) tally.Fail("a folder moved aside does not hold the old set", c, w);
        else if (OpenToOthers(path) != "yes") tally.Fail("the folder moved aside was given other rights", c, "");
        if (!Says(t.report, path) && !Says(t.notice, path) && !Says(t.report, L"ließ sich nicht lesen"))
            tally.Fail("the old folder was moved aside and neither the report nor the notice says where", c, "");
    }
    if (s.earlier == Earlier::Exchanged && aside.empty() && h != Holds::OldSet)
        tally.Fail("the old folder is lost (neither at C:\\Torvex nor moved aside)", c, shown);
    if (s.earlier != Earlier::Exchanged && !aside.empty()) tally.Fail("a protected folder was moved aside", c, "");
    // Exit code 0 only with the new set in place.
    if (!t.failed() && (h != Holds::NewSet || !extra.empty() || !made.empty()))
        tally.Fail("no failure reported, but the new set is not (alone) in place", c, shown);
    if (!t.failed()) return;
    // Every message true.
    const std::wstring& r = t.report;
    if (Says(r, L"unverändert") && h != earlier) tally.Fail("the report says \"unverändert\"", c, shown);
    if (Says(r, L"Es wurde nichts verändert") && (h != earlier || !aside.empty() || !made.empty()))
        tally.Fail("the report says nothing was changed", c, shown);
    if (Says(r, L"enthält wieder die Dateien, die vor ihr installiert waren") && h != earlier)
        tally.Fail("the report claims the earlier set is back", c, shown);
    if ((Says(r, L"enthält ihre Dateien vollständig") || Says(r, L"Dateien sind vollständig installiert")) &&
        h != Holds::NewSet)
        tally.Fail("the report claims a complete set", c, shown);
    if (CallsAFolderAFile(r)) tally.Fail("the report calls a folder a file", c, "");
    if (!t.notice.empty() && h != Holds::NewSet)
        tally.Fail("the notice says the files are installed in a new C:\\Torvex after a failure", c, shown);
    // (Where the journal that says so cannot be read, the run does not know it yet.)
    if (!Exists(kTarget) && !(aside.empty() || Says(r, L"C:\\" + aside[0]) || Says(r, L"ließ sich nicht lesen")))
        tally.Fail("no C:\\Torvex, and the report does not say where the old folder lies", c, "");
}

// After a run that should have installed: the new set alone at C:\Torvex, no
// new folder beside it, at most one folder moved aside (the old one, whole,
// its rights unchanged, named by the run that moved it).
void CheckInstalled(Tally& tally, const Case& c, const Start& s, const Tried& t, const std::vector<std::wstring>& named,
                    const std::string& run) {
    std::string why;
    std::vector<std::wstring> extra;
    Holds h = WhatItHolds(kTarget, why, &extra);
    if (t.failed()) tally.Fail(run + "it reported a failure", c, "");
    if (h != Holds::NewSet) tally.Fail(run + "not the new set", c, " it leaves " + std::string(Describe(h)) + ";" + why);
    for (const std::wstring& e : extra) tally.Fail(run + "a name is left in C:\\Torvex", c, " " + Utf8(e));
    for (const std::wstring& n : NewFolders()) tally.Fail(run + "a new folder is left", c, " " + Utf8(n));
    std::vector<std::wstring> aside = AsideFolders();
    if (aside.size() > 1) tally.Fail(run + "more than one folder moved aside", c, "");
    if (s.earlier == Earlier::Exchanged && aside.size() != 1) tally.Fail(run + "the old folder is lost", c, "");
    if (s.earlier != Earlier::Exchanged && !aside.empty()) tally.Fail(run + "a protected folder was moved aside", c, "");
    for (const std::wstring& n : aside) {
        std::string w;
        std::wstring path = L"C:\\" + n;
        if (WhatItHolds(path, w) != Holds::OldSet) tally.Fail(run + "the folder moved aside does not hold the old set", c, w);
        if (OpenToOthers(path) != "yes") tally.Fail(run + "the folder moved aside was given other rights", c, "");
        bool told = Says(t.notice, path);
        for (const std::wstring& earlier : named) told = told || Says(earlier, path);
        if (!told) tally.Fail(run + "the old folder was moved aside and no run said where", c, " " + Utf8(n));
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ThePlan().error, ""); }
    void TearDown() override {
        Off();
        ClearTarget();
    }
};

// Each operation refused once, or for good: what it leaves, what it says,
// and the next run without a refusal installs the new set. A refusal that
// passes (a few times, then allowed) is waited out in the same run.
TEST_F(Faults, EachRefusalLeavesOneWholeSetTellsTheTruthAndTheNextRunInstalls) {
    Tally tally;
    size_t n = 0;
    for (const Case& c : ThePlan().cases) {
        const Start& s = ThePlan().starts.at(c.workload);
        ++n;
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        Refuse(c);
        Tried refused = Try();
        Off();
        if (Refusals() == 0 && c.variant != Variant::None)
            tally.Fail("the refusal never came (the run is not the one recorded)", c, "");
        if (c.variant == Variant::Passing || c.variant == Variant::None) {
            CheckInstalled(tally, c, s, refused, {}, c.variant == Variant::None ? "a run: " : "a refusal that passes: ");
            continue;
        }
        CheckAfterARefusal(tally, c, s, refused);
        Tried next = Try();
        CheckInstalled(tally, c, s, next, {refused.report, refused.notice}, "the next run: ");
    }
    tally.Report(n);
}

struct Stoppable {
    setup::InstallationRun run;
    setup::Failures failures;
    setup::RunControl control;
};
DWORD WINAPI TryStoppable(void* p) {
    auto* t = static_cast<Stoppable*>(p);
    t->run.Try(Env(L"FAULTS_SOURCE").c_str(), kNoTool, t->failures, &t->control);
    return 0;
}

// While the run waits for the old folder (its rename refused for good: a
// program holds a file in it), a request to stop ends the run at once with
// nothing moved: sooner than the wait's bound of 15 s, which a run that did
// not take the request could not do, since the refusals go on all along; the
// refusals counted before the request show that it came during the wait.
TEST_F(Faults, AStopWhileTheOldFolderIsWaitedForEndsTheRunWithNothingMoved) {
    const Case* held = nullptr;
    for (const Case& c : ThePlan().cases)
        if (c.workload == "exchange" && c.variant == Variant::ForGood && c.kind == "rename" &&
            c.label == "rename C:/Torvex")
            held = &c;
    ASSERT_TRUE(held) << "no case refuses the old folder's rename for good";
    const Start& s = ThePlan().starts.at(held->workload);
    ASSERT_NO_FATAL_FAILURE(LayOut(s));
    Refuse(*held);
    Stoppable t;
    HANDLE worker = CreateThread(nullptr, 0, TryStoppable, &t, 0, nullptr);
    ASSERT_TRUE(worker);
    bool waiting = WaitFor([] { return Refusals() >= 2; }, 60000);
    DWORD asked = GetTickCount();
    t.control.Stop();
    DWORD ended = WaitForSingleObject(worker, 60000);
    DWORD took = GetTickCount() - asked;
    CloseHandle(worker);
    Off();
    ASSERT_TRUE(waiting) << "the run never waited for the old folder";
    ASSERT_EQ(ended, WAIT_OBJECT_0);
    EXPECT_LT(took, 15000u) << "the run went on waiting after the request to stop";
    EXPECT_TRUE(t.run.Stopped());
    EXPECT_FALSE(t.failures.Count() > 0 && t.failures[0].problem != setup::Problem::ToolNotStarted)
        << "a stop is no failure";
    std::string why;
    EXPECT_EQ(WhatItHolds(kTarget, why), Holds::OldSet) << why;
    EXPECT_EQ(OpenToOthers(kTarget), "yes") << "C:\\Torvex was given other rights";
    EXPECT_TRUE(NewFolders().empty()) << "a new folder is left";
    EXPECT_TRUE(AsideFolders().empty()) << "a folder was moved aside";
}

// What Setup.exe showed after the announcement, as one run of it: the
// failure report answered with "Abbrechen", and where the notice says the
// old folder now lies (its path on a line of its own).
Tried Shown(const Outcome& o) {
    const wchar_t kNotice[] = L"C:\\Torvex war nicht geschützt";
    const wchar_t kWhere[] = L"liegt unverändert unter:\n";
    Tried t;
    for (const std::wstring& r : o.reports) {
        size_t at = r.find(kWhere);
        if (r.compare(0, wcslen(kNotice), kNotice) != 0 || at == std::wstring::npos) {
            t.report = r;
            continue;
        }
        at += wcslen(kWhere);
        t.notice = r.substr(at, r.find(L'\n', at) - at);
        while (!t.notice.empty() && t.notice.back() == L'\r') t.notice.pop_back();
    }
    return t;
}

// A few cases through Setup.exe as a person runs it, "Abbrechen" on the
// report: the exit code, the report and the notice as they are shown.
TEST_F(Faults, ThroughSetupExe) {
    std::wstring source = Env(L"FAULTS_SOURCE");
    std::wstring dist = source.substr(0, source.size() - 1);
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Setup.exe", dist + L"\\Setup.exe"));
    ASSERT_TRUE(PutDriverPackage(dist));
    Tally tally;
    for (const Case& c : ThePlan().throughSetup) {
        const Start& s = ThePlan().starts.at(c.workload);
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        Refuse(c);
        Outcome refused = RunFrom(dist);
        Off();
        if (Refusals() == 0 && c.variant != Variant::None)
            tally.Fail("Setup.exe: the refusal never came (the run is not the one recorded)", c, "");
        Tried r = Shown(refused);
        std::string seen = " " + Utf8(Describe(refused));
        if (refused.exitCode != (r.failed() ? 1 : 0)) tally.Fail("Setup.exe: the exit code is not 1 after a report (0 without)", c, seen);
        if (c.variant == Variant::Passing || c.variant == Variant::None) {
            CheckInstalled(tally, c, s, r, {}, "Setup.exe, a refusal that passes: ");
            continue;
        }
        CheckAfterARefusal(tally, c, s, r);
        Outcome good = RunFrom(dist);
        Tried g = Shown(good);
        if (good.exitCode != 0) tally.Fail("Setup.exe, the next run: exit code not 0", c, " " + Utf8(Describe(good)));
        CheckInstalled(tally, c, s, g, {r.report, r.notice}, "Setup.exe, the next run: ");
    }
    tally.Report(ThePlan().throughSetup.size());
}

}  // namespace

// One run, what faults.py records: its failures, the report and the notice.
int TryOnce(const wchar_t* sourceFolder) {
    SetEnvironmentVariableW(L"FAULTS_SOURCE", sourceFolder);
    Tried t = Try();
    std::printf("failures %u\n", static_cast<unsigned>(t.problems.size()));
    std::printf("report %s\n", Utf8(t.report).c_str());
    std::printf("notice %s\n", Utf8(t.notice).c_str());
    return t.failed() ? 1 : 0;
}

int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargc == 3 && wcscmp(wargv[1], L"--try") == 0) return TryOnce(wargv[2]);
    if (wargc == 2 && wcscmp(wargv[1], L"--idle") == 0) {  // keeps the wine server up until stdin ends
        char c;
        while (std::fread(&c, 1, 1, stdin) == 1) {
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
