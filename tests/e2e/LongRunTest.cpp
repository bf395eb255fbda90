// A run long enough to watch: a Torvex.exe of 384 MB. The window answers and
// shows how far the copying is all the while; closing it in the middle of
// the copy stops the run there and undoes it; the end of the session waits
// for it, and a session ended all the same undoes it before the program goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include <commctrl.h>  // after <windows.h>

using namespace e2e;

namespace {

constexpr ULONGLONG kLarge = 384ull << 20;
constexpr int kBarScale = 1000;  // the bar's range

class LongRun : public Install {
protected:
    // A distribution folder whose Torvex.exe is kLarge bytes: its own first
    // bytes, then zeros (a sparse file, quick to make and to read).
    void NewLargeDist(const std::wstring& name) {
        dist = NewDist(name);
        HANDLE f = CreateFileW(Source(dist, kFileNames[0]).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = kLarge;
        bool made = SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
        CloseHandle(f);
        ASSERT_TRUE(made) << "no room for a file of 384 MB";
    }
    static ULONGLONG SizeOf(const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return 0;
        return (ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }
    // The size of the largest temporary file of the run in C:\Torvex (a
    // staged copy), 0 when there is none.
    static ULONGLONG LargestStaged() {
        ULONGLONG largest = 0;
        for (const auto& [name, size] : Listing(kTarget))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, L".tmp") == 0) largest = std::max(largest, size);
        return largest;
    }
    static bool Ended(const Process& proc) { return WaitForSingleObject(proc.pi.hProcess, 0) == WAIT_OBJECT_0; }
    bool Ended() const { return Ended(p); }
};

// Over an earlier installation: from the announcement's OK to the end, the
// window answers a message sent to it every 20 ms, and the bar below the
// button, there only during the run, is read through sent messages at
// positions between its ends (so the window answered while the copy went
// on) that never go back.
TEST_F(LongRun, TheWindowAnswersAndShowsTheProgressThroughTheRun) {
    PutSet(kTarget, 0);
    ASSERT_NO_FATAL_FAILURE(NewLargeDist(L"long-run-answers"));
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    EXPECT_TRUE(Children(w.form, PROGRESS_CLASSW).empty()) << "a progress bar in the idle window";
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);

    const DWORD kAnswerMs = 2000;
    DWORD longest = 0;
    int probes = 0;
    std::vector<int> positions;
    while (!Ended()) {
        DWORD start = GetTickCount();
        DWORD_PTR result;
        if (!SendMessageTimeoutW(w.form, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMs, &result)) {
            if (Ended() || !IsWindow(w.form)) break;  // closed at the end of the run
            FAIL() << "not answered within 2 s, after " << probes << " probes";
        }
        longest = std::max(longest, GetTickCount() - start);
        ++probes;
        HWND bar = FindWindowExW(w.form, nullptr, PROGRESS_CLASSW, nullptr);
        if (bar && IsWindowVisible(bar) &&
            SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, kAnswerMs, &result))
            positions.push_back(static_cast<int>(result));
        Sleep(20);  // paces the probes; nothing waits for an effect here
    }
    std::cout << probes << " probes, the longest answer " << longest << " ms\n";
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](int at) { return at > 0 && at < kBarScale; }))
        << "no progress between the ends seen in " << positions.size() << " looks at the bar";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the progress went back";
    EXPECT_EQ(WaitExit(p, 120000), 0);
    EXPECT_EQ(SizeOf(Target(kFileNames[0])), kLarge);
    ExpectToolStarted(dist, dist);
}

