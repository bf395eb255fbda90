// Keeping the user's changed settings files before a reinstall replaces
// them (UserSettings.h says what counts as changed), and marking each new
// settings copy as installed.
#pragma once
#include <windows.h>

#include "FileSet.h"
#include "winlib/Folder.h"
#include "winlib/Hash.h"
#include "winlib/String.h"

namespace setup {

// The settings copies kept by one run, by name in the folder.
struct KeptCopies {
    String names[kMaxSetFiles];
    size_t count = 0;
};

// Reads what `h` holds from its start into the SHA-256 `digest` (32 bytes).
DWORD DigestOf(HANDLE h, BYTE* digest);

// Before the set is replaced: each settings file of `set` that is in
// `folder`, was written since it was installed and differs from its new
// copy is copied whole, flushed, to a name of its own beside it
// (KeptName, never over anything there), with kKeptSecurity. On a failure
// nothing is kept and the error is returned with the file concerned in
// `failed` (its destination): the set must not be replaced then.
DWORD KeepChangedSettings(const winlib::Folder& folder, const SetFile* set, size_t count, KeptCopies& kept,
                          String& failed);

// After a run that did not replace the set: the copies kept are the same as
// the files in place again, and go.
void DropKept(const winlib::Folder& folder, KeptCopies& kept);

}  // namespace setup
