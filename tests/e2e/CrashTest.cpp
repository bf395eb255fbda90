// A run that does not end: the installer is killed (as the task manager or a
// power cut ends it) at the moments that matter, and the next runs heal what
// it left. And a virus scanner that looks at every new file in C:\Torvex for
// a moment does not make a run fail.
//
// The moments are found by watching C:\Torvex as a listing, names and sizes
// only: opening a file to look would itself be a hold the run meets. Where a
// moment is too short to hit by watching alone, a hold such as a scanner's
// keeps the run at the next step (it waits a few seconds for a hold) while
// the test kills it.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "InstallFixture.h"

using namespace e2e;

namespace {

constexpr int kOld = 0, kNew = 1;

// The old set small, the new one large: a file's size in the listing tells
// which copy its name holds, and staging takes a while.
std::string Versioned(const wchar_t* name, int version) {
    std::string s = Content(name, version);
    if (version == kNew) s.append(6 << 20, static_cast<char>('A' + s.size() % 26));
    return s;
}

// C:\Torvex as a listing shows it, names and sizes only.
using Seen = std::map<std::wstring, ULONGLONG>;

bool IsTemporary(const std::wstring& name) { return name.compare(0, 3, L"tvx") == 0; }
std::vector<std::wstring> Temporaries(const Seen& listing) {
    std::vector<std::wstring> out;
    for (const auto& e : listing)
        if (IsTemporary(e.first)) out.push_back(e.first);
    return out;
}

// Which version a file of the set holds by its size: kOld, kNew, or -1.
int VersionBySize(const Seen& listing, const wchar_t* f) {
    auto it = listing.find(f);
    if (it == listing.end()) return -1;
    if (it->second == Versioned(f, kOld).size()) return kOld;
    if (it->second == Versioned(f, kNew).size()) return kNew;
    return -1;
}

class Crash : public Install {
protected:
    std::string ContentOf(const wchar_t* name, int version) const override { return Versioned(name, version); }

    // Starts a run and dismisses the announcement with OK.
    void StartAndConfirm(Process& proc, const std::wstring& dist) {
        MainWindow win;
        ASSERT_NO_FATAL_FAILURE(Launch(proc, win, dist));
        Message m;
        ASSERT_NO_FATAL_FAILURE(StartRun(proc, win, m));
        Click(m.ok);
    }

    // Kills the installer as the task manager would; waits until it is gone.
    void Kill(Process& proc) {
        TerminateProcess(proc.pi.hProcess, 9);
        ASSERT_TRUE(WaitAllEnded(proc)) << "the killed installer did not end";
    }

    // After a kill: no file of the earlier set is missing or cut short; each
    // name holds its old copy or its new one, whole.
    void ExpectNoFileLostOrCutShort(bool earlierSet) {
        for (const wchar_t* f : kFileNames) {
            std::string now = ReadFile(Target(f));
            if (now.empty() && !earlierSet) continue;
            EXPECT_TRUE(now == Versioned(f, kOld) || now == Versioned(f, kNew))
                << f << (now.empty() ? " is missing" : " is neither its old copy nor its new one");
        }
    }

