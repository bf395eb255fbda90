#include "ToolCopy.h"

#include "FolderTrust.h"
#include "Journal.h"
#include "Paths.h"
#include "winlib/Folder.h"
#include "winlib/Handle.h"
#include "winlib/System.h"

namespace setup {

const wchar_t kToolCopyParent[] = L"C:\\";

namespace {

constexpr wchar_t kPrefix[] = L"TorvexSetup.";
constexpr size_t kPrefixLength = 12;
constexpr unsigned kTries = 64;

// A path in the form taken literally ("\\?\C:\..."), of any length, built
// in place as the tree is walked (on the run's worker thread only).
wchar_t tree[32768];
constexpr size_t kTreeRoom = 32768 - MAX_PATH - 4;

// Everything below the folder `tree` names (`n` characters), then the
// folder itself: a link is removed as a link, never followed.
void RemoveTree(size_t n) {
    WIN32_FIND_DATAW found;
    lstrcpyW(tree + n, L"\\*");
    HANDLE list = FindFirstFileW(tree, &found);
    if (list != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t* name = found.cFileName;
            if (!lstrcmpW(name, L".") || !lstrcmpW(name, L"..")) continue;
            size_t m = n + 1 + lstrlenW(name);
            if (m >= kTreeRoom) continue;
            lstrcpyW(tree + n + 1, name);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetFileAttributesW(tree, FILE_ATTRIBUTE_NORMAL);  // read-only too
                DeleteFileW(tree);
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                RemoveDirectoryW(tree);
            } else {
                RemoveTree(m);
            }
        } while (FindNextFileW(list, &found));
        FindClose(list);
    }
    tree[n] = 0;
    RemoveDirectoryW(tree);
}

// `tree` as "\\?\" `a` `b`; its length, or 0 when it is too long.
size_t Tree(const String& a, const wchar_t* b = L"") {
    size_t n = 4 + a.Length() + lstrlenW(b);
    if (n >= kTreeRoom) return 0;
    lstrcpyW(tree, L"\\\\?\\");
    lstrcpyW(tree + 4, a.c_str());
    lstrcatW(tree, b);
    return n;
}

// `path` (a full path, no trailing backslash) removed with all in it.
void RemoveTree(const String& path) {
    if (size_t n = Tree(path)) RemoveTree(n);
}

}  // namespace

String ToolCopyName(unsigned n) { return String(kPrefix) + TemporaryName(n); }

bool IsToolCopyName(const String& name) {
    unsigned n;
    return name.Length() == kPrefixLength + 11 && winlib::SameName(String(name.c_str(), kPrefixLength), kPrefix) &&
           ParseTemporaryName(String(name.c_str() + kPrefixLength, 11), n);
}

DWORD ToolCopy::Make() {
    winlib::LocalMemory sd(MakeDescriptor(kFolderSecurity));
    if (!sd.Get()) return GetLastError();
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
    unsigned n = GetTickCount() ^ (GetCurrentProcessId() << 4);
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned tries = 0; tries < kTries && error == ERROR_ALREADY_EXISTS; ++tries, ++n) {
        String path = String(kToolCopyParent) + ToolCopyName(n % kTemporaryNames);
        // Made new, with its list in the same call: never one that was there.
        error = CreateDirectoryW(path.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SUCCESS) folder_ = path + L"\\";
    }
    return error;
}

HANDLE ToolCopy::Create(const String& name, DWORD& error) const {
    size_t n = Tree(folder_, name.c_str());
    for (size_t i = 4 + folder_.Length(); i < n; ++i)
        if (tree[i] == L'\\') {
            tree[i] = 0;
            CreateDirectoryW(tree, nullptr);
            tree[i] = L'\\';
        }
    HANDLE h = n ? CreateFileW(tree, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                 : INVALID_HANDLE_VALUE;
    error = h != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : n ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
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
    if (!Tree(path, L"\\")) return false;  // (the path is short: C:\TorvexSetup.tvxXXXX.tmp)
    lstrcatW(tree, kDriverToolFolder);
    lstrcatW(tree, L"\\");
    lstrcatW(tree, kDriverToolName);
    if (!DeleteFileW(tree) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        return false;
    RemoveTree(path);
    return GetFileAttributesW(tree) == INVALID_FILE_ATTRIBUTES;
}

void RemoveToolCopies() {
    WIN32_FIND_DATAW found;
    HANDLE list = FindFirstFileW((String(kToolCopyParent) + kPrefix + L"tvx*").c_str(), &found);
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
