// What the tests of the installation run share: sets of files with contents
// of their own, the installer's message windows (the announcement and the
// report), the installers' lock, and a fixture that starts the installer and
// checks what lands in C:\Torvex and whether the driver tool ran.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Driver.h"
#include "Installed.h"
#include <winternl.h>  // after <windows.h>

namespace e2e {

inline const wchar_t kAnnouncement[] = L"Torvexsoftware wird ins Verzeichnis \"C:\\Torvex\" installiert";

// Every byte value, NUL, CR, LF and Ctrl-Z among them, and different for each
// file and version: a copy that is not byte for byte, or an old copy left in
// place, shows.
inline std::string Content(const wchar_t* name, int version) {
    std::string s = Utf8(name) + " version " + std::to_string(version) + "\n";
    for (int i = 0; i < 70000; ++i) s += static_cast<char>((i * 7 + version * 13 + s.size() % 5) & 0xFF);
    return s;
}

// Whether `name` is one of the two settings files.
inline bool IsSettings(const wchar_t* name) { return name == kFileNames[2] || name == kFileNames[3]; }

// Waits for a message window of the process other than `previous`.
inline ::testing::AssertionResult FindMessage(DWORD pid, Message& m, HWND previous = nullptr, DWORD ms = 20000) {
    HWND h = nullptr;
    WaitFor([&] { return (h = NewMessageWindow(pid, {previous})) != nullptr; }, ms);
    if (!h) return ::testing::AssertionFailure() << "no message window appeared";
    if (!ReadMessage(h, m))
        return ::testing::AssertionFailure() << "the message window has " << m.buttons << " buttons"
                                             << (m.text ? "" : " and no text");
    return ::testing::AssertionSuccess();
}

// Presses a key in the message window once it is active with OK focused.
inline void KeyInMessage(const Message& m, WORD vk) {
    Activate(m.wnd);
    ASSERT_TRUE(WaitFor([&] { return FocusOf(m.wnd) == m.ok; })) << "OK does not hold the focus";
    PressKey(vk);
}

// The lock the installers share, a mutex of the whole machine; deployment
// tools may wait on it too.
inline const wchar_t kLockName[] = L"Global\\TorvexSetup.C.Torvex";

// The installers' lock taken here as another installer would take it. An
// installer that comes to it while it is held here opens a handle on it and
// waits.
class LockTakenHere {
public:
    LockTakenHere()
        : mutex_(CreateMutexW(nullptr, TRUE, kLockName)),
          taken_(mutex_ && GetLastError() != ERROR_ALREADY_EXISTS) {}
    ~LockTakenHere() { Free(); }
    LockTakenHere(const LockTakenHere&) = delete;
    LockTakenHere& operator=(const LockTakenHere&) = delete;

