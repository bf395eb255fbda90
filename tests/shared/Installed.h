// What an installation leaves that tests lay out by hand: a settings file
// with the installer's mark.
#pragma once
#include <windows.h>

#include <string>

#include "TestFiles.h"
#include "UserSettings.h"
#include "winlib/Hash.h"

// Marks the settings file at `path` as the installer marks the copies it
// makes (its last-write time's fraction of a second from its contents), so
// that it counts as unchanged since it was installed.
inline bool MarkInstalled(const std::wstring& path) {
    std::string data = testfiles::ReadFile(path);
    winlib::Sha256 sha;
    BYTE digest[winlib::kSha256Size];
    if (sha.Start() || sha.Add(data.data(), static_cast<DWORD>(data.size())) || sha.Finish(digest)) return false;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME t;
    bool ok = h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &t);
    if (ok) {
        ULONGLONG marked = setup::MarkedTime((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime, digest);
        t = {static_cast<DWORD>(marked), static_cast<DWORD>(marked >> 32)};
        ok = SetFileTime(h, nullptr, nullptr, &t) != FALSE;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return ok;
}
