/*
 * Works on the entries of one directory through NT calls that take a name together with the
 * directory's handle. Open fills h_, path_ and id_, and StillThere later compares a fresh opening
 * of path_ with id_. OpenFile is the way to a file by name: it opens relative to h_ and has Holds
 * check where the handle ended up. Attributes, Delete, Rename and Link get their handle from it,
 * act on that handle and close it themselves. NT statuses leave here as Win32 error codes.
 */
#include "Folder.h"

#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apcContext, PIO_STATUS_BLOCK io,
                                    PVOID info, ULONG length, FILE_INFORMATION_CLASS infoClass,
                                    BOOLEAN singleEntry, PUNICODE_STRING name, BOOLEAN restart);
}

namespace winlib {

namespace {

constexpr ULONG kSynchronousIo = 0x00000020;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectory = 0x00000040;     // FILE_NON_DIRECTORY_FILE
constexpr ULONG kBackupIntent = 0x00004000;     // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenLinkItself = 0x00200000;   // FILE_OPEN_REPARSE_POINT

// Non-negative statuses count as success; warnings have the top bit set, so they are negative and
// go through the conversion like errors.
DWORD ErrorOf(NTSTATUS status) { return status >= 0 ? ERROR_SUCCESS : RtlNtStatusToDosError(status); }

// A name relative to the folder `root`.
struct Relative {
    // `oa` points at `us`, and `us` points into the caller's string. So the name must outlive this
    // object, and a copy of the object would still refer to the original's `us`.
    UNICODE_STRING us;
    OBJECT_ATTRIBUTES oa;
    Relative(HANDLE root, const String& name) {
        us.Buffer = const_cast<wchar_t*>(name.c_str());
        us.Length = us.MaximumLength = static_cast<USHORT>(name.Length() * sizeof(wchar_t));
        InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
    }
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION have one layout: a name
// relative to a folder, and whether to replace what is there.
DWORD SetName(HANDLE h, HANDLE root, const String& name, bool replace, FILE_INFORMATION_CLASS what) {
    // Lengths are in bytes and no terminator is counted: "a.txt" gives 5 * 2 = 10 for
    // FileNameLength. The structure's size already includes the first character of FileName, so
    // the block is slightly larger than needed.
    size_t bytes = name.Length() * sizeof(wchar_t);
    size_t size = sizeof(FILE_RENAME_INFORMATION) + bytes;
    auto* info = static_cast<FILE_RENAME_INFORMATION*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!info) return ERROR_NOT_ENOUGH_MEMORY;
    info->ReplaceIfExists = replace;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>(bytes);
    CopyMemory(info->FileName, name.c_str(), bytes);
    IO_STATUS_BLOCK io;
    DWORD error = ErrorOf(NtSetInformationFile(h, &io, info, static_cast<ULONG>(size), what));
    HeapFree(GetProcessHeap(), 0, info);
    return error;
}

}  // namespace

// The optional outputs are written only on success. On failure the reason is left in GetLastError,
// which Open reads.
bool IdOf(HANDLE h, FileId& id, DWORD* attributes, DWORD* links) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    if (attributes) *attributes = info.dwFileAttributes;
    if (links) *links = info.nNumberOfLinks;
    return true;
}

String FinalPath(HANDLE h) {
    String path;
    // The call returns the length without the terminator when the path fits, and the size needed
    // including it when it does not. So n < size means done, and otherwise the second round uses
    // the size just reported. A failure returns 0, which also passes the test and gives an empty
    // string.
    DWORD size = MAX_PATH;
    for (int i = 0; i < 2; ++i) {
        DWORD n = GetFinalPathNameByHandleW(h, path.Buffer(size), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n < size) {
            path.Resize(n);
            return path;
        }
        size = n;
    }
    return String();
}

bool SameName(const String& a, const String& b) {
    return a.Length() == b.Length() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.Length()), b.c_str(), static_cast<int>(b.Length()),
                                TRUE) == CSTR_EQUAL;
}

