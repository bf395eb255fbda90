// The installer under adverse conditions: DLLs planted beside it, a copy that
// fails part-way, and a table of faults around the installation run. Every
// fault must be survived (no crash, no hang) and reported, and no installed
// copy may be lost: the files in C:\Torvex are afterwards the new set or the
// old one, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Driver.h"
#include "InstallFixture.h"

using namespace e2e;

namespace {

const DWORD kRunMs = 60000;

std::string OldContent(const wchar_t* name) { return "old copy of " + Utf8(name); }

// The four names as a listing of C:\Torvex shows them.
std::vector<std::wstring> FourFiles() {
    std::vector<std::wstring> names(kFileNames, kFileNames + 4);
    std::sort(names.begin(), names.end());
    return names;
}

// A file's content for a failure message: short ones whole, long ones by
// their length and beginning.
std::string Shown(const std::string& content) {
    if (content.size() <= 60) return "\"" + content + "\"";
    return std::to_string(content.size()) + " bytes \"" + content.substr(0, 30) + "...\"";
}

void ExpectKept(const wchar_t* name) {
    std::string now = ReadFile(Target(name));
    EXPECT_TRUE(now == OldContent(name)) << name << " is not the old copy: " << Shown(now);
}

// An earlier installation: its settings files as the installer left them.
void PutOldCopies() {
    ClearTarget();
    MakeDirs(kTarget);
    for (const wchar_t* f : kFileNames) {
        WriteFile(Target(f), OldContent(f));
        if (IsSettings(f)) MarkInstalled(Target(f));
    }
}

// ---------------------------------------------------------------------------
// DLLs planted in the distribution folder

// Names of system DLLs that the installer, the class library or the system
// libraries behind them load (here or on Windows), and that a DLL search
// starting in the program's folder would take from there. Wine takes most of
// them from its own builtins whatever lies in the folder; shcore it takes
// from the folder, and shell32 and shlwapi import it.
const wchar_t* const kPlantedNames[] = {
    L"version.dll", L"uxtheme.dll", L"dwmapi.dll", L"comctl32.dll", L"cryptbase.dll", L"shcore.dll",
    L"shlwapi.dll", L"imm32.dll", L"ole32.dll", L"oleaut32.dll", L"combase.dll", L"rpcrt4.dll", L"msimg32.dll",
    L"propsys.dll", L"profapi.dll", L"userenv.dll", L"windowscodecs.dll", L"setupapi.dll", L"apphelp.dll",
    L"winmm.dll", L"msctf.dll", L"textshaping.dll", L"wldp.dll", L"edputil.dll", L"sspicli.dll", L"secur32.dll",
    L"ntmarta.dll", L"clbcatq.dll", L"windows.storage.dll",
};

TEST(Hardening, AFullRunLoadsNoDllFromTheDistributionFolder) {
    ClearTarget();
    std::wstring dist = MakeDist(L"planted-dlls");
    for (const wchar_t* name : kPlantedNames) ASSERT_TRUE(CopyTo(BinDir() + L"\\PlantedDll.dll", Source(dist, name)));

    Outcome r = RunFrom(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);

    // Each planted copy notes the program that loaded it. The stand-in tool
    // starts with the distribution folder as its current directory, but only
    // the installer is under test here.
    std::wstring loaded;
    for (const wchar_t* name : kPlantedNames) {
        std::string mark = ReadFile(Source(dist, name) + L".loaded");
        if (mark.find("Setup.exe") != std::string::npos) loaded += std::wstring(L" ") + name;
    }
    EXPECT_EQ(loaded, L"") << "Setup.exe loaded these planted DLLs from its own folder";
    for (const wchar_t* f : kFileNames) EXPECT_EQ(ReadFile(Target(f)), ReadFile(Source(dist, f))) << f;
}

// ---------------------------------------------------------------------------
// A copy that fails part-way

// Starts Setup.exe in `dist` as a Linux process whose files cannot grow
// beyond `limitKiB`: a write past the limit fails (instead of ending the
// process), as on a disk that fills up. This is how a copy is made to fail
// part-way under Wine, whose byte-range locks do not stop other processes'
// reads and which has no small disk to fill. Windows cannot start a program
// so, hence the Linux shell; the installer is then found by its window and
// its Windows process opened for the rest of the run.
bool StartWithFileSizeLimit(Process& p, const std::wstring& dist, unsigned limitKiB) {
    std::wstring unixDist = UnixPath(dist);
    if (unixDist.empty()) return false;
    if (!StartUnix(L"/bin/bash -c \"cd '" + unixDist + L"' && trap '' XFSZ && ulimit -f " + std::to_wstring(limitKiB) +
                   L" && exec wine Setup.exe\""))
        return false;
    std::wstring exe = dist + L"\\Setup.exe";
    return WaitFor([&] {
        for (HWND h = FindWindowExW(nullptr, nullptr, L"TForm1", nullptr); h;
             h = FindWindowExW(nullptr, h, L"TForm1", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                         FALSE, pid);
            if (!process) continue;
            std::wstring path(32768, L'\0');
            DWORD n = static_cast<DWORD>(path.size());
            if (QueryFullProcessImageNameW(process, 0, &path[0], &n) && lstrcmpiW(path.c_str(), exe.c_str()) == 0) {
                p.pi.hProcess = process;
                p.pi.dwProcessId = pid;
                return true;
            }
            CloseHandle(process);
        }
        return false;
    }, kRunMs);
}

// The third file's copy fails part-way, after two are staged: the set is not
// installed at all, and the old one stays whole.
TEST(Hardening, ACopyThatFailsPartWayInTheThirdFileLeavesTheOldSetAndNoTemporaryFile) {
    PutOldCopies();
    std::wstring dist = MakeDist(L"copy-fails-part-way");
    // A large source, read-only as on a CD; the copy of it fails after 4 MiB.
    std::wstring big = Source(dist, kFileNames[2]);
    std::string content(12 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    WriteFile(big, content);
    ASSERT_EQ(ReadFile(big).size(), content.size());
    ASSERT_TRUE(SetReadOnly(big, true));

    Process p;
    ASSERT_TRUE(StartWithFileSizeLimit(p, dist, 4096));
    Outcome r = Drive(p);
    SetReadOnly(big, false);

    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    ASSERT_EQ(r.reports.size(), 1u) << Describe(r);
    EXPECT_NE(r.reports[0].find(big), std::wstring::npos) << r.reports[0];
    EXPECT_NE(r.reports[0].find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << r.reports[0];
    for (const wchar_t* f : kFileNames) ExpectKept(f);
    EXPECT_EQ(Entries(kTarget), FourFiles()) << "a stray file is left";
}

// ---------------------------------------------------------------------------
// Faults around the run

// A distribution folder made for one case. `path` is what the installer
// shows and uses.
struct Dist {
    std::wstring path;
    std::vector<HANDLE> held;  // handles the case keeps open during the run
};

struct Fault {
    const wchar_t* name;
    std::function<void(Dist&)> arrange;
    int exitCode;
    // Texts the failure report must contain (paths, as the installer spells them).
    std::function<std::vector<std::wstring>(const Dist&)> reported;
    // Checks of what the run left, beyond the rules every case keeps.
    std::function<void(const Dist&, const Outcome&)> check;
    int runs = 1;
    std::function<void(Dist&)> betweenRuns = nullptr;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << Utf8(f.name); }

bool IsReadOnly(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}
// The tool runs on by itself after Setup.exe has ended. Drive has waited until
// the tool has ended too, so its record, if any, is complete.
bool ToolRan(const Dist& d) { return Exists(ToolRecord(d.path)); }

void ExpectInstalled(const Dist& d, const wchar_t* name) {
    std::string now = ReadFile(Target(name)), source = ReadFile(Source(d.path, name));
    EXPECT_TRUE(!source.empty() && now == source) << name << " is not the new copy: " << Shown(now);
}

const Fault kFaults[] = {
    {L"TargetFolderIsAFile",
     [](Dist& d) {
         ClearTarget();
         WriteFile(kTarget, "a file in the way");
         d.path = MakeDist(L"target-is-a-file");
     },
     1,
     [](const Dist&) { return std::vector<std::wstring>{std::wstring(L"angelegt werden:\n") + kTarget}; },
     [](const Dist& d, const Outcome&) {
         EXPECT_EQ(ReadFile(kTarget), "a file in the way");
         EXPECT_TRUE(ToolRan(d)) << "the tool is started all the same";
     }},

    {L"ReadOnlySourcesTwice",
     [](Dist& d) {
         ClearTarget();
         d.path = MakeDist(L"read-only-sources");
         for (const wchar_t* f : kFileNames) SetReadOnly(Source(d.path, f), true);
     },
     0, nullptr,
     [](const Dist& d, const Outcome&) {
         for (const wchar_t* f : kFileNames) {
             ExpectInstalled(d, f);
             EXPECT_FALSE(IsReadOnly(Target(f))) << f << " is installed read-only";
         }
     },
     2,
     [](Dist& d) {  // a newer medium, read-only too
         for (const wchar_t* f : kFileNames) {
             SetReadOnly(Source(d.path, f), false);
             WriteFile(Source(d.path, f), "second version of " + Utf8(f));
             SetReadOnly(Source(d.path, f), true);
         }
     }},

    {L"DestinationHeldOpen",
     [](Dist& d) {
         PutOldCopies();
         d.path = MakeDist(L"destination-held-open");
         // Open without any sharing, as a running program holds its files.
         d.held.push_back(CreateFileW(Target(kFileNames[0]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
     },
     1, [](const Dist&) { return std::vector<std::wstring>{Target(kFileNames[0])}; },
     [](const Dist&, const Outcome&) {
         for (const wchar_t* f : kFileNames) ExpectKept(f);  // the set stays whole
     }},

    {L"SourceMissing",
     [](Dist& d) {
         PutOldCopies();
         d.path = MakeDist(L"source-missing");
         DeleteFileW(Source(d.path, kFileNames[2]).c_str());
     },
     1, [](const Dist& d) { return std::vector<std::wstring>{Source(d.path, kFileNames[2])}; },
     [](const Dist& d, const Outcome&) {
         ExpectKept(kFileNames[2]);
         for (int i : {0, 1, 3}) ExpectInstalled(d, kFileNames[i]);
         EXPECT_TRUE(ToolRan(d));
     }},

    {L"DriverPackageMissing",
     [](Dist& d) {
         PutOldCopies();
         DistOptions o;
         o.driverPackage = false;
         d.path = MakeDist(L"driver-package-missing", o);
     },
     1, [](const Dist& d) { return std::vector<std::wstring>{ToolPath(d.path)}; },
     [](const Dist& d, const Outcome&) {
         for (const wchar_t* f : kFileNames) ExpectInstalled(d, f);
     }},

    // The folder itself is within the usual limit, the driver tool's path
    // inside it (96 characters more) is beyond it: the four files are
    // installed, the shell cannot start a program by a path that long, and
    // the run says so.
    {L"ToolPathBeyond260Characters",
     [](Dist& d) {
         ClearTarget();
         d.path = MakeDist(LongDistName(185, L'L'));
     },
     1, [](const Dist& d) { return std::vector<std::wstring>{ToolPath(d.path)}; },
     [](const Dist& d, const Outcome& r) {
         EXPECT_GT(ToolPath(d.path).size(), 260u);
         EXPECT_EQ(r.edit1, d.path + L"\\") << "the folder is read whole";
         for (const wchar_t* f : kFileNames) ExpectInstalled(d, f);
     }},

    // Five failures with long paths: the report must fit on the screen and
    // show every path in full.
    {L"ReportOfManyLongPaths",
     [](Dist& d) {
         ClearTarget();
         DistOptions o;
         o.files = false;
         o.driverPackage = false;
         d.path = MakeDist(LongDistName(240, L'L'), o);
     },
     1,
     [](const Dist& d) {
         std::vector<std::wstring> r;
         for (const wchar_t* f : kFileNames) r.push_back(Source(d.path, f) + L"\n");
         r.push_back(ToolPath(d.path) + L"\n");
         return r;
     },
     [](const Dist&, const Outcome&) { EXPECT_TRUE(Entries(kTarget).empty()); }},
};

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, AreSurvivedReportedAndLoseNothing) {
    const Fault& fault = GetParam();
    Dist d;
    fault.arrange(d);
    if (HasFatalFailure()) return;
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};

    for (int run = 1; run <= fault.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 1 && fault.betweenRuns) fault.betweenRuns(d);
        Process p;
        ASSERT_TRUE(Start(p, d.path + L"\\Setup.exe", d.path));
        Outcome r = Drive(p);
        for (HANDLE h : d.held) CloseHandle(h);
        d.held.clear();

        // No crash, no hang: the run ends by itself, with 1 exactly when it
        // reported a failure.
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << Describe(r);
        EXPECT_EQ(r.exitCode, fault.exitCode) << Describe(r);
        EXPECT_EQ(r.reports.size(), r.exitCode == 1 ? 1u : 0u) << Describe(r);
        if (r.exitCode == 1 && !r.reports.empty()) {
            if (fault.reported) {
                for (const std::wstring& text : fault.reported(d))
                    EXPECT_NE(r.reports[0].find(text), std::wstring::npos) << "not reported: " << text;
            }
            const RECT& w = r.reportRects[0];
            EXPECT_TRUE(w.left >= screen.left && w.top >= screen.top && w.right <= screen.right &&
                        w.bottom <= screen.bottom)
                << "report window " << w.left << "," << w.top << " - " << w.right << "," << w.bottom
                << " leaves the screen";
        }

        // Nothing lost, nothing left over: C:\Torvex holds at most the four
        // files, each whole (the checks of the case say which copy).
        if (IsFolder(kTarget)) {
            for (const std::wstring& f : Entries(kTarget))
                EXPECT_TRUE(std::find(kFileNames, kFileNames + 4, f) != kFileNames + 4) << "left over: " << f;
        }
        fault.check(d, r);
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, Faults, ::testing::ValuesIn(kFaults), CaseName());

// Twenty runs in a row leave exactly the four files, the last ones.
TEST(Hardening, TwentyRunsInARowLeaveExactlyTheFourFiles) {
    ClearTarget();
    std::wstring dist = MakeDist(L"twenty-runs");
    for (int run = 1; run <= 20; ++run) {
        WriteFile(Source(dist, kFileNames[0]), "Torvex.exe of run " + std::to_string(run));
        Outcome r = RunFrom(dist);
        ASSERT_EQ(r.exitCode, 0) << "run " << run << ": " << Describe(r);
    }
    EXPECT_EQ(Entries(kTarget), FourFiles());
    EXPECT_EQ(ReadFile(Target(kFileNames[0])), "Torvex.exe of run 20");
}

}  // namespace
