// Every state a crash can leave in C:\Torvex, with the installer run on it.
//
// explore.py records the file-system calls of an installation run, builds
// every state a kill or a power cut leaves, and writes them to the file that
// EXPLORE_STATES names; EXPLORE_SOURCE names the distribution folder with the
// new set. Each case here goes through all the states and reports, per check,
// on how many of them it failed, with the first few named.
//
// The runs are done in this process (setup::InstallationRun, under the
// installers' real lock, on C:\Torvex of the prefix), a few also through
// Setup.exe as a person would. `--run FOLDER\` does one run and ends: what
// explore.py records; `--idle` waits until its input ends, which keeps the
// wine server up meanwhile.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Driver.h"
#include "Install.h"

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

struct State {
    std::string workload, label;
    bool earlierSet = false;  // the old set was installed before the run that crashed
    bool folder = false;      // C:\Torvex exists
    std::map<std::wstring, std::string> files;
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
            int earlier = 0, folder = 0;
            l >> s->workload >> earlier >> folder;
            std::getline(l >> std::ws, s->label);
            s->earlierSet = earlier;
            s->folder = folder;
        } else if (kind == "file" && s) {
            l >> a >> b;
            s->files[Wide(a)] = blob(b);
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

void LayOut(const State& s) {
    RemoveTree(kTarget);
    ASSERT_FALSE(Exists(kTarget)) << "C:\\Torvex could not be removed";
    if (!s.folder) return;
    ASSERT_TRUE(CreateDirectoryW(kTarget, nullptr));
    for (const auto& f : s.files) ASSERT_TRUE(WriteFile(Target(f.first.c_str()), f.second));
}

// What C:\Torvex holds: no file of the set, the whole old set or the whole new
// set and nothing else, or something else (described in `why`).
enum class Holds { Nothing, OldSet, NewSet, Other };

Holds WhatItHolds(std::string& why) {
    const Explored& x = States();
    if (!Exists(kTarget)) return Holds::Nothing;
    auto listing = Listing(kTarget);
    if (listing.empty()) return Holds::Nothing;
    int old = 0, fresh = 0;
    for (const auto& e : listing) {
        int i = IndexOf(e.first);
        if (i < 0) {
            why += " " + Utf8(e.first) + " is left;";
            continue;
        }
        std::string now = ReadFile(Target(e.first.c_str()));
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
    for (size_t i = 0; i < failures.Count(); ++i) {
        t.failed |= failures[i].problem != setup::Problem::ToolNotStarted;
        t.copyFailed |= failures[i].problem == setup::Problem::CopyFailed;
    }
    return t;
}

bool Says(const std::wstring& text, const wchar_t* what) { return text.find(what) != std::wstring::npos; }

// After a run that failed and was cancelled: one whole set, the earlier one
// or the new one (on a first installation none or the new one), nothing
// else; and the report says what is true of it.
void CheckAfterAFailedRun(Tally& tally, const State& s, const std::wstring& report,
                          const std::vector<std::string>& before, const char* how) {
    std::string why;
    Holds h = WhatItHolds(why);
    Holds earlier = s.earlierSet ? Holds::OldSet : Holds::Nothing;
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
}

void CheckAGoodRun(Tally& tally, const State& s, bool failed, const char* how) {
    std::string why;
    Holds h = WhatItHolds(why);
    std::string run = std::string("a good run ") + how + ": ";
    if (failed) tally.Fail(run + "it reported a failure", s, "");
    if (h != Holds::NewSet) tally.Fail(run + "not the new set whole and nothing else", s, why);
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
        if (!s.earlierSet) continue;
        ++n;
        for (int i = 0; i < 4; ++i) {
            auto it = s.files.find(kFileNames[i]);
            if (!s.folder || it == s.files.end())
                tally.Fail("a crash leaves a name of the set missing", s, " " + Utf8(kFileNames[i]));
            else if (it->second != States().oldSet[i] && it->second != States().newSet[i])
                tally.Fail("a crash leaves a name holding neither copy whole", s, " " + Utf8(kFileNames[i]));
        }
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
        Tried failing = Try(true);
        if (!failing.copyFailed && !Says(failing.report, L"noch nicht wieder vollständig"))
            tally.Fail("a failing run: the held source was not reported", s, "");
        CheckAfterAFailedRun(tally, s, failing.report, before, "(in the process)");
        Tried good = Try(false);
        CheckAGoodRun(tally, s, good.failed, "after it (in the process)");
    }
    tally.Report(States().states.size());
}

// A good run straight on the state a crash left: the recovery and the
// installation in one try.
TEST_F(Explore, AGoodRunOnTheStateACrashLeftInstallsTheNewSet) {
    Tally tally;
    for (const State& s : States().states) {
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        CheckAGoodRun(tally, s, Try(false).failed, "(in the process)");
    }
    tally.Report(States().states.size());
}

// A few states also through Setup.exe as a person runs it: for each
// workload, the state with the most files left (the journal among them).
TEST_F(Explore, ThroughSetupExeOnAFewStates) {
    static const Explored* x = &States();
    std::wstring dist = MakeDist(L"explore", {}, [](const wchar_t* f) { return x->newSet[IndexOf(f)]; });
    std::map<std::string, const State*> pick;
    for (const State& s : States().states) {
        const State*& p = pick[s.workload];
        if (!p || s.files.size() > p->files.size()) p = &s;
    }
    Tally tally;
    for (const auto& w : pick) {
        const State& s = *w.second;
        ASSERT_NO_FATAL_FAILURE(LayOut(s));
        std::vector<std::string> before = SetNow();
        HANDLE held = CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        Outcome failing = RunFrom(dist);
        CloseHandle(held);
        if (failing.exitCode != 1 || failing.reports.empty())
            tally.Fail("Setup.exe, a failing run: not one report and exit code 1", s, " " + Utf8(Describe(failing)));
        CheckAfterAFailedRun(tally, s, failing.reports.empty() ? L"" : failing.reports.back(), before,
                             "(Setup.exe, \"Abbrechen\")");
        Outcome good = RunFrom(dist);
        CheckAGoodRun(tally, s, good.exitCode != 0 || !good.reports.empty(), "after it (Setup.exe)");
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
