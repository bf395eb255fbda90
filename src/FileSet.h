// Replacing a set of installed files as one unit: afterwards the destinations
// hold either every new copy or exactly what they held before.
//
// 1. Stage: each source is copied whole to a temporary file beside its
//    destination and flushed to the disk.
// 2. Replace: each old copy is renamed to a name of its own (kept aside) and
//    the staged copy takes its name; each rename is written through.
// 3. Drop: once every new copy is in place, the kept-aside copies are deleted.
// On any failure every replacement made so far is undone, in reverse order,
// and the temporary files are deleted: no temporary or kept-aside file stays.
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

struct SetFile {
    String source;       // full path; a long one is read in the "\\?\" form
    String destination;  // full path of the installed copy
};

enum class SetProblem {
    None,
    CopyFailed,      // the source could not be copied whole (unreadable, disk full, ...)
    WriteProtected,  // the old copy is write-protected: it is not replaced behind the user's back
    FolderInTheWay,  // a folder stands where the file belongs
    InUse,           // the old copy is held open by a running program
    ReplaceFailed,   // any other failure to put the new copy in place
};

struct SetResult {
    bool complete = false;  // every destination now holds its new copy
    // Otherwise the destinations hold what they held before, unless an undo
    // step failed too (the system was changed under the run's feet): then
    // `restored` is false and `notRestored` names the first such file.
    bool restored = true;
    SetProblem problem = SetProblem::None;
    size_t file = 0;             // the file whose step failed
    DWORD error = ERROR_SUCCESS; // the system's reason
    size_t notRestored = 0;
    DWORD notRestoredError = ERROR_SUCCESS;
};

// Replaces the `count` destinations with their sources as one set. The
// destinations' folders must exist.
SetResult ReplaceSet(const SetFile* files, size_t count);

}  // namespace setup