String Folder::OpenPath() const {
    // "C:" alone would mean the current directory on that drive, so "C:" becomes "C:\", while
    // "C:\Data" is used as it is.
    return path_.Length() == 2 && path_[1] == L':' ? path_ + L"\\" : path_;
}

DWORD Folder::Open(const String& path, DWORD access) {
    Close();
    // Kept without a root's backslash, so that a name is joined with one.
    path_ = path.Length() == 3 && path[1] == L':' && path[2] == L'\\' ? String(path.c_str(), 2) : path;
    // Backup semantics are required to open a directory at all. Leaving out FILE_SHARE_DELETE is
    // what blocks renaming and deletion. A link opens successfully here, but StillThere then
    // answers false because of its reparse attribute, so the changing operations refuse.
    h_ = CreateFileW(OpenPath().c_str(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return GetLastError();
    if (!IdOf(h_, id_)) {
        // Fetched before Close, since CloseHandle may overwrite the last error.
        DWORD error = GetLastError();
        Close();
        return error;
    }
    return ERROR_SUCCESS;
}

// path_ and id_ keep their values after closing; only IsOpen tells whether the folder is held.
void Folder::Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
}

DWORD Folder::Remove() {
    FILE_DISPOSITION_INFORMATION gone = {TRUE};
    IO_STATUS_BLOCK io;
    DWORD error = StillThere() ? ErrorOf(NtSetInformationFile(h_, &io, &gone, sizeof gone, FileDispositionInformation))
                               : ERROR_BAD_PATHNAME;
    // The disposition only marks the folder; it disappears when its last handle is closed, so the
    // handle is given up at once.
    if (error == ERROR_SUCCESS) Close();
    return error;
}

bool Folder::StillThere() const {
    // Deletion is shared here because h_ may itself have been opened with DELETE, and an opening
    // that does not share it would then fail with a sharing violation.
    HANDLE h = CreateFileW(OpenPath().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileId id;
    DWORD attributes = 0;
    bool same = IdOf(h, id, &attributes) && id == id_ && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(h);
    return same;
}

bool Folder::Holds(HANDLE h, const String& name) const {
    // For path_ "C:\Data" and name "a.txt" the handle must lead to "\\?\C:\Data\a.txt". The final
    // path is normalized, so path_ has to be spelled with long names: a short 8.3 form would not
    // match. An empty string from a failed FinalPath does not match either.
    return SameName(FinalPath(h), String(L"\\\\?\\") + path_ + L"\\" + name);
}

HANDLE Folder::OpenFile(const String& name, DWORD access, DWORD share, DWORD disposition, DWORD& error,
                        bool directory, PSECURITY_DESCRIPTOR security) const {
    // Creating leaves something behind, so the folder is checked before the call. A plain opening
    // relies on the Holds check afterwards, and callers that go on to change the file call
    // StillThere themselves.
    if (disposition != FILE_OPEN && !StillThere()) {  // nothing made elsewhere either
        error = ERROR_BAD_PATHNAME;
        return INVALID_HANDLE_VALUE;
    }
    Relative r(h_, name);
    r.oa.SecurityDescriptor = security;
    IO_STATUS_BLOCK io;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Synchronous I/O requires SYNCHRONIZE in the access mask, which is why it is added below.
    // With `directory` set, the non-directory option is dropped, so files and folders both open.
    ULONG options = kSynchronousIo | kBackupIntent | kOpenLinkItself | (directory ? 0 : kNonDirectory);
    error = ErrorOf(NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &r.oa, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0));
    if (error != ERROR_SUCCESS) return INVALID_HANDLE_VALUE;
    if (!Holds(h, name)) {
        CloseHandle(h);
        error = ERROR_BAD_PATHNAME;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

DWORD Folder::Attributes(const String& name) const {
    DWORD error, attributes = INVALID_FILE_ATTRIBUTES;
    // No access is asked for beyond what OpenFile adds, which includes reading attributes. Folders
    // are allowed, so they are reported too. Any failed opening gives INVALID_FILE_ATTRIBUTES.
    HANDLE h = OpenFile(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, error, true);
    if (h == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    FileId id;
    if (!IdOf(h, id, &attributes)) attributes = INVALID_FILE_ATTRIBUTES;
    CloseHandle(h);
    return attributes;
}

DWORD Folder::Delete(const String& name) const {
    if (!StillThere()) return ERROR_BAD_PATHNAME;
    DWORD error;
    // `directory` stays false, so a folder of this name is refused rather than deleted.
    HANDLE h = OpenFile(name, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_OPEN, error);
    if (h == INVALID_HANDLE_VALUE) return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    // A read-only file is deleted too, unless it has other names: its
    // attribute belongs to them as well.
    DWORD attributes = 0, links = 0;
    FileId id;
    if (IdOf(h, id, &attributes, &links) && (attributes & FILE_ATTRIBUTE_READONLY) && links == 1) {
        FILE_BASIC_INFO basic = {};
        // An attribute value of 0 means "leave unchanged". A file that is only read-only would
        // give 0x1 & ~0x1 = 0 and stay read-only, so FILE_ATTRIBUTE_NORMAL is added. The zeroed
        // times are left unchanged in the same way.
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFORMATION gone = {TRUE};
    IO_STATUS_BLOCK io;
    // The name goes away when the last handle to the file closes, so other programs that still
    // have it open can delay that.
    error = ErrorOf(NtSetInformationFile(h, &io, &gone, sizeof gone, FileDispositionInformation));
    CloseHandle(h);
    return error;
}

DWORD Folder::RenameOpen(HANDLE h, const String& to, bool replace) const {
    // The target name is resolved against h_, so the folder is checked immediately before the name
    // is set.
    if (!StillThere()) return ERROR_BAD_PATHNAME;
    return SetName(h, h_, to, replace, FileRenameInformation);
}

DWORD Folder::Rename(const String& from, const String& to, bool replace) const {
    DWORD error;
    // Opens files only; a folder is renamed by passing its own handle to RenameOpen.
    HANDLE h = OpenFile(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, error);
    if (h == INVALID_HANDLE_VALUE) return error;
    error = RenameOpen(h, to, replace);
    CloseHandle(h);
    return error;
}

DWORD Folder::Link(const String& existing, const String& name) const {
    DWORD error;
    HANDLE h = OpenFile(existing, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_OPEN, error);
    if (h == INVALID_HANDLE_VALUE) return error;
    // Replacing is off, so a name already taken makes the call fail and leaves the existing file
    // alone.
    error = StillThere() ? SetName(h, h_, name, false, FileLinkInformation) : ERROR_BAD_PATHNAME;
    CloseHandle(h);
    return error;
}

DWORD Folder::List(EntryFn each, void* context) const {
    constexpr ULONG kSize = 16384;
    auto* buf = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kSize));
    if (!buf) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error = ERROR_SUCCESS;
    // The handle remembers how far the listing has got, so the first call rewinds it and later
    // ones continue. `each` must not list the same Folder object, because that would move the
    // position of this loop.
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(h_, nullptr, nullptr, nullptr, &io, buf, kSize, FileDirectoryInformation,
                                               FALSE, nullptr, restart);
        // This status is negative as well, so it has to be tested before the general error check,
        // or every complete listing would end as a failure.
        if (status == static_cast<NTSTATUS>(0x80000006L)) break;  // STATUS_NO_MORE_FILES
        if (status < 0) {
            error = ErrorOf(status);
            break;
        }
        for (BYTE* at = buf;;) {
            auto* e = reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(at);
            // FileNameLength is in bytes and the name is not terminated: 10 bytes are 5
            // characters.
            String name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (!(name == L"." || name == L"..")) each(context, name, e->FileAttributes);
            // A zero offset ends this buffer, not the listing; the outer loop then asks for more
            // entries.
            if (!e->NextEntryOffset) break;
            at += e->NextEntryOffset;
        }
    }
    HeapFree(GetProcessHeap(), 0, buf);
    return error;
}

}  // namespace winlib
