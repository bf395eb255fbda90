// Replacing a set of installed files as one unit, in one folder: afterwards
// the folder holds either every new copy or exactly what it held before, and
// a crash at any moment is put right by the next run (RecoverSet).
//
// 1. Plan: the temporary names are chosen and written to the journal in the
//    folder (Journal.h), flushed, before any of them is created.
// 2. Stage: each source is copied whole to its temporary name and flushed
//    (while the next one is copied; all of them before step 3).
// 3. Switch, file by file: the old copy gets a second name (a hard link, or a
//    flushed copy where the file system has none), then the staged copy takes
//    the file's name in one rename. At every moment the name holds the old
//    copy or the new one, never nothing.
// 4. Commit: the folder flushed (the renames on the disk), then a record in
//    the journal; then the second names are dropped and the journal goes.
// A failure before the commit undoes the run from its journal, as a recovery
// would: the old copies go back, the new files and temporary names go.
//
// A sharing violation on a file of the run's own or on an old copy (a virus
// scanner or an indexer looking at it for a moment) is waited out for a few
// seconds before it counts.
#pragma once
#include <windows.h>

#include "CopyCheck.h"
#include "Journal.h"
#include "RunControl.h"
#include "winlib/Folder.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

struct SetFile {
    String source;       // full path; a long one is read in the "\\?\" form
    String destination;  // full path of the installed copy
    const wchar_t* security = nullptr;  // the new copy's access list (SDDL); null: the folder's, inherited
    CopyCheck* check = nullptr;  // may be null
    // A settings file: the new copy is marked as installed (UserSettings.h),
    // and a copy the user changed is kept before it is replaced.
    bool settings = false;
};

enum class SetProblem {
    None,
    CopyFailed,      // the source could not be copied whole (unreadable, disk full, ...)
    NotShipped,      // the source's check refused what was read (CopyCheck::Differs): not the file expected
    WriteProtected,  // the old copy is write-protected: it is not replaced behind the user's back
    FolderInTheWay,  // a folder stands where the file belongs
    InUse,           // the old copy is held by a running program
    ReplaceFailed,   // any other failure to put the new copy in place
    NoJournal,       // the journal could not be written: nothing was changed
    NoName,          // every temporary name is taken: nothing was changed
    Stopped,         // the run was asked to stop: it was undone
};

// A file that a run or a recovery could not put where it belongs. The
// journal stays, so the next run finishes the work.
enum class LeftoverKind {
    OldCopyNotPutBack,  // `path` holds the new copy; the old one lies under `under`
    NewFileNotRemoved,  // `path` is a new file of an undone run
    NotDeleted,         // `path` is a temporary name (a staged copy or a kept-aside old one)
    NotOurs,            // `path` is the journal's name, held by a file that is not the run's
    NotRead,            // `path` is the journal, which could not be read: what it says is not known
};

struct Leftover {
    LeftoverKind kind;
    String path;   // full path
    String under;  // full path of the old copy, for OldCopyNotPutBack
    DWORD error;
};

struct Leftovers {
    Leftover items[3 * kMaxSetFiles + 4];
    size_t count = 0;
    bool Any() const { return count > 0; }
    void Add(LeftoverKind kind, const String& path, const String& under, DWORD error) {
        if (count < sizeof items / sizeof items[0]) items[count++] = {kind, path, under, error};
    }
    void Add(const Leftovers& other) {
        for (size_t i = 0; i < other.count; ++i) Add(other.items[i].kind, other.items[i].path, other.items[i].under,
                                                     other.items[i].error);
    }
    // Whether a set is whole all the same: only files that do not belong
    // are left, no file of the set is out of place.
    bool OnlyExtraFiles() const;
};

struct SetResult {
    bool complete = false;  // every file now holds its new copy
    SetProblem problem = SetProblem::None;
    size_t file = 0;              // the file whose step failed
    DWORD error = ERROR_SUCCESS;  // the system's reason
    // What could not be undone (or, after a complete set, dropped): where
    // there is any, the folder is not yet as described and the journal stays.
    Leftovers leftovers;
};

// Deletes `name` in `folder`, waiting out a short hold (a virus scanner);
// ERROR_SUCCESS once it is gone, or was never there.
DWORD DeletePatiently(const winlib::Folder& folder, const String& name);

// Replaces the `count` destinations (at most kMaxSetFiles, all in `folder`,
// which is held open) with their sources as one set. A journal of an earlier
// run in that folder must have been recovered first. `control` (may be
// null) is told the bytes copied; asked to stop before the commit, the run
// is undone (SetProblem::Stopped).
SetResult ReplaceSet(const winlib::Folder& folder, const SetFile* files, size_t count,
                     RunControl* control = nullptr);

// Copies what `in` holds from where it stands to the new file `name` in
// `folder` (never over anything there: ERROR_ALREADY_EXISTS), with the access
// list `security`, on the disk when this returns.
DWORD CopyNew(const winlib::Folder& folder, HANDLE in, const String& name, PSECURITY_DESCRIPTOR security);

struct RecoveryResult {
    bool found = false;      // a journal of a run that did not end was there
    bool forward = false;    // that run was completed rather than undone
    bool hadOld = false;     // that run replaced files that were there before it
    bool notOurs = false;    // a file at the journal's name was not the run's: not obeyed
    Leftovers leftovers;     // what could not be done yet: the journal stays
};

// Puts `folder` back to one complete set after a run that did not end: reads
// its journal, if any, and does what it says is left. Obeys only the run's
// own journal, and only in a folder that was `trusted` when the run found it
// (protected, owned by the administrators); anything else at the journal's
// name is removed. Touches no name that the journal does not prove to be
// the run's own.
RecoveryResult RecoverSet(const winlib::Folder& folder, bool trusted);

}  // namespace setup
