// The floor for what a release build's checks cost: it only reads and hashes
// the bytes the release build checks, with the same API (CNG's SHA-256,
// bcrypt from the system folder, the provider opened once, 1 MB chunks):
// the four files and every file of the driver package, one after another,
// from its current directory. It copies nothing and starts nothing. Under
// Wine the hash (plain C, some 150 MB/s) and not the copy is the limit.
// The bench driver starts it, waits until it is ready, and times it from the
// go signal to its end, as it times the copy floors.
#include <windows.h>

using OpenFn = LONG(WINAPI*)(void**, const wchar_t*, const wchar_t*, ULONG);
using CreateFn = LONG(WINAPI*)(void*, void**, BYTE*, ULONG, BYTE*, ULONG, ULONG);
using DataFn = LONG(WINAPI*)(void*, const BYTE*, ULONG, ULONG);
using FinishFn = LONG(WINAPI*)(void*, BYTE*, ULONG, ULONG);
using DestroyFn = LONG(WINAPI*)(void*);

static CreateFn create;
static DataFn data;
static FinishFn finish;
static DestroyFn destroy;
static void* sha256;
static BYTE buf[1 << 20];
static int failures;

static void Hash(const wchar_t* path) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    void* hash = nullptr;
    if (f == INVALID_HANDLE_VALUE || create(sha256, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
        ++failures;
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        return;
    }
    DWORD got;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data(hash, buf, got, 0);
    BYTE digest[32];
    finish(hash, digest, sizeof digest, 0);
    destroy(hash);
    CloseHandle(f);
}

// Every file below `dir` (with its trailing backslash).
static void HashTree(const wchar_t* dir) {
    wchar_t pattern[MAX_PATH * 2];
    lstrcpyW(pattern, dir);
    lstrcatW(pattern, L"*");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!lstrcmpW(fd.cFileName, L".") || !lstrcmpW(fd.cFileName, L"..")) continue;
        wchar_t path[MAX_PATH * 2];
        lstrcpyW(path, dir);
        lstrcatW(path, fd.cFileName);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            lstrcatW(path, L"\\");
            HashTree(path);
        } else {
            Hash(path);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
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
    wchar_t system[MAX_PATH];
    UINT s = GetSystemDirectoryW(system, MAX_PATH - 16);
    if (s == 0 || s >= MAX_PATH - 16) return 1;
    lstrcatW(system, L"\\bcrypt.dll");
    HMODULE bcrypt = LoadLibraryExW(system, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!bcrypt) return 1;
    auto open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptOpenAlgorithmProvider")));
    create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptCreateHash")));
    data = reinterpret_cast<DataFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptHashData")));
    finish = reinterpret_cast<FinishFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptFinishHash")));
    destroy = reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptDestroyHash")));
    if (!open || !create || !data || !finish || !destroy || open(&sha256, L"SHA256", nullptr, 0) < 0) return 1;

    static const wchar_t* const kFiles[] = {L"Torvex.exe", L"MCP2221DLL-UM_x86.dll", L"Torvex_Settings.dat",
                                            L"Kudor_Settings.dat"};
    for (const wchar_t* name : kFiles) {
        wchar_t path[MAX_PATH * 2];
        lstrcpyW(path, dir);
        lstrcatW(path, name);
        Hash(path);
    }
    wchar_t package[MAX_PATH * 2];
    lstrcpyW(package, dir);
    lstrcatW(package, L"MCP2221 Windows Driver 2014-10-09\\");
    HashTree(package);
    return failures ? 1 : 0;
}
