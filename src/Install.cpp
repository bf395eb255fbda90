#include "Install.h"

#include <shellapi.h>

#include "winlib/System.h"

namespace setup {

void Failures::Add(Step step, const String& path, DWORD code) {
    Add({step, path, winlib::SystemErrorText(code)});
}

void Failures::Add(Failure f) {
    if (count_ < kMax) items_[count_++] = static_cast<Failure&&>(f);
}

String FailureReport(const Failures& failures) {
    String text = L"Die Installation ist nicht vollständig gelungen.";
    for (size_t i = 0; i < failures.Count(); ++i) {
        const Failure& f = failures[i];
        text += L"\n\n";
        switch (f.step) {
        case Step::CreateFolder: text += L"Das Verzeichnis konnte nicht angelegt werden:\n"; break;
        case Step::CopyFile: text += L"Die Datei konnte nicht kopiert werden:\n"; break;
        case Step::StartTool: text += L"Die Treiberinstallation konnte nicht gestartet werden:\n"; break;
        }
        text += f.path;
        text += L"\n";
        text += f.reason;
        // A failed copy never touches what is already installed.
        if (f.step == Step::CopyFile) text += L"\nEine vorhandene Datei am Ziel bleibt unverändert.";
    }
    text += L"\n\nBitte beheben Sie die Ursache und starten Sie die Installation erneut.";
    return text;
}

void CreateTargetFolder(const wchar_t* folder, Failures& failures) {
    if (CreateDirectoryW(folder, nullptr)) return;
    DWORD error = GetLastError();
    // A folder that is already there is fine, whatever the reason the system
    // gives for not creating it; a file of that name is not.
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    failures.Add(Step::CreateFolder, folder, error);
}

static bool IsWriteProtected(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void InstallFile(const String& source, const wchar_t* destination, Failures& failures) {
    String folder;
    for (const wchar_t* p = destination; *p; ++p)
        if (*p == L'\\') folder = String(destination, static_cast<size_t>(p - destination));

    // The new copy is made complete beside the old one first and then takes
    // its place in one step, so that a copy which fails part-way (a read
    // error on the medium, a full disk) never costs the old copy.
    wchar_t temp[MAX_PATH];
    DWORD error = ERROR_SUCCESS;
    if (!GetTempFileNameW(folder.c_str(), L"tvx", 0, temp)) {
        failures.Add(Step::CopyFile, source + L" -> " + destination, GetLastError());
        return;
    }
    // A source path beyond MAX_PATH characters is read in the "\\?\" form.
    if (!CopyFileW(winlib::ExtendedPath(source).c_str(), temp, FALSE)) {
        error = GetLastError();
    } else if (!SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL)) {
        // A copy from a read-only medium is read-only too; the installed copy
        // must not be, or the next installation could not replace it.
        error = GetLastError();
    } else if (IsWriteProtected(destination)) {
        // Windows refuses to move a file over a write-protected one; Wine
        // would replace it. Keep it everywhere.
        error = ERROR_ACCESS_DENIED;
    } else if (!MoveFileExW(temp, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        // What a failed copy left may carry the source's read-only attribute,
        // which would keep it from being deleted.
        SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp);
        failures.Add(Step::CopyFile, source + L" -> " + destination, error);
    }
}

namespace {

// The system error code for a failure result of ShellExecute. Most of the
// shell's codes are the system's own; the others mean something else there.
DWORD ShellResultError(INT_PTR result) {
    switch (result) {
    case 0: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(result);  // file or path not found, access denied, bad format
    }
}

}  // namespace

void StartTool(const String& program, Failures& failures) {
    SetLastError(ERROR_SUCCESS);
    INT_PTR result = winlib::ShellOpen(program.c_str());  // shell32 from the system folder only
    if (result > 32) return;
    // The shell's result is its documented answer; the last error means
    // something only when the shell itself could not be reached.
    DWORD error = result == 0 ? GetLastError() : ShellResultError(result);
    if (error == ERROR_SUCCESS) error = ShellResultError(result);
    failures.Add(Step::StartTool, program, error);
}

}  // namespace setup
