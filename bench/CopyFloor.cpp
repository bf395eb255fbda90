// The floor for the installation run: the folder and the four plain copies
// with the same full paths, nothing else; built as ToolFloor.exe it also
// starts the driver installation tool through the shell, as the run does.
// (The durable run's floors are DurableFloor.cpp.)
// The bench driver starts it, waits until it is ready, and times it from the
// go signal to its end.
#include <windows.h>
#ifdef START_TOOL
#include <shellapi.h>
#endif

static void Copy(const wchar_t* dir, const wchar_t* name) {
    wchar_t source[MAX_PATH * 2], destination[MAX_PATH];
    lstrcpyW(source, dir);
    lstrcatW(source, name);
    lstrcpyW(destination, L"C:\\Torvex\\");
    lstrcatW(destination, name);
    CopyFileW(source, destination, FALSE);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "TorvexBenchReady");
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "TorvexBenchGo");
    if (ready) SetEvent(ready);
    if (go) WaitForSingleObject(go, 60000);

    wchar_t dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH - 1, dir);
    if (n == 0 || n >= MAX_PATH - 1) return 1;
    if (dir[n - 1] != L'\\') lstrcatW(dir, L"\\");
    CreateDirectoryW(L"C:\\Torvex", nullptr);
    Copy(dir, L"Torvex.exe");
    Copy(dir, L"MCP2221DLL-UM_x86.dll");
    Copy(dir, L"Torvex_Settings.dat");
    Copy(dir, L"Kudor_Settings.dat");
#ifdef START_TOOL
    wchar_t tool[MAX_PATH * 2];
    lstrcpyW(tool, dir);
    lstrcatW(tool, L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\"
                   L"McphCdcDriverInstallationTool.exe");
    ShellExecuteW(nullptr, L"open", tool, nullptr, nullptr, SW_SHOWNORMAL);
#endif
    return 0;
}
