// Stands in for the driver installation tool when trying the installer: it
// records that it ran, with its current directory in UTF-8 (so that a folder
// of any name can be checked), in ran.txt beside itself (or in the file that
// STANDIN_RECORD names) and ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    static wchar_t record[32768], dir[32768];
    static char utf8[32768 * 3];
    DWORD n = GetEnvironmentVariableW(L"STANDIN_RECORD", record, 32768);
    if (n == 0 || n >= 32768) {
        n = GetModuleFileNameW(nullptr, record, 32768 - 8);
        wchar_t* slash = record;
        for (wchar_t* p = record; *p; ++p)
            if (*p == L'\\') slash = p + 1;
        lstrcpyW(slash, L"ran.txt");
    }
    DWORD len = GetCurrentDirectoryW(32768, dir);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, dir, static_cast<int>(len), utf8, sizeof utf8, nullptr, nullptr);
    HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(f, utf8, bytes > 0 ? bytes : 0, &written, nullptr);
    WriteFile(f, "\r\n", 2, &written, nullptr);
    CloseHandle(f);
    return 0;
}
