// The bench's measuring driver, run under the same Wine as the programs it
// measures. It starts each program the way Windows would and polls for what
// a person would wait for, interleaving the programs run by run.
//
//   BenchDriver startup ROUNDS NAME=EXE ...   start-up time and peak working set
//   BenchDriver install ROUNDS NAME=EXE ...   time of an installation run
//   BenchDriver probe ROUNDS NAME=EXE ...     Setup.exe's answers during a run
//
// NAME says how the program is driven: "setup" (Setup.exe; also any name
// that begins so, for variants), "peer" (the NSIS installer), "floor" (the
// minimal window), "copyfloor" (the four plain copies), "toolfloor" (the
// copies and the start of the tool), "durablefloor" (the durable copies, each
// flushed while the next is made, and the start of the tool) or
// "sequentialfloor" (the same, each copy flushed before the next) or
// "hashfloor" (the release build's bytes read and hashed, nothing else). Each
// program runs with its own folder as current directory. One line per run
// goes to stdout ("startup NAME MS PEAK_BYTES ROUND", "install NAME MS
// ROUND" or "probe NAME LONGEST_MS PROBES RUN_MS ROUND"); a first round
// warms the caches and is not printed.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kTarget[] = "C:\\Torvex";
const char* const kFiles[4] = {"Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat",
                               "Kudor_Settings.dat"};
constexpr DWORD kPollMs = 2;
constexpr DWORD kStartDeadlineMs = 60000;
constexpr DWORD kRunDeadlineMs = 300000;

double Now() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

struct Program {
    std::string name, exe, dir;
};

struct Process {
    PROCESS_INFORMATION pi{};
    ~Process() {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(pi.hProcess, 99);
                WaitForSingleObject(pi.hProcess, 10000);
            }
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

bool Start(Process& p, const Program& program) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    std::string cmd = "\"" + program.exe + "\"";
    return CreateProcessA(program.exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                          program.dir.c_str(), &si, &p.pi);
}

struct Search {
    DWORD pid;
    const char* cls;   // any class when null
    HWND except;       // a window not to report
    bool nonEmpty;     // only windows with an area
    HWND found;
};

BOOL CALLBACK Visit(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid || h == s->except || !IsWindowVisible(h)) return TRUE;
    if (s->cls) {
        char cls[64];
        if (!GetClassNameA(h, cls, sizeof cls) || lstrcmpA(cls, s->cls) != 0) return TRUE;
    }
    if (s->nonEmpty) {
        RECT r;
        if (!GetWindowRect(h, &r) || r.right <= r.left || r.bottom <= r.top) return TRUE;
    }
    s->found = h;
    return FALSE;
}

// Polls for a visible top-level window of the process; null after the
// deadline or when the process has ended.
HWND WaitForWindow(const Process& p, const char* cls, HWND except = nullptr, bool nonEmpty = true) {
    double start = Now();
    for (;;) {
        Search s{p.pi.dwProcessId, cls, except, nonEmpty, nullptr};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        if (WaitForSingleObject(p.pi.hProcess, kPollMs) != WAIT_TIMEOUT) return nullptr;
        if (Now() - start > kStartDeadlineMs) return nullptr;
    }
}

bool Ends(const Process& p, DWORD ms) { return WaitForSingleObject(p.pi.hProcess, ms) == WAIT_OBJECT_0; }

