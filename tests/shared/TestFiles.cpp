/*
 * Works on files through Win32 calls, and on Wine hands the jobs Win32 cannot do to a Linux shell.
 * Paths given to the file calls go through one helper first, so callers pass full paths with
 * backslashes. Deleting a tree builds on the folder listing and, for a link Win32 will not remove,
 * on the shell. The shell reports back through a status file beside the test program, which is
 * polled with the same reader the tests use.
 */
#include "TestFiles.h"

namespace testfiles {

std::wstring BinDir() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L'\\'));
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// ---- Files -----------------------------------------------------------------------

namespace {
// The "\\?\" form of a full path: no length limit, no interpretation.
std::wstring Long(const std::wstring& path) {
    // Lets a prefixed path through unchanged, which RemoveTree needs when it hands its own
    // prefixed path to Listing and to itself.
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    // A share keeps one of its two backslashes: "\\srv\dir" becomes "\\?\UNC\srv\dir".
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + path.substr(1);
    return L"\\\\?\\" + path;
}
}  // namespace

std::string ReadFile(const std::wstring& path) {
    HANDLE f = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads the same as an empty one; Exists tells them apart.
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string s;
    char buf[65536];
    DWORD got;
    while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(f);
    return s;
}

bool WriteFile(const std::wstring& path, const std::string& content) {
    // Replaces old content; with no sharing, the open fails while another handle reads or writes
    // the file.
    HANDLE f = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == content.size();
}

bool CopyTo(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(Long(from).c_str(), Long(to).c_str(), FALSE) != FALSE;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(Long(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetReadOnly(const std::wstring& path, bool readOnly) {
    // Replaces the whole attribute set, so a hidden or system mark is lost either way.
    return SetFileAttributesW(Long(path).c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

void MakeDirs(const std::wstring& path) {
    // For "\\?\C:\a\b" the search from index 7 finds the backslash at 8, so "\\?\C:\a" is made
    // before the whole path. Failures are ignored, since a folder already there also counts as
    // one.
    std::wstring p = Long(path);
    // After "\\?\X:\": each folder on the way, then the last one.
    for (size_t i = p.find(L'\\', 7); i != std::wstring::npos; i = p.find(L'\\', i + 1))
        CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(p.c_str(), nullptr);
}

void RemoveTree(const std::wstring& path) {
    std::wstring p = Long(path);
    DWORD attr = GetFileAttributesW(p.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {  // the link itself, not what it leads to
        if (!RemoveDirectoryW(p.c_str()) && UnderWine()) RunUnix(L"rm -f '" + UnixPath(path) + L"'");
        return;
    }
    // A read-only file or folder would refuse deletion. The type test below still uses the
    // attributes read earlier.
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(p.c_str());
        return;
    }
    // The listing is complete and its search handle closed before the first deletion.
    for (const auto& e : Listing(p)) {
        std::wstring name = e.first;
        if (name.back() == L'\\') name.pop_back();  // a folder
        RemoveTree(p + L"\\" + name);
    }
    RemoveDirectoryW(p.c_str());
}

std::map<std::wstring, ULONGLONG> Listing(const std::wstring& dir) {
    std::map<std::wstring, ULONGLONG> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Long(dir) + L"\\*").c_str(), &fd);
    // A missing folder gives an empty map, just like an empty one.
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            out[name + L"\\"] = 0;
        else
            out[name] = (static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

std::vector<std::wstring> Entries(const std::wstring& dir) {
    std::vector<std::wstring> out;
    for (const auto& e : Listing(dir)) out.push_back(e.first);
    return out;
}

// ---- The Linux side ---------------------------------------------------------------

std::wstring UnixPath(const std::wstring& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unix) return L"";
    // The count includes the ending null: "/tmp" gives 5, so the string gets 4 characters.
    int n = MultiByteToWideChar(CP_UTF8, 0, unix, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, unix, -1, &out[0], n);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

bool StartUnix(std::wstring commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the parameter taken by value.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, BinDir().c_str(), &si, &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return true;
}

bool RunUnix(const std::wstring& command, DWORD ms) {
    // The shell leaves its exit status in a file of its own once it is done:
    // a Linux program started from Wine is not waited for like a Windows one.
    static int runs = 0;
    // Process id and counter keep concurrent test programs and successive runs from reading each
    // other's status.
    std::wstring done = BinDir() + L"\\unix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++runs) + L".status";
    if (!StartUnix(L"/bin/sh -c \"" + command + L"; echo $? > '" + UnixPath(done) + L"'\"")) return false;
    std::string status;
    // The redirection creates the file before echo fills it, so only a final newline proves the
    // status complete. After a timeout the command may still be running.
    WaitFor([&] { return !(status = ReadFile(done)).empty() && status.back() == '\n'; }, ms);
    DeleteFileW(done.c_str());
    return status == "0\n";
}

}  // namespace testfiles
