// A DLL planted in the distribution folder under the name of a system DLL.
// It does nothing but leave a mark: when any process loads it, it appends
// that process's executable path to "<its own path>.loaded". A test that
// finds the mark knows the installer took a DLL from its own folder.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char mark[MAX_PATH * 4 + 8];
    DWORD n = GetModuleFileNameA(self, mark, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return TRUE;
    lstrcpyA(mark + n, ".loaded");
    char exe[MAX_PATH * 4];
    DWORD len = GetModuleFileNameA(nullptr, exe, sizeof exe);
    HANDLE f = CreateFileA(mark, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(f, exe, len, &written, nullptr);
        WriteFile(f, "\r\n", 2, &written, nullptr);
        CloseHandle(f);
    }
    return TRUE;
}