// From CreateProcess to the first visible top-level window with an area
// (Setup.exe's zero-sized taskbar window does not count), then the peak
// working set once that window is up and the program waits for input.
bool MeasureStartup(const Program& program, double& ms, SIZE_T& peak) {
    Process p;
    double t0 = Now();
    if (!Start(p, program)) return false;
    HWND window = WaitForWindow(p, nullptr);
    double t1 = Now();
    if (!window) return false;
    ms = t1 - t0;
    WaitForInputIdle(p.pi.hProcess, 5000);
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    peak = GetProcessMemoryInfo(p.pi.hProcess, &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (!Ends(p, 10000)) fprintf(stderr, "bench: %s did not end when closed\n", program.name.c_str());
    return true;
}

void ClearTarget() {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((std::string(kTarget) + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string path = std::string(kTarget) + "\\" + fd.cFileName;
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(kTarget);
}

// Each of the four copies is there and as long as its source.
bool Installed(const Program& program) {
    for (const char* name : kFiles) {
        WIN32_FILE_ATTRIBUTE_DATA src, dst;
        if (!GetFileAttributesExA((program.dir + "\\" + name).c_str(), GetFileExInfoStandard, &src) ||
            !GetFileAttributesExA((std::string(kTarget) + "\\" + name).c_str(), GetFileExInfoStandard, &dst) ||
            src.nFileSizeLow != dst.nFileSizeLow || src.nFileSizeHigh != dst.nFileSizeHigh)
            return false;
    }
    return true;
}

// Brings the program to the point where the run begins, then times from
// the go (the dismissal of the announcement, or the copy floor's signal) to
// the end of the process.
bool MeasureInstall(const Program& program, double& ms) {
    ClearTarget();
    Process p;
    HANDLE ready = nullptr, go = nullptr;
    HWND announcement = nullptr;
    bool hashes = program.name == "hashfloor";  // copies nothing: nothing installed to look for
    if (program.name == "copyfloor" || program.name == "toolfloor" || program.name == "durablefloor" ||
        program.name == "sequentialfloor" || hashes) {
        ready = CreateEventA(nullptr, FALSE, FALSE, "TorvexBenchReady");
        go = CreateEventA(nullptr, FALSE, FALSE, "TorvexBenchGo");
        if (!Start(p, program)) return false;
        HANDLE both[2] = {ready, p.pi.hProcess};
        if (WaitForMultipleObjects(2, both, FALSE, kStartDeadlineMs) != WAIT_OBJECT_0) return false;
    } else {
        if (!Start(p, program)) return false;
        bool setup = program.name.compare(0, 5, "setup") == 0;
        HWND main = WaitForWindow(p, setup ? "TForm1" : "#32770");
        if (!main) return false;
        // Setup.exe's only button; the NSIS page's "Install" button.
        HWND button = setup ? FindWindowExA(main, nullptr, "Button", nullptr) : GetDlgItem(main, IDOK);
        PostMessageA(button, BM_CLICK, 0, 0);
        announcement = WaitForWindow(p, setup ? "TMessageForm" : "#32770", main);
        if (!announcement) return false;
    }
    double t0 = Now();
    if (go)
        SetEvent(go);
    else
        PostMessageA(announcement, WM_COMMAND, IDOK, 0);
    bool ended = Ends(p, kRunDeadlineMs);
    double t1 = Now();
    if (ready) CloseHandle(ready);
    if (go) CloseHandle(go);
    DWORD code = 1;
    GetExitCodeProcess(p.pi.hProcess, &code);
    if (!ended || code != 0 || (!hashes && !Installed(program))) return false;
    ms = t1 - t0;
    return true;
}

// From the dismissal of the announcement to the end of the run, the main
// window is sent WM_NULL every 20 ms, as a system that watches for hung
// windows does; `longest` is the longest it took to answer one.
bool MeasureProbe(const Program& program, double& longest, int& probes, double& ms) {
    ClearTarget();
    Process p;
    if (!Start(p, program)) return false;
    HWND main = WaitForWindow(p, "TForm1");
    if (!main) return false;
    PostMessageA(FindWindowExA(main, nullptr, "Button", nullptr), BM_CLICK, 0, 0);
    HWND announcement = WaitForWindow(p, "TMessageForm", main);
    if (!announcement) return false;
    longest = 0;
    probes = 0;
    double t0 = Now();
    PostMessageA(announcement, WM_COMMAND, IDOK, 0);
    do {
        DWORD_PTR result;
        double sent = Now();
        BOOL answered = SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
        double wait = Now() - sent;
        if (!answered && (!IsWindow(main) || Ends(p, 0))) break;  // the run is over
        if (wait > longest) longest = wait;
        ++probes;
    } while (!Ends(p, 20));
    bool ended = Ends(p, kRunDeadlineMs);
    ms = Now() - t0;
    DWORD code = 1;
    GetExitCodeProcess(p.pi.hProcess, &code);
    return ended && code == 0 && Installed(program);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: BenchDriver startup|install|probe ROUNDS NAME=EXE ...\n");
        return 2;
    }
    std::string mode = argv[1];
    int rounds = atoi(argv[2]);
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        std::string exe = arg.substr(eq + 1);
        programs.push_back({arg.substr(0, eq), exe, exe.substr(0, exe.find_last_of('\\'))});
    }
    int failures = 0;
    // Round by round, each program once; each round begins one program
    // further on, so that every program follows every other one equally
    // often (what one leaves behind can slow down the next).
    for (int round = 0; round <= rounds; ++round) {
        for (size_t i = 0; i < programs.size(); ++i) {
            const Program& program = programs[(i + static_cast<size_t>(round)) % programs.size()];
            double ms = 0, longest = 0;
            SIZE_T peak = 0;
            int probes = 0;
            bool ok = mode == "startup" ? MeasureStartup(program, ms, peak)
                      : mode == "probe" ? MeasureProbe(program, longest, probes, ms)
                                        : MeasureInstall(program, ms);
            if (!ok) {
                fprintf(stderr, "bench: %s run %d of %s failed\n", mode.c_str(), round, program.name.c_str());
                ++failures;
                continue;
            }
            if (round == 0) continue;  // warm-up
            if (mode == "startup")
                printf("startup %s %.1f %lu %d\n", program.name.c_str(), ms, static_cast<unsigned long>(peak),
                       round);
            else if (mode == "probe")
                printf("probe %s %.1f %d %.1f %d\n", program.name.c_str(), longest, probes, ms, round);
            else
                printf("install %s %.1f %d\n", program.name.c_str(), ms, round);
            fflush(stdout);
        }
    }
    if (mode != "startup") ClearTarget();
    return failures ? 1 : 0;
}