    bool Taken() const { return taken_; }
    // Handles open on it in all processes, the one here included.
    ULONG Handles() const {
        using Query = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
        static const auto query = reinterpret_cast<Query>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
        PUBLIC_OBJECT_BASIC_INFORMATION info{};
        return query && query(mutex_, ObjectBasicInformation, &info, sizeof info, nullptr) == 0 ? info.HandleCount : 0;
    }
    void Free() {
        if (!mutex_) return;
        if (taken_) ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }

private:
    HANDLE mutex_;
    bool taken_;
};

// --- Fixture ---------------------------------------------------------------------

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        ClearTarget();
        ASSERT_FALSE(Exists(kTarget)) << "C:\\Torvex could not be emptied";
        SetEnvironmentVariableW(L"STANDIN_RECORD", nullptr);  // the stand-in writes beside itself
    }
    void TearDown() override { ClearTarget(); }

    // What file `name` holds in version `version` of the set (0: the one
    // installed before a run).
    virtual std::string ContentOf(const wchar_t* name, int version) const { return Content(name, version); }
    // Puts the set of `version` into `dir` (a distribution folder, or
    // C:\Torvex, where its settings files are as an installation left them).
    void PutSet(const std::wstring& dir, int version) const {
        MakeDirs(dir);
        for (const wchar_t* f : kFileNames) {
            EXPECT_TRUE(WriteFile(Source(dir, f), ContentOf(f, version))) << f;
            if (dir == kTarget && IsSettings(f)) {
                EXPECT_TRUE(MarkInstalled(Source(dir, f))) << f;
            }
        }
    }
    // A new distribution folder `name` with the set of version 1.
    std::wstring NewDist(const std::wstring& name, DistOptions options = {}) const {
        std::wstring dist = MakeDist(name, options);
        if (options.files) PutSet(dist, 1);
        return dist;
    }

    // A new distribution folder `name` with the set of version 1 (`dist`),
    // and the installer started from it.
    void LaunchNew(const std::wstring& name, DistOptions options = {}) {
        dist = NewDist(name, options);
        ASSERT_NO_FATAL_FAILURE(Launch(dist));
    }
    // The same, and "Installation starten" pressed: the announcement (`m`) is open.
    void StartNew(const std::wstring& name, DistOptions options = {}) {
        ASSERT_NO_FATAL_FAILURE(LaunchNew(name, options));
        ASSERT_NO_FATAL_FAILURE(StartRun(m));
    }

    // Starts the installer with `dir` as its current directory.
    void Launch(Process& proc, MainWindow& win, const std::wstring& dir, std::wstring exe = L"") {
        if (exe.empty()) exe = dir + L"\\Setup.exe";
        ASSERT_TRUE(Start(proc, exe, dir));
        ASSERT_TRUE(win.Find(proc.Id())) << "the installer's window did not appear";
    }
    void Launch(const std::wstring& dir, std::wstring exe = L"") { Launch(p, w, dir, exe); }

    // Presses "Installation starten" with the mouse and returns the announcement.
    void StartRun(Process& proc, MainWindow& win, Message& announcement) {
        Click(win.button1);
        ASSERT_TRUE(FindMessage(proc.Id(), announcement));
        ASSERT_EQ(announcement.Text(), kAnnouncement);
    }
    void StartRun(Message& announcement) { StartRun(p, w, announcement); }

    // Dismisses the announcement with OK and returns the report of failed steps.
    void ExpectReport(const Message& announcement, Message& report, DWORD ms = 20000) {
        Click(announcement.ok);
        ASSERT_NO_FATAL_FAILURE(ExpectNextReport(announcement.wnd, report, ms));
    }
    // The report that follows the message window `previous`: "Wiederholen"
    // (the default, with the focus) and "Abbrechen".
    void ExpectNextReport(HWND previous, Message& report, DWORD ms = 20000) {
        ASSERT_TRUE(FindMessage(p.Id(), report, previous, ms)) << "no report of failed steps";
        EXPECT_EQ(TextOf(report.wnd), L"Setup");
        EXPECT_TRUE(report.errorIcon);
        ASSERT_EQ(report.buttons, 2);
        EXPECT_EQ(TextOf(report.ok), L"Wiederholen");
        EXPECT_EQ(TextOf(report.cancel), L"Abbrechen");
        EXPECT_EQ(GetWindowLongW(report.ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_TRUE(WaitFor([&] { return FocusOf(report.wnd) == report.ok; })) << "Wiederholen has no focus";
        EXPECT_TRUE(IsWindowVisible(w.form)) << "the report must come before the window closes";
        EXPECT_FALSE(IsWindowEnabled(w.form));
    }

    // C:\Torvex holds exactly the four files of `version` (0: the old
    // set), `except` as it is in `exceptHolds` ("" for no such file), and
    // nothing else.
    void ExpectInstalled(int version, const wchar_t* except = nullptr, const std::string& exceptHolds = "") {
        std::vector<std::wstring> expected;
        for (const wchar_t* f : kFileNames) {
            bool other = except && lstrcmpW(f, except) == 0;
            if (other && exceptHolds.empty()) continue;
            expected.push_back(f);
            std::string want = other ? exceptHolds : ContentOf(f, version);
            EXPECT_TRUE(ReadFile(Target(f)) == want)
                << f << " is not " << (other ? "as expected" : "the copy of version " + std::to_string(version));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(kTarget), expected) << "C:\\Torvex does not hold exactly the expected files";
    }
    // C:\Torvex is there and holds nothing but `entries`.
    void ExpectTargetHoldsOnly(const std::vector<std::wstring>& entries) {
        EXPECT_TRUE(IsFolder(kTarget));
        EXPECT_EQ(Entries(kTarget), entries);
    }

    // How a report of a fault ends, wherever the fault stopped the run:
    // "Wiederholen", once `putRight` has taken the fault away, installs the
    // set of version 1 and the program ends with 0; "Abbrechen" ends it with
    // 1 and leaves C:\Torvex as it was, the old set whole (`reinstall`) or
    // no file of the set, only `before`; then `putRight` takes the fault away.
    void RetryOrCancel(const Message& report, bool retry, bool reinstall, const std::function<void()>& putRight,
                       const std::vector<std::wstring>& before = {}) {
        if (retry) {
            putRight();
            Click(report.ok);
            EXPECT_EQ(WaitExit(p), 0);
            ExpectInstalled(1);
        } else {
            Click(report.cancel);
            EXPECT_EQ(WaitExit(p), 1);
            if (reinstall)
                ExpectInstalled(0);
            else
                EXPECT_EQ(Entries(kTarget), before) << "C:\\Torvex holds a file of the set";
            putRight();
        }
    }

    // The stand-in tool records each start with its current directory. Once
    // the installer and all it started have ended, the record is complete:
    // `times` starts in all, the last one by `proc`.
    void ExpectToolStarted(Process& proc, const std::wstring& dist, const std::wstring& cwd, int times = 1) {
        ASSERT_TRUE(WaitAllEnded(proc)) << "the installer or the tool it started did not end";
        ExpectToolRecord(dist, cwd, times);
    }
    void ExpectToolStarted(const std::wstring& dist, const std::wstring& cwd, int times = 1) {
        ExpectToolStarted(p, dist, cwd, times);
    }
    // The record once all have ended: `times` starts in `cwd`.
    void ExpectToolRecord(const std::wstring& dist, const std::wstring& cwd, int times = 1) {
        std::wstring expected;
        for (int i = 0; i < times; ++i) expected += cwd + L"\r\n";
        EXPECT_EQ(ReadFile(ToolRecord(dist)), Utf8(expected)) << "the driver tool did not run as expected";
    }

    Process p;
    MainWindow w;
    std::wstring dist;  // LaunchNew's
    Message m;          // StartNew's announcement
};

}  // namespace e2e
