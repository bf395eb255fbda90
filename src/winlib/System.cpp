#include "System.h"

namespace winlib {

String GetCurrentDir() {
    // Read in UTF-16 and converted as GetCurrentDirectoryA would, but whole:
    // the ANSI call gives up on a folder beyond MAX_PATH characters (Wine
    // returns 0 then, not the size needed), and in a multi-byte code page the
    // ANSI text may need more bytes than the folder has characters.
    HANDLE heap = GetProcessHeap();
    DWORD size = MAX_PATH + 1, n = 0;
    wchar_t* wide = nullptr;
    for (;;) {
        wide = static_cast<wchar_t*>(HeapAlloc(heap, 0, size * sizeof(wchar_t)));
        if (!wide) return String();
        n = GetCurrentDirectoryW(size, wide);
        if (n < size) break;  // n characters written (0 on failure)
        HeapFree(heap, 0, wide);
        size = n;  // too small: n is the size needed, NUL included
    }
    // A letter that the code page cannot spell becomes '?', never a look-alike
    // ("best fit"), so the text cannot name some other existing folder.
    String dir;
    int len = n ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(n), nullptr, 0,
                                      nullptr, nullptr)
                : 0;
    if (len > 0)
        len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(n), dir.Buffer(len), len,
                                  nullptr, nullptr);
    dir.Resize(len > 0 ? static_cast<size_t>(len) : 0);
    HeapFree(heap, 0, wide);
    return dir;
}

String SystemErrorText(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    String s = n ? String(text, n) : String();
    if (text) LocalFree(text);
    if (s.IsEmpty()) {
        char buf[32];
        wsprintfA(buf, "Fehler %lu", code);
        s = buf;
    }
    return s;
}

void HardenDllSearch() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryA("");
}

FARPROC SystemProc(const char* dll, const char* name) {
    String path = SystemDir();
    if (path.IsEmpty()) return nullptr;
    path += dll;
    // A full path: the DLL itself comes from nowhere else, and with the
    // altered search path its own imports are looked for in its folder first.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module ? GetProcAddress(module, name) : nullptr;
}

INT_PTR ShellOpen(const char* file) {
    using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, const char*, const char*, const char*, const char*, int);
    auto shellExecute =
        reinterpret_cast<ShellExecuteFn>(reinterpret_cast<void*>(SystemProc("shell32.dll", "ShellExecuteA")));
    if (!shellExecute) return 0;  // GetLastError tells why
    return reinterpret_cast<INT_PTR>(shellExecute(nullptr, "open", file, nullptr, nullptr, SW_SHOWNORMAL));
}

String SystemDir() {
    String dir;
    UINT n = GetSystemDirectoryA(dir.Buffer(MAX_PATH), MAX_PATH + 1);
    dir.Resize(n <= MAX_PATH ? n : 0);
    if (!dir.IsEmpty() && dir[dir.Length() - 1] != '\\') dir += '\\';
    return dir;
}

}  // namespace winlib
