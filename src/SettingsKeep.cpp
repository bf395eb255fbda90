#include "SettingsKeep.h"

#include "FolderTrust.h"
#include "UserSettings.h"
#include "winlib/System.h"

namespace setup {

namespace {

constexpr DWORD kChunk = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

ULONGLONG TimeOf(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Keeps the installed copy `name` (open as `in`) under a free kept name.
DWORD KeepOne(const winlib::Folder& folder, const String& name, HANDLE in, String& keptName) {
    PSECURITY_DESCRIPTOR security = MakeDescriptor(kKeptSecurity);
    if (!security) return GetLastError();
    SYSTEMTIME now;
    GetLocalTime(&now);
    DWORD error = SetFilePointer(in, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ? GetLastError()
                                                                                          : ERROR_ALREADY_EXISTS;
    for (unsigned n = 1; n < 100 && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS); ++n)
        error = CopyNew(folder, in, keptName = KeptName(name, now, n), security);
    LocalFree(security);
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
        folder.Delete(keptName);  // cut short: the user's file is still in place
    return error;
}

}  // namespace

DWORD DigestOf(HANDLE h, BYTE* digest) {
    winlib::Sha256 sha;
    DWORD error = sha.Start();
    char* buf = new char[kChunk];
    for (DWORD got = 0; error == ERROR_SUCCESS;) {
        if (!ReadFile(h, buf, kChunk, &got, nullptr)) error = GetLastError();
        else if (got == 0) break;
        else error = sha.Add(buf, got);
    }
    delete[] buf;
    return error == ERROR_SUCCESS ? sha.Finish(digest) : error;
}

DWORD KeepChangedSettings(const winlib::Folder& folder, const SetFile* set, size_t count, KeptCopies& kept,
                          String& failed) {
    for (size_t i = 0; i < count; ++i) {
        if (!set[i].settings) continue;
        String name = winlib::NameOf(set[i].destination);
        // Nothing there, or a folder in its place (the set's replacement reports that).
        DWORD attributes = folder.Attributes(name);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        DWORD error;
        HANDLE installed = folder.OpenFile(name, GENERIC_READ, kShareAll, FILE_OPEN, error);
        if (installed == INVALID_HANDLE_VALUE) {
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;  // nothing to keep
        } else {
            BYTE now[winlib::kSha256Size];
            FILETIME written;
            error = GetFileTime(installed, nullptr, nullptr, &written) ? DigestOf(installed, now) : GetLastError();
            if (error == ERROR_SUCCESS &&
                KeepUsersCopy(true, ChangedSinceInstalled(TimeOf(written), now))) {
                error = KeepOne(folder, name, installed, kept.names[kept.count]);
                if (error == ERROR_SUCCESS) ++kept.count;
            }
            CloseHandle(installed);
        }
        if (error != ERROR_SUCCESS) {
            failed = set[i].destination;
            DropKept(folder, kept);
            return error;
        }
    }
    return ERROR_SUCCESS;
}

void DropKept(const winlib::Folder& folder, KeptCopies& kept) {
    for (size_t i = 0; i < kept.count; ++i) folder.Delete(kept.names[i]);
    kept.count = 0;
}

}  // namespace setup
