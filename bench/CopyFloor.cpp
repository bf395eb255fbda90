// The floor for the installation run: the folder and the four plain copies
// with the same full paths, nothing else; built as ToolFloor.exe it also
// starts the driver installation tool through the shell, as the run does.
// Built as DurableFloor.exe it does the durable work of the run instead of
// the plain copies: each file copied to a temporary file beside its
// destination and flushed to the disk, then each moved to its name, written
// through; then the tool's start.
// The bench driver starts it, waits until it is ready, and times it from the
// go signal to its end, as it times Setup.exe from the dismissal of the
// announcement to its end.
#include <windows.h>
#ifdef START_TOOL
#include <shellapi.h>
#endif

#ifdef DURABLE
static char staged[4][MAX_PATH];

static void Stage(int i, const char* dir, const char* name) {
    char source[MAX_PATH * 2];
    lstrcpyA(source, dir);
    lstrcatA(source, name);
    GetTempFileNameA("C:\\Torvex", "tvx", 0, staged[i]);
    CopyFileA(source, staged[i], FALSE);
    HANDLE h = CreateFileA(staged[i], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FlushFileBuffers(h);
    CloseHandle(h);
}

static void Replace(int i, const char* name) {
    char destination[MAX_PATH];
    lstrcpyA(destination, "C:\\Torvex\\");
    lstrcatA(destination, name);
    MoveFileExA(staged[i], destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
#else
static void Copy(const char* dir, const char* name) {
    char source[MAX_PATH * 2], destination[MAX_PATH];
    lstrcpyA(source, dir);
    lstrcatA(source, name);
    lstrcpyA(destination, "C:\\Torvex\\");
    lstrcatA(destination, name);
    CopyFileA(source, destination, FALSE);
}
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "TorvexBenchReady");
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "TorvexBenchGo");
    if (ready) SetEvent(ready);
    if (go) WaitForSingleObject(go, 60000);

    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH - 1, dir);
    if (n == 0 || n >= MAX_PATH - 1) return 1;
    if (dir[n - 1] != '\\') lstrcatA(dir, "\\");
    CreateDirectoryA("C:\\Torvex", nullptr);
#ifdef DURABLE
    const char* const names[4] = {"Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat", "Kudor_Settings.dat"};
    for (int i = 0; i < 4; ++i) Stage(i, dir, names[i]);
    for (int i = 0; i < 4; ++i) Replace(i, names[i]);
#else
    Copy(dir, "Torvex.exe");
    Copy(dir, "MCP2221DLL-UM_x86.dll");
    Copy(dir, "Torvex_Settings.dat");
    Copy(dir, "Kudor_Settings.dat");
#endif
#ifdef START_TOOL
    char tool[MAX_PATH * 2];
    lstrcpyA(tool, dir);
    lstrcatA(tool, "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\"
                   "McphCdcDriverInstallationTool.exe");
    ShellExecuteA(nullptr, "open", tool, nullptr, nullptr, SW_SHOWNORMAL);
#endif
    return 0;
}
