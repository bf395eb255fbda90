// The driver package of a release build, checked before its tool starts:
// every file of it that the release names is there with its size and
// SHA-256, and nothing lies beside the tool that the release does not name
// (the tool, started with the administrator's rights, would load a DLL put
// there). From its check until the tool has started, every file checked is
// held open so that no one can write, rename or delete it, and so is each
// folder from the distribution folder down to the tool's.
#pragma once
#include <windows.h>

#include "Failures.h"
#include "Release.h"
#include "ToolCopy.h"
#include "winlib/Handle.h"

namespace setup {

class PackageHold {
public:
    PackageHold() = default;
    ~PackageHold() { LetGo(); }
    PackageHold(const PackageHold&) = delete;
    PackageHold& operator=(const PackageHold&) = delete;

    // Checks the package in `sourceFolder` (with its trailing backslash)
    // against `release`, the tool first; adds a failure for each file that
    // is missing, differs, or lies beside the tool unnamed. True when the
    // tool may start; what was checked is held until LetGo. With `copy`,
    // every file is written into it as it is read and hashed (the bytes
    // checked are the bytes written; one read), and each copy is held too.
    bool Check(const setup::Release& release, const String& sourceFolder, const ToolCopy* copy,
               Failures& failures);
    void LetGo();

private:
    void Hold(HANDLE h);
    winlib::Handle* held_ = nullptr;
    size_t count_ = 0, room_ = 0;
};

}  // namespace setup
