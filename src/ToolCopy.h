// The copy of the driver package that a release build starts the tool from.
//
// A handle on a folder does not stop anyone from adding a file to it, and a
// program's own folder comes first in the DLL search order: a DLL put beside
// the tool in the distribution folder after its check (by anyone who may
// write there) would be loaded by the tool, which runs as administrator. So
// the package is copied, as it is checked, into a new folder beside
// C:\Torvex, made with the protected list of C:\Torvex itself (only SYSTEM
// and the administrators may change it), and the tool starts from there; the
// package keeps its layout, so the tool finds its driver files where it
// looks for them relative to itself.
//
// The copy must last as long as the tool runs, and the installer ends right
// after the start: so each run removes the copies earlier runs left (also one
// a crash left between its copy and its start), except one whose tool is
// still running (its file cannot be deleted).
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

extern const wchar_t kToolCopyParent[];  // "C:\": where the copies are made, beside C:\Torvex

// The names of the copies' folders: "TorvexSetup.tvx0000.tmp" to "TorvexSetup.tvxFFFF.tmp".
String ToolCopyName(unsigned n);
// Whether `name` is one of them, in any letter case.
bool IsToolCopyName(const String& name);

class ToolCopy {
public:
    ToolCopy() = default;
    ToolCopy(const ToolCopy&) = delete;
    ToolCopy& operator=(const ToolCopy&) = delete;

    // Makes a new folder for the copy, under a name no folder has (a folder
    // of that name that someone made first is never used), with the
    // protected list; ERROR_SUCCESS or the reason.
    DWORD Make();
    // The folder with its trailing backslash, as the distribution folder is given.
    const String& Folder() const { return folder_; }
    // Creates the file `name` (relative to the folder, its folders made as
    // needed) for writing, sharing only reading; the reason in `error`.
    HANDLE Create(const String& name, DWORD& error) const;
    // Removes the copy again (its check failed, or the tool did not start).
    void Remove();

private:
    String folder_;
};

// Removes what is in the protected folder `path` and then the folder, none
// of it followed if it is a link; a folder that is not protected (someone
// else made it or may change it) is left as it is, and so is a copy whose
// tool cannot be deleted (it runs). True when the folder is gone.
bool RemoveToolCopy(const String& path);

// Removes every copy that earlier runs left in kToolCopyParent (RemoveToolCopy).
void RemoveToolCopies();

}  // namespace setup