    // The next run fails (a source held open) and ends with "Abbrechen": it
    // has put C:\Torvex back to the earlier set (or to none), says so, and
    // leaves nothing else. The run after it installs the new set whole.
    void ExpectTheNextRunsHeal(bool earlierSet) {
        HANDLE held = CreateFileW(Source(dist, kFileNames[3]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        Process second;
        MainWindow w2;
        ASSERT_NO_FATAL_FAILURE(Launch(second, w2, dist));
        Message announcement, report;
        ASSERT_NO_FATAL_FAILURE(StartRun(second, w2, announcement));
        Click(announcement.ok);
        ASSERT_TRUE(FindMessage(second.Id(), report, announcement.wnd)) << "no report of the failed run";
        std::wstring text = report.Text();
        EXPECT_NE(text.find(L"Eine unterbrochene frühere Installation wurde rückgängig gemacht"), std::wstring::npos)
            << text;
        EXPECT_EQ(text.find(L"unverändert"), std::wstring::npos) << text;
        ASSERT_TRUE(report.cancel);
        Click(report.cancel);
        EXPECT_EQ(WaitExit(second), 1);
        CloseHandle(held);
        if (earlierSet)
            ExpectInstalled(kOld);
        else
            EXPECT_EQ(Entries(kTarget), std::vector<std::wstring>{}) << "C:\\Torvex holds files of no set";

        Process third;
        MainWindow w3;
        ASSERT_NO_FATAL_FAILURE(Launch(third, w3, dist));
        ASSERT_NO_FATAL_FAILURE(StartRun(third, w3, announcement));
        Click(announcement.ok);
        EXPECT_EQ(WaitExit(third, 60000), 0);
        ExpectInstalled(kNew);
    }
};

// One moment to kill the run at. `watch` is asked at every look at the
// listing and says when to kill; it may take holds (the first call comes
// before the run starts), which are given back after the kill. `landed` tells
// from the listing after the kill whether it landed at that moment.
struct Moment {
    const wchar_t* name;
    bool earlierSet;
    bool (*watch)(const Seen& listing, std::vector<HANDLE>& holds);
    bool (*landed)(const Seen& listing);
};

void PrintTo(const Moment& m, std::ostream* os) { *os << Utf8(m.name); }

HANDLE HoldAsAScanner(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

int CountVersion(const Seen& l, int version) {
    int n = 0;
    for (const wchar_t* f : kFileNames) n += VersionBySize(l, f) == version;
    return n;
}

const Moment kMoments[] = {
    // A staged file shows: the large new copies are still being written.
    {L"WhileStaging", true, [](const Seen& l, std::vector<HANDLE>&) { return !Temporaries(l).empty(); },
     [](const Seen& l) { return CountVersion(l, kOld) == 4 && !Temporaries(l).empty(); }},
    // The second old copy is held as a scanner holds it, so the run waits
    // there; the kill comes once the first file holds its new copy.
    {L"AfterTheFirstReplacedFile", true,
     [](const Seen& l, std::vector<HANDLE>& holds) {
         if (holds.empty()) holds.push_back(HoldAsAScanner(Target(kFileNames[1])));
         return VersionBySize(l, kFileNames[0]) == kNew;
     },
     [](const Seen& l) { return VersionBySize(l, kFileNames[0]) == kNew && CountVersion(l, kOld) == 3; }},
    // On a first installation: the second staged file is held as a scanner
    // holds it, so its rename waits; the kill comes once the first file is in.
    {L"FirstInstallationAfterTheFirstFile", false,
     [](const Seen& l, std::vector<HANDLE>& holds) {
         std::vector<std::wstring> staged = Temporaries(l);
         if (holds.empty() && staged.size() >= 2) holds.push_back(HoldAsAScanner(Target(staged[1].c_str())));
         return !holds.empty() && VersionBySize(l, kFileNames[0]) == kNew;
     },
     [](const Seen& l) { return VersionBySize(l, kFileNames[0]) == kNew && CountVersion(l, kNew) < 4; }},
};

class KilledRun : public Crash, public ::testing::WithParamInterface<Moment> {
protected:
    // Runs the installer from `dist` and kills it at `moment`, until the kill
    // lands there: a run can outpace the look.
    void KillAt(const Moment& moment) {
        bool landed = false;
        for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
            ClearTarget();
            if (moment.earlierSet) PutSet(kTarget, kOld);
            std::vector<HANDLE> holds;
            moment.watch(Listing(kTarget), holds);
            Process run;
            ASSERT_NO_FATAL_FAILURE(StartAndConfirm(run, dist));
            // A run that ends before the look sees its moment outpaced it:
            // inconclusive, watched again.
            bool seen = false, ended = false;
            WaitFor([&] {
                seen = moment.watch(Listing(kTarget), holds);
                ended = !seen && WaitForSingleObject(run.pi.hProcess, 0) == WAIT_OBJECT_0;
                return seen || ended;
            }, 60000);
            ASSERT_NO_FATAL_FAILURE(Kill(run));
            for (HANDLE h : holds)
                if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            if (!seen) {
                ASSERT_TRUE(ended) << "the moment never showed in C:\\Torvex";
                std::cout << "the run ended before its moment was seen (try " << attempt << "): another run\n";
                continue;
            }
            landed = moment.landed(Listing(kTarget));
        }
        ASSERT_TRUE(landed) << "no kill landed at its moment in ten tries";
    }
};

TEST_P(KilledRun, LosesNoFileAndTheNextRunsHeal) {
    const Moment& moment = GetParam();
    dist = NewDist(std::wstring(L"killed-") + moment.name);
    ASSERT_NO_FATAL_FAILURE(KillAt(moment));
    ExpectNoFileLostOrCutShort(moment.earlierSet);
    ExpectTheNextRunsHeal(moment.earlierSet);
}

// After a kill, a running program holds a new copy the next run must put the
// old one back over. Its report names the file and where the old copy lies,
// and asks to close the program; "Wiederholen" then heals and installs.
TEST_F(KilledRun, ARecoveryThatMeetsAHeldFileSaysSoAndWiederholenFinishesIt) {
    const Moment& moment = kMoments[1];  // after the first replaced file
    dist = NewDist(L"killed-then-held");
    ASSERT_NO_FATAL_FAILURE(KillAt(moment));
    HANDLE running = CreateFileW(Target(kFileNames[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    Message report;
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(Target(kFileNames[0]) + L" (vorherige Fassung: C:\\Torvex\\tvx"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Schließen Sie Programme"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"noch nicht wieder vollständig"), std::wstring::npos) << text;
    ExpectNoFileLostOrCutShort(true);

    CloseHandle(running);
    Click(report.ok);
    EXPECT_EQ(WaitExit(p, 60000), 0);
    ExpectInstalled(kNew);
}

INSTANTIATE_TEST_SUITE_P(Crash, KilledRun, ::testing::ValuesIn(kMoments), CaseName());

// A virus scanner opens every new file in C:\Torvex for a second as it
// appears, sharing reading and writing, not deletion. The run waits for it
// and installs the set whole, with no report and nothing left.
//
// The scanner is a thread that watches the listing: when the run outpaces
// it and it holds fewer than four files, the run showed nothing (though it
// must still have ended well), and another run is watched, up to kTries.
TEST_F(Crash, AScannerThatHoldsEachNewFileForASecondDoesNotStopTheRun) {
    const int kTries = 5;
    dist = NewDist(L"scanner");
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        PutSet(kTarget, kOld);
        std::atomic<bool> stop{false};
        std::atomic<int> held{0};
        std::thread scanner([&] {
            std::set<std::wstring> known;
            for (const auto& e : Listing(kTarget)) known.insert(e.first);
            std::vector<std::pair<HANDLE, DWORD>> open;  // handle, when it was opened
            while (!stop || !open.empty()) {
                for (const auto& e : Listing(kTarget)) {
                    if (!known.insert(e.first).second) continue;
                    HANDLE h = HoldAsAScanner(Target(e.first.c_str()));
                    if (h != INVALID_HANDLE_VALUE) {
                        open.push_back({h, GetTickCount()});
                        ++held;
                    }
                }
                for (size_t i = 0; i < open.size();) {
                    if (GetTickCount() - open[i].second >= 1000) {
                        CloseHandle(open[i].first);
                        open.erase(open.begin() + i);
                    } else {
                        ++i;
                    }
                }
                Sleep(1);
            }
        });

        Process proc;
        StartAndConfirm(proc, dist);
        int exitCode = WaitExit(proc, 60000);
        stop = true;
        scanner.join();
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(exitCode, 0) << "the run did not end well (a report, or killed after its time)";
        ExpectInstalled(kNew);
        ASSERT_TRUE(WaitAllEnded(proc));
        if (held >= 4) return;
        ASSERT_LT(attempt, kTries) << "in " << kTries << " runs the scanner never held four files";
        std::cout << "the scanner held " << held << " files only (run " << attempt << "): another run\n";
    }
}

}  // namespace
