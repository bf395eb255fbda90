#include "ToolCopy.h"

#include "FolderTrust.h"
#include "Paths.h"
#include "winlib/Folder.h"
#include "winlib/System.h"

namespace setup {

const wchar_t kToolCopyParent[] = L"C:\\";

namespace {

constexpr wchar_t kPrefix[] = L"TorvexSetup.tvx";
constexpr size_t kPrefixLength = 15;
constexpr unsigned kNames = 0x10000;
constexpr unsigned kTries = 64;

// Everything below `path` (no trailing backslash), then `path` itself: a
// link is removed as a link, never followed.
void RemoveTree(const String& path) {
    WIN32_FIND_DATAW found;
    HANDLE list = FindFirstFileW(winlib::ExtendedPath(path + L"\\*").c_str(), &found);
    if (list != INVALID_HANDLE_VALUE) {
        do {
            String name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            String entry = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    RemoveTree(entry);
                else
                    RemoveDirectoryW(winlib::ExtendedPath(entry).c_str());
            } else {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(winlib::ExtendedPath(entry).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(winlib::ExtendedPath(entry).c_str());
            }
        } while (FindNextFileW(list, &found));
        FindClose(list);
    }
    RemoveDirectoryW(winlib::ExtendedPath(path).c_str());
}

}  // namespace

String ToolCopyName(unsigned n) {
    wchar_t name[] = L"TorvexSetup.tvx0000.tmp";
    for (int k = 18; k >= 15; --k, n >>= 4) name[k] = L"0123456789ABCDEF"[n & 15];
    return name;
}

bool IsToolCopyName(const String& name) {
    if (name.Length() != kPrefixLength + 8 || !winlib::SameName(String(name.c_str(), kPrefixLength), kPrefix) ||
        !winlib::SameName(String(name.c_str() + kPrefixLength + 4, 4), L".tmp"))
        return false;
    for (size_t i = kPrefixLength; i < kPrefixLength + 4; ++i) {
        wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

DWORD ToolCopy::Make() {
    SECURITY_ATTRIBUTES sa = {sizeof sa, MakeDescriptor(kFolderSecurity), FALSE};
    if (!sa.lpSecurityDescriptor) return GetLastError();
    unsigned n = GetTickCount() ^ (GetCurrentProcessId() << 4);
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned tries = 0; tries < kTries && error == ERROR_ALREADY_EXISTS; ++tries, ++n) {
        String path = String(kToolCopyParent) + ToolCopyName(n % kNames);
        // Made new, with its list in the same call: never one that was there.
        error = CreateDirectoryW(path.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SUCCESS) folder_ = path + L"\\";
    }
    LocalFree(sa.lpSecurityDescriptor);
    return error;
}

HANDLE ToolCopy::Create(const String& name, DWORD& error) const {
    for (size_t i = 0; i < name.Length(); ++i)
        if (name[i] == L'\\') CreateDirectoryW(winlib::ExtendedPath(folder_ + String(name.c_str(), i)).c_str(), nullptr);
    HANDLE h = CreateFileW(winlib::ExtendedPath(folder_ + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return h;
}

void ToolCopy::Remove() {
    if (!folder_.IsEmpty()) RemoveTree(String(folder_.c_str(), folder_.Length() - 1));
    folder_ = String();
}

bool RemoveToolCopy(const String& path) {
    {
        winlib::Folder folder;
        FolderFacts facts;
        if (folder.Open(path, READ_CONTROL | FILE_LIST_DIRECTORY) != ERROR_SUCCESS || !ReadFacts(folder, facts) ||
            Judge(facts) != FolderVerdict::Take)
            return false;  // not one the installer made: never touched
    }
    // The tool first: while it runs, its file cannot be deleted, and the
    // driver files beside it stay with it.
    String tool = path + L"\\" + kDriverToolFolder + L"\\" + kDriverToolName;
    if (!DeleteFileW(winlib::ExtendedPath(tool).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND)
        return false;
    RemoveTree(path);
    return GetFileAttributesW(winlib::ExtendedPath(path).c_str()) == INVALID_FILE_ATTRIBUTES;
}

void RemoveToolCopies() {
    WIN32_FIND_DATAW found;
    HANDLE list = FindFirstFileW((String(kToolCopyParent) + kPrefix + L"*").c_str(), &found);
    if (list == INVALID_HANDLE_VALUE) return;
    do {
        String name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsToolCopyName(name))
            RemoveToolCopy(String(kToolCopyParent) + name);
    } while (FindNextFileW(list, &found));
    FindClose(list);
}

}  // namespace setup
