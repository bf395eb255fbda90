// Stands in for the driver installation tool when trying the installer: it
// records that it ran, with its current directory, in ran.txt beside itself
// (or in the file that STANDIN_RECORD names) and ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char record[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableA("STANDIN_RECORD", record, sizeof record);
    if (n == 0 || n >= sizeof record) {
        n = GetModuleFileNameA(nullptr, record, sizeof record - 8);
        char* slash = record;
        for (char* p = record; *p; ++p)
            if (*p == '\\') slash = p + 1;
        lstrcpyA(slash, "ran.txt");
    }
    char dir[MAX_PATH * 4];
    DWORD len = GetCurrentDirectoryA(sizeof dir, dir);
    HANDLE f = CreateFileA(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(f, dir, len, &written, nullptr);
    WriteFile(f, "\r\n", 2, &written, nullptr);
    CloseHandle(f);
    return 0;
}
