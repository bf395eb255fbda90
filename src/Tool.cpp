#include "Tool.h"

#include <shellapi.h>

#include "Package.h"
#include "Paths.h"
#include "Release.h"
#include "ToolCopy.h"
#include "winlib/System.h"

namespace setup {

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

void StartTool(const String& sourceFolder, const String& program, Failures& failures) {
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    if (!RunsX64Tool(system.wProcessorArchitecture)) {
        failures.Add(Problem::Needs64Bit, program, ERROR_NOT_SUPPORTED);
        return;
    }
    // Held from its check until the tool has started. A release build
    // starts the tool from a copy of the package made as it is checked,
    // which no one but the administrators can add to (ToolCopy.h).
    PackageHold package;
    ToolCopy copy;
    String start = program;
    const Release& release = ShippedRelease();
    if (release.IsRelease()) {
        RemoveToolCopies();
        DWORD made = copy.Make();
        if (made != ERROR_SUCCESS) {
            failures.Add(Problem::ToolNotStarted, String(kToolCopyParent), made);
            return;
        }
        if (!package.Check(release, sourceFolder, &copy, failures)) {
            package.LetGo();
            copy.Remove();
            return;
        }
        start = copy.Folder() + kDriverToolFolder + L"\\" + kDriverToolName;
    }
    SetLastError(ERROR_SUCCESS);
    INT_PTR result = winlib::ShellOpen(start.c_str(), release.IsRelease());  // shell32 from the system folder only
    if (result > 32) return;
    // The shell's result is its documented answer; the last error means
    // something only when the shell itself could not be reached.
    DWORD error = result == 0 ? GetLastError() : ShellResultError(result);
    if (error == ERROR_SUCCESS) error = ShellResultError(result);
    failures.Add(Problem::ToolNotStarted, program, error);
    package.LetGo();
    copy.Remove();  // a copy whose tool did not start is no use to a later run
}

}  // namespace setup
