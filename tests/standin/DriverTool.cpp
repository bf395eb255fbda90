// Stands in for the driver installation tool when trying the installer: it
// records that it ran, with its current directory in UTF-8 (so that a folder
// of any name can be checked), in ran.txt beside itself (or in the file that
// STANDIN_RECORD names) and ends.
//
// With STANDIN_LISTING set to a file name, it then also waits (a minute at
// most) until a file of that name with ".go" added appears, and writes to
// that file (whole, under a name of its own first) its own path and then the
// entries of its own folder, one a line: what it would find beside itself as
// it runs, a moment after it started.
#include <windows.h>

static wchar_t record[32768], dir[32768], listing[32768], other[32768];
static char utf8[32768 * 3];

static void Line(HANDLE f, const wchar_t* text, int length) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, nullptr, nullptr);
    DWORD written;
    WriteFile(f, utf8, bytes > 0 ? bytes : 0, &written, nullptr);
    WriteFile(f, "\r\n", 2, &written, nullptr);
}

static void List() {
    DWORD n = GetEnvironmentVariableW(L"STANDIN_LISTING", listing, 32768 - 8);
    if (n == 0 || n >= 32768 - 8) return;
    lstrcpyW(other, listing);
    lstrcatW(other, L".go");
    DWORD start = GetTickCount();
    while (GetFileAttributesW(other) == INVALID_FILE_ATTRIBUTES)
        if (GetTickCount() - start > 60000) return;
        else Sleep(10);
    lstrcpyW(other, listing);
    lstrcatW(other, L".new");
    HANDLE f = CreateFileW(other, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD len = GetModuleFileNameW(nullptr, dir, 32768 - 8);
    Line(f, dir, static_cast<int>(len));
    wchar_t* slash = dir;
    for (wchar_t* p = dir; *p; ++p)
        if (*p == L'\\') slash = p + 1;
    lstrcpyW(slash, L"*");
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(dir, &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (lstrcmpW(found.cFileName, L".") && lstrcmpW(found.cFileName, L".."))
                Line(f, found.cFileName, lstrlenW(found.cFileName));
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    CloseHandle(f);
    MoveFileExW(other, listing, MOVEFILE_REPLACE_EXISTING);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    DWORD n = GetEnvironmentVariableW(L"STANDIN_RECORD", record, 32768);
    if (n == 0 || n >= 32768) {
        n = GetModuleFileNameW(nullptr, record, 32768 - 8);
        wchar_t* slash = record;
        for (wchar_t* p = record; *p; ++p)
            if (*p == L'\\') slash = p + 1;
        lstrcpyW(slash, L"ran.txt");
    }
    DWORD len = GetCurrentDirectoryW(32768, dir);
    HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    Line(f, dir, static_cast<int>(len));
    CloseHandle(f);
    List();
    return 0;
}