// Closed while the large file is copied, on a first installation and over
// an earlier one: the copy stops there (the staged copy never grows to its
// whole size), the run is undone, the old set whole or C:\Torvex holds
// nothing, the tool is not started and the exit code is 1.
//
// The close request must come in the first half of the copy. When the first
// look at the staged copy comes later than that (a busy machine lets the
// copy run ahead of the watching), the run proves nothing: it is closed and
// cleared all the same, and another run is watched, up to kTries.
class CloseMidCopy : public LongRun, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kTries = 5;

    // One run from `dist`, closed at the first sight of the staged copy:
    // `atClose` is its size then, `largest` the largest it grew to until
    // the program was gone (0 and 0: the run ended before it was seen).
    void CloseAtFirstSight(Process& proc, ULONGLONG& atClose, ULONGLONG& largest, int& exitCode) {
        MainWindow win;
        Message announcement;
        ASSERT_NO_FATAL_FAILURE(Launch(proc, win, dist));
        ASSERT_NO_FATAL_FAILURE(StartRun(proc, win, announcement));
        Click(announcement.ok);
        atClose = 0;
        DWORD start = GetTickCount();
        while ((atClose = LargestStaged()) == 0 && !Ended(proc) && GetTickCount() - start < 60000) Sleep(1);
        ASSERT_TRUE(atClose > 0 || Ended(proc)) << "the copy was not seen to begin";
        DWORD closed = GetTickCount();
        PostMessageW(win.form, WM_CLOSE, 0, 0);
        largest = atClose;
        while (!Ended(proc) && GetTickCount() - closed < 120000) largest = std::max(largest, LargestStaged());
        std::cout << "closed at " << (atClose >> 20) << " MB staged, the copy stopped at most at " << (largest >> 20)
                  << " MB, the program gone after " << GetTickCount() - closed << " ms\n";
        exitCode = WaitExit(proc);
        ASSERT_TRUE(WaitAllEnded(proc));
    }
};

TEST_P(CloseMidCopy, StopsTheCopyAndUndoesTheRun) {
    bool reinstall = GetParam();
    ASSERT_NO_FATAL_FAILURE(NewLargeDist(reinstall ? L"close-mid-copy-again" : L"close-mid-copy"));
    for (int attempt = 1;; ++attempt) {
        if (reinstall) PutSet(kTarget, 0);
        Process proc;
        ULONGLONG atClose = 0, largest = 0;
        int exitCode = -2;
        ASSERT_NO_FATAL_FAILURE(CloseAtFirstSight(proc, atClose, largest, exitCode));
        if (atClose > 0 && atClose < kLarge / 2) {
            EXPECT_EQ(exitCode, 1);
            EXPECT_LT(largest, kLarge) << "the copy ran to its end";
            EXPECT_FALSE(Exists(ToolRecord(dist))) << "the tool was started";
            if (reinstall)
                ExpectInstalled(0);
            else
                ExpectTargetHoldsOnly({});
            return;
        }
        // Seen late, or not at all: inconclusive.
        ASSERT_LT(attempt, kTries) << "in " << kTries << " runs the copy was never seen in its first half";
        std::cout << "seen too late (try " << attempt << "): another run\n";
        ClearTarget();
        DeleteFileW(ToolRecord(dist).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Install, CloseMidCopy, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "OverAnEarlierInstallation" : "AFirstInstallation");
});

// --- The end of the session ----------------------------------------------------

