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

using namespace e2e;

namespace {

const DWORD kRunMs = 60000;

std::string Target(const char* name) { return std::string(kTarget) + "\\" + name; }
std::string OldContent(const char* name) { return std::string("old copy of ") + name; }

// The four names as a listing of C:\Torvex shows them.
std::vector<std::string> FourFiles() {
    std::vector<std::string> names(kFileNames, kFileNames + 4);
    std::sort(names.begin(), names.end());
    return names;
}

// A file's content for a failure message: short ones whole, long ones by
// their length and beginning.
std::string Shown(const std::string& content) {
    if (content.size() <= 60) return "\"" + content + "\"";
    return std::to_string(content.size()) + " bytes \"" + content.substr(0, 30) + "...\"";
}

std::string WithoutCR(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// What a person sees of one run: the main window's first field, the
// announcement, the failure reports, and how the process ended.
struct Outcome {
    std::string edit1;
    std::string announcement;
    std::vector<std::string> reports;
    std::vector<RECT> reportRects;
    int exitCode = -2;
};

// The text of a message window: its read-only field when the text is long,
// otherwise its text label (the icon is a label without text).
std::string MessageText(HWND msg) {
    for (HWND h : Children(msg, "Edit")) return WithoutCR(TextOf(h));
    std::string text;
    for (HWND h : Children(msg, "Static")) {
        std::string s = TextOf(h);
        if (!s.empty()) text = s;
    }
    return text;
}

// Presses "Installation starten", dismisses the announcement, answers any
// failure report with "Abbrechen", and waits for the process to end. Every wait has a deadline; a
// process that hangs is killed and shows as exit code -1.
Outcome Drive(Process& p) {
    Outcome r;
    MainWindow w;
    if (!w.Find(p.Id(), kRunMs)) {
        r.exitCode = WaitExit(p, 0);
        return r;
    }
    r.edit1 = TextOf(w.edit1);
    PostMessageA(w.button1, BM_CLICK, 0, 0);  // posted: the handler runs a modal loop
    HWND announcement = WaitForWindow(p.Id(), "TMessageForm", kRunMs);
    if (!announcement) {
        r.exitCode = WaitExit(p, 0);
        return r;
    }
    r.announcement = MessageText(announcement);
    PostMessageA(announcement, WM_COMMAND, IDOK, 0);

    // Then the process ends, or a failure report appears (a new message
    // window) and is dismissed, and so on.
    std::vector<HWND> seen = {announcement};
    bool ended = false;
    for (;;) {
        HWND report = nullptr;
        WaitFor([&] {
            if (WaitForSingleObject(p.pi.hProcess, 0) == WAIT_OBJECT_0) return ended = true;
            for (HWND h : TopLevelWindows(p.Id(), "TMessageForm"))
                if (IsWindowVisible(h) && std::find(seen.begin(), seen.end(), h) == seen.end()) {
                    report = h;
                    return true;
                }
            return false;
        }, kRunMs);
        if (!report) break;
        seen.push_back(report);
        // The controls are made before the window is shown; wait for the text all the same.
        WaitFor([&] { return !MessageText(report).empty(); });
        r.reports.push_back(MessageText(report));
        r.reportRects.push_back(WindowRect(report));
        PostMessageA(report, WM_COMMAND, IDCANCEL, 0);  // "Abbrechen"
    }
    r.exitCode = WaitExit(p, ended ? kRunMs : 0);  // not ended by now: hung, killed, -1
    // Then what it started (the tool) has done its work too.
    if (r.exitCode >= 0 && !WaitAllEnded(p, kRunMs)) r.exitCode = -1;
    return r;
}

Outcome Install(const std::string& dist) {
    Process p;
    if (!Start(p, dist + "\\Setup.exe", dist)) return Outcome{};
    return Drive(p);
}

std::string Describe(const Outcome& r) {
    std::string s = "exit code " + std::to_string(r.exitCode) + ", " + std::to_string(r.reports.size()) +
                    " report(s)";
    for (const std::string& t : r.reports) s += "\n---\n" + t;
    return s;
}

void ExpectKeptCopy(const char* name) {
    std::string now = ReadFile(Target(name));
    EXPECT_TRUE(now == OldContent(name)) << name << " is not the old copy: " << Shown(now);
}

void PutOldCopies() {
    ClearTarget();
    CreateDirectoryA(kTarget, nullptr);
    for (const char* f : kFileNames) WriteFile(Target(f), OldContent(f));
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    return SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

// A distribution folder whose path is `length` characters long, reached
// through nested folders of plain names.
std::string LongDistName(size_t length) {
    size_t base = (BinDir() + "\\e2e-dist\\").size();
    std::string name;
    while (base + name.size() < length) {
        size_t left = length - base - name.size();
        if (!name.empty()) {
            name += '\\';
            --left;
        }
        name += std::string(left < 60 ? left : 60, 'L');
    }
    return name;
}

std::wstring Wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    w.resize(n - 1);
    return w;
}

// Puts the stand-in tool into the driver package of `dist` however long the
// path gets, through the system's long-path form.
bool PutDriverTool(const std::string& dist) {
    std::wstring dir = L"\\\\?\\" + Wide(dist);
    std::string folder = kToolFolder;
    size_t start = 0;
    for (;;) {
        size_t end = folder.find('\\', start);
        dir += L"\\" + Wide(folder.substr(start, end - start));
        CreateDirectoryW(dir.c_str(), nullptr);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return CopyFileW(Wide(BinDir() + "\\DriverToolStandin.exe").c_str(), (dir + L"\\" + Wide(kToolName)).c_str(),
                     FALSE);
}

// ---------------------------------------------------------------------------
// DLLs planted in the distribution folder

// Names of system DLLs that the installer, the class library or the system
// libraries behind them load (here or on Windows), and that a DLL search
// starting in the program's folder would take from there. Wine takes most of
// them from its own builtins whatever lies in the folder; shcore it takes
// from the folder, and shell32 and shlwapi import it.
const char* const kPlantedNames[] = {
    "version.dll", "uxtheme.dll", "dwmapi.dll", "comctl32.dll", "cryptbase.dll", "shcore.dll", "shlwapi.dll",
    "imm32.dll", "ole32.dll", "oleaut32.dll", "combase.dll", "rpcrt4.dll", "msimg32.dll", "propsys.dll",
    "profapi.dll", "userenv.dll", "windowscodecs.dll", "setupapi.dll", "apphelp.dll", "winmm.dll", "msctf.dll",
    "textshaping.dll", "wldp.dll", "edputil.dll", "sspicli.dll", "secur32.dll", "ntmarta.dll", "clbcatq.dll",
    "windows.storage.dll",
};

TEST(Hardening, AFullRunLoadsNoDllFromTheDistributionFolder) {
    ClearTarget();
    std::string dist = MakeDist("planted-dlls");
    for (const char* name : kPlantedNames)
        ASSERT_TRUE(CopyFileA((BinDir() + "\\PlantedDll.dll").c_str(), (dist + "\\" + name).c_str(), FALSE));

    Outcome r = Install(dist);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);

    // Each planted copy notes the program that loaded it. The stand-in tool
    // starts with the distribution folder as its current directory, but only
    // the installer is under test here.
    std::string loaded;
    for (const char* name : kPlantedNames) {
        std::string mark = ReadFile(dist + "\\" + name + ".loaded");
        if (mark.find("Setup.exe") != std::string::npos) loaded += std::string(" ") + name;
    }
    EXPECT_EQ(loaded, "") << "Setup.exe loaded these planted DLLs from its own folder";
    for (const char* f : kFileNames) EXPECT_EQ(ReadFile(Target(f)), ReadFile(dist + "\\" + f)) << f;
}

// ---------------------------------------------------------------------------
// A copy that fails part-way

// The Linux path of a Windows path (Wine's own call).
std::string UnixPath(const std::string& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(Wide(path).c_str()) : nullptr;
    std::string out = unix ? unix : "";
    if (unix) HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Starts Setup.exe in `dist` as a Linux process whose files cannot grow
// beyond `limitKiB`: a write past the limit fails (instead of ending the
// process), as on a disk that fills up. This is how a copy is made to fail
// part-way under Wine, whose byte-range locks do not stop other processes'
// reads and which has no small disk to fill. Windows cannot start a program
// so, hence the Linux shell; the installer is then found by its window and
// its Windows process opened for the rest of the run.
bool StartWithFileSizeLimit(Process& p, const std::string& dist, unsigned limitKiB) {
    std::string unixDist = UnixPath(dist);
    if (unixDist.empty()) return false;
    std::string cmd = "/bin/bash -c \"cd '" + unixDist + "' && trap '' XFSZ && ulimit -f " +
                      std::to_string(limitKiB) + " && exec wine Setup.exe\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION shell{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, BinDir().c_str(), &si, &shell))
        return false;
    if (shell.hProcess) CloseHandle(shell.hProcess);
    if (shell.hThread) CloseHandle(shell.hThread);
    std::wstring exe = Wide(dist + "\\Setup.exe");
    return WaitFor([&] {
        for (HWND h = FindWindowExA(nullptr, nullptr, "TForm1", nullptr); h;
             h = FindWindowExA(nullptr, h, "TForm1", nullptr)) {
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
    std::string dist = MakeDist("copy-fails-part-way");
    // A large source, read-only as on a CD; the copy of it fails after 4 MiB.
    std::string big = dist + "\\" + kFileNames[2];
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
    EXPECT_NE(r.reports[0].find(big), std::string::npos) << r.reports[0];
    EXPECT_NE(r.reports[0].find("C:\\Torvex sind unverändert"), std::string::npos) << r.reports[0];
    for (const char* f : kFileNames) ExpectKeptCopy(f);
    EXPECT_EQ(ListFiles(kTarget), FourFiles()) << "a stray file is left";
}

// ---------------------------------------------------------------------------
// Faults around the run

// A distribution folder made for one case. `path` is what the installer
// shows and uses.
struct Dist {
    std::string path;
    std::vector<HANDLE> held;  // handles the case keeps open during the run
};

struct Fault {
    const char* name;
    std::function<void(Dist&)> arrange;
    int exitCode;
    // Texts the failure report must contain (paths, as the installer spells them).
    std::function<std::vector<std::string>(const Dist&)> reported;
    // Checks of what the run left, beyond the rules every case keeps.
    std::function<void(const Dist&, const Outcome&)> check;
    int runs = 1;
    std::function<void(Dist&)> betweenRuns = nullptr;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

std::string SourceOf(const Dist& d, const char* name) { return d.path + "\\" + name; }
std::string ToolOf(const Dist& d) { return d.path + "\\" + kToolFolder + "\\" + kToolName; }
bool IsReadOnly(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}
// The tool runs on by itself after Setup.exe has ended. Drive has waited until
// the tool has ended too, so its record, if any, is complete.
bool ToolRan(const Dist& d) { return Exists(d.path + "\\" + kToolFolder + "\\ran.txt"); }

void ExpectInstalled(const Dist& d, const char* name) {
    std::string now = ReadFile(Target(name)), source = ReadFile(SourceOf(d, name));
    EXPECT_TRUE(!source.empty() && now == source) << name << " is not the new copy: " << Shown(now);
}
void ExpectKept(const char* name) { ExpectKeptCopy(name); }

const Fault kFaults[] = {
    {"TargetFolderIsAFile",
     [](Dist& d) {
         ClearTarget();
         WriteFile(kTarget, "a file in the way");
         d.path = MakeDist("target-is-a-file");
     },
     1,
     [](const Dist&) { return std::vector<std::string>{std::string("angelegt werden:\n") + kTarget}; },
     [](const Dist& d, const Outcome&) {
         EXPECT_EQ(ReadFile(kTarget), "a file in the way");
         EXPECT_TRUE(ToolRan(d)) << "the tool is started all the same";
     }},

    {"ReadOnlySourcesTwice",
     [](Dist& d) {
         ClearTarget();
         d.path = MakeDist("read-only-sources");
         for (const char* f : kFileNames) SetReadOnly(SourceOf(d, f), true);
     },
     0, nullptr,
     [](const Dist& d, const Outcome&) {
         for (const char* f : kFileNames) {
             ExpectInstalled(d, f);
             EXPECT_FALSE(IsReadOnly(Target(f))) << f << " is installed read-only";
         }
     },
     2,
     [](Dist& d) {  // a newer medium, read-only too
         for (const char* f : kFileNames) {
             SetReadOnly(SourceOf(d, f), false);
             WriteFile(SourceOf(d, f), std::string("second version of ") + f);
             SetReadOnly(SourceOf(d, f), true);
         }
     }},

    {"DestinationHeldOpen",
     [](Dist& d) {
         PutOldCopies();
         d.path = MakeDist("destination-held-open");
         // Open without any sharing, as a running program holds its files.
         d.held.push_back(CreateFileA(Target(kFileNames[0]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
     },
     1, [](const Dist&) { return std::vector<std::string>{Target(kFileNames[0])}; },
     [](const Dist&, const Outcome&) {
         for (const char* f : kFileNames) ExpectKept(f);  // the set stays whole
     }},

    {"SourceMissing",
     [](Dist& d) {
         PutOldCopies();
         d.path = MakeDist("source-missing");
         DeleteFileA(SourceOf(d, kFileNames[2]).c_str());
     },
     1, [](const Dist& d) { return std::vector<std::string>{SourceOf(d, kFileNames[2])}; },
     [](const Dist& d, const Outcome&) {
         ExpectKept(kFileNames[2]);
         for (int i : {0, 1, 3}) ExpectInstalled(d, kFileNames[i]);
         EXPECT_TRUE(ToolRan(d));
     }},

    {"DriverPackageMissing",
     [](Dist& d) {
         PutOldCopies();
         DistOptions o;
         o.driverPackage = false;
         d.path = MakeDist("driver-package-missing", o);
     },
     1, [](const Dist& d) { return std::vector<std::string>{ToolOf(d)}; },
     [](const Dist& d, const Outcome&) {
         for (const char* f : kFileNames) ExpectInstalled(d, f);
     }},

    // The folder itself is within the usual limit, the driver tool's path
    // inside it (96 characters more) is beyond it: the four files are
    // installed, the shell cannot start a program by a path that long, and
    // the run says so.
    {"ToolPathBeyond260Characters",
     [](Dist& d) {
         ClearTarget();
         DistOptions o;
         o.driverPackage = false;
         d.path = MakeDist(LongDistName(185), o);
         ASSERT_TRUE(PutDriverTool(d.path));
     },
     1, [](const Dist& d) { return std::vector<std::string>{ToolOf(d)}; },
     [](const Dist& d, const Outcome& r) {
         EXPECT_GT(ToolOf(d).size(), 260u);
         EXPECT_EQ(r.edit1, d.path + "\\") << "the folder is read whole";
         for (const char* f : kFileNames) ExpectInstalled(d, f);
     }},

    // Five failures with long paths: the report must fit on the screen and
    // show every path in full.
    {"ReportOfManyLongPaths",
     [](Dist& d) {
         ClearTarget();
         DistOptions o;
         o.files = false;
         o.driverPackage = false;
         d.path = MakeDist(LongDistName(240), o);
     },
     1,
     [](const Dist& d) {
         std::vector<std::string> r;
         for (const char* f : kFileNames) r.push_back(SourceOf(d, f) + "\n");
         r.push_back(ToolOf(d) + "\n");
         return r;
     },
     [](const Dist&, const Outcome&) { EXPECT_TRUE(ListFiles(kTarget).empty()); }},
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
        ASSERT_TRUE(Start(p, d.path + "\\Setup.exe", d.path));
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
                for (const std::string& text : fault.reported(d))
                    EXPECT_NE(r.reports[0].find(text), std::string::npos) << "not reported: " << text;
            }
            const RECT& w = r.reportRects[0];
            EXPECT_TRUE(w.left >= screen.left && w.top >= screen.top && w.right <= screen.right &&
                        w.bottom <= screen.bottom)
                << "report window " << w.left << "," << w.top << " - " << w.right << "," << w.bottom
                << " leaves the screen";
        }

        // Nothing lost, nothing left over: C:\Torvex holds at most the four
        // files, each whole (the checks of the case say which copy).
        DWORD attributes = GetFileAttributesA(kTarget);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            for (const std::string& f : ListFiles(kTarget))
                EXPECT_TRUE(std::find(kFileNames, kFileNames + 4, f) != kFileNames + 4) << "left over: " << f;
        }
        fault.check(d, r);
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return info.param.name; });

// Twenty runs in a row leave exactly the four files, the last ones.
TEST(Hardening, TwentyRunsInARowLeaveExactlyTheFourFiles) {
    ClearTarget();
    std::string dist = MakeDist("twenty-runs");
    for (int run = 1; run <= 20; ++run) {
        WriteFile(dist + "\\" + kFileNames[0], "Torvex.exe of run " + std::to_string(run));
        Outcome r = Install(dist);
        ASSERT_EQ(r.exitCode, 0) << "run " << run << ": " << Describe(r);
    }
    EXPECT_EQ(ListFiles(kTarget), FourFiles());
    EXPECT_EQ(ReadFile(Target(kFileNames[0])), "Torvex.exe of run 20");
}

}  // namespace
