// Files by full path, for the unit tests that work on real files and for the
// end-to-end driver alike; the Linux side under Wine (a link is removed from
// there); and a bounded wait.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace testfiles {

// Folder of the test program.
std::wstring BinDir();
// True under Wine (its ntdll exports wine_get_version).
bool UnderWine();

// ---- Files -----------------------------------------------------------------------

// By full path, of any name and length (through the "\\?\" form).
std::string ReadFile(const std::wstring& path);  // "" when missing
bool WriteFile(const std::wstring& path, const std::string& content);
bool CopyTo(const std::wstring& from, const std::wstring& to);
bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool SetReadOnly(const std::wstring& path, bool readOnly);
void MakeDirs(const std::wstring& path);   // with each folder on the way
void RemoveTree(const std::wstring& path);  // files made read-only included; a link, never what it leads to
// Every entry of a folder with its size, a folder with "\" after its name.
// A listing opens none of the files, so it is no hold that a run would meet.
std::map<std::wstring, ULONGLONG> Listing(const std::wstring& dir);
std::vector<std::wstring> Entries(const std::wstring& dir);  // the names alone (a folder's with "\"), sorted

// ---- The Linux side (under Wine) ------------------------------------------------

// The Linux path of a Windows path (Wine's own call); "" elsewhere.
std::wstring UnixPath(const std::wstring& path);
// Starts a Linux program by its whole command line ("/bin/sh -c \"...\"") and
// returns at once: Wine does not wait for one as for a Windows program.
bool StartUnix(std::wstring commandLine);
// Runs `command` in the Linux shell (it may hold single quotes, not double
// ones) and waits for it to end, `ms` at most: true when it ended with 0.
bool RunUnix(const std::wstring& command, DWORD ms = 20000);

// ---- Waiting ----------------------------------------------------------------------

// Polls `cond` every 20 ms until it holds or `ms` passes. The default bound
// leaves room for an emulated, loaded machine.
template <class F>
bool WaitFor(F cond, DWORD ms = 20000) {
    DWORD start = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(20);
    }
    return true;
}

}  // namespace testfiles