// Wine's own way to end the session (as Windows does when the user logs off
// or shuts down): WM_QUERYENDSESSION to every top-level window of each
// program, then WM_ENDSESSION, and each program that agreed is ended once it
// has returned from that. Its exit code is 0 when every program agreed.
int EndSession() {
    wchar_t cmd[] = L"wineboot.exe --end-session";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -2;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

class SessionEnd : public LongRun {
protected:
    // Starts a reinstall from the large distribution folder as `proc` and
    // waits until the large file's copy has begun (and is not half done).
    void StartLargeRun(Process& proc, MainWindow& win, const std::wstring& name) {
        ClearTarget();
        PutSet(kTarget, 0);
        ASSERT_NO_FATAL_FAILURE(NewLargeDist(name));
        ASSERT_NO_FATAL_FAILURE(Launch(proc, win, dist));
        ASSERT_NO_FATAL_FAILURE(StartRun(proc, win, m));
        Click(m.ok);
        ULONGLONG staged = 0;
        DWORD start = GetTickCount();
        auto ended = [&] { return WaitForSingleObject(proc.pi.hProcess, 0) == WAIT_OBJECT_0; };
        while ((staged = LargestStaged()) == 0 && !ended() && GetTickCount() - start < 60000) Sleep(1);
        ASSERT_GT(staged, 0u) << "the copy was not seen to begin";
        ASSERT_LT(staged, kLarge / 2) << "the copy was half done before it was seen";
    }
    // Whether C:\Torvex holds one whole set and nothing else: the earlier
    // one (`version` 0) or the large new one (1).
    bool WholeSet(int version) const {
        std::vector<std::wstring> names(std::begin(kFileNames), std::end(kFileNames));
        std::sort(names.begin(), names.end());
        if (Entries(kTarget) != names) return false;
        if (version == 1 && SizeOf(Target(kFileNames[0])) != kLarge) return false;
        for (int i = version == 1 ? 1 : 0; i < 4; ++i)
            if (ReadFile(Target(kFileNames[i])) != ContentOf(kFileNames[i], version)) return false;
        return true;
    }
    std::string Listed() const {
        std::string s;
        for (const auto& e : Entries(kTarget)) s += " " + Utf8(e);
        return s;
    }
};

// Logging off in the middle of the large copy: the installer asks Windows to
// wait (wineboot reports that a program refused), goes on, and installs the
// new set whole. A run that was over before the messages came proves
// nothing: it is tried again.
TEST_F(SessionEnd, WaitsForARunInTheMiddleOfACopy) {
    for (int attempt = 1;; ++attempt) {
        Process proc;
        MainWindow win;
        ASSERT_NO_FATAL_FAILURE(StartLargeRun(proc, win, L"session-waits"));
        int refused = EndSession();
        int code = WaitExit(proc, 120000);
        if (refused == 1) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(WholeSet(1)) << Listed();
            ExpectToolStarted(proc, dist, dist);
            return;
        }
        ASSERT_EQ(refused, 0) << "wineboot failed";
        // Agreed: the run was over by then (a late look), or it was ended in the middle.
        ASSERT_TRUE(WholeSet(1)) << "the end of the session cut the run short:" << Listed();
        ASSERT_LT(attempt, 3) << "the run was over before the end of the session came, three times";
    }
}

// The session ended all the same in the middle of the copy (as Windows does
// when the user chooses to end it anyway): WM_ENDSESSION with TRUE to each of
// the installer's windows, and the program ended as soon as the last of
// them has returned. C:\Torvex then holds one whole set and nothing else: the
// earlier one, undone before the handler returned (or the new one, where
// the run had been committed just then).
TEST_F(SessionEnd, EndedAllTheSameTheRunIsUndoneBeforeTheProgramIsEnded) {
    for (int attempt = 1;; ++attempt) {
        Process proc;
        MainWindow win;
        ASSERT_NO_FATAL_FAILURE(StartLargeRun(proc, win, L"session-ended"));
        DWORD_PTR answer = 1;
        bool asked = SendMessageTimeoutW(win.form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 20000, &answer);
        if (asked && answer == 0) {
            for (HWND h : TopLevelWindows(proc.Id())) {
                // (A window the program closed meanwhile, the run over, is gone.)
                bool handled = SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 120000, &answer);
                EXPECT_TRUE(handled || !IsWindow(h)) << "WM_ENDSESSION was not handled in time";
            }
            TerminateProcess(proc.pi.hProcess, 0);
            WaitExit(proc);
            bool finished = SizeOf(Target(kFileNames[0])) == kLarge;
            std::cout << (finished ? "the run was finished" : "the run was undone") << "\n";
            EXPECT_TRUE(WholeSet(finished ? 1 : 0)) << Listed();
            EXPECT_FALSE(Exists(ToolRecord(dist))) << "the tool was started";
            return;
        }
        // Agreed, or no window to ask: the run was over by then (a late look), or the installer agreed during it.
        EXPECT_EQ(WaitExit(proc, 120000), 0);
        ASSERT_TRUE(WholeSet(1)) << "the installer agreed to end the session during the run:" << Listed();
        ASSERT_LT(attempt, 3) << "the run was over before the end of the session came, three times";
    }
}

// Outside a run the installer lets the session end, and Windows ends it.
TEST_F(SessionEnd, OutsideARunEndsTheSessionAsBefore) {
    ASSERT_NO_FATAL_FAILURE(LaunchNew(L"session-idle"));
    EXPECT_EQ(EndSession(), 0) << "the idle installer refused the end of the session";
    EXPECT_NE(WaitExit(p), -1) << "the installer was not ended";
    EXPECT_FALSE(Exists(kTarget));
}

}  // namespace
