// A run long enough to watch: a Torvex.exe of 384 MB. The window answers and
// shows how far the copying is all the while; closing it in the middle of
// the copy stops the run there and undoes it.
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

}  // namespace
