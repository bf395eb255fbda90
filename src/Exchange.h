// A folder that others could change is never mended in place: a handle they
// opened before keeps what it was granted, and a file they put there stays.
// A new folder takes its place instead:
//
// 1. The new folder is made beside the target under a name of its own
//    ("Torvex.tvx0000.tmp" to "Torvex.tvxFFFF.tmp"), protected from its
//    first moment, and its exchange journal (Journal.h) is written in it.
// 2. The set is installed into it as into any new folder (FileSet.h).
// 3. The exchange journal says it holds the whole set (flushed).
// 4. The folder at the target's name is moved aside whole, under a name of
//    its own beside it, announced in the exchange journal first; then the
//    new folder takes the target's name; then the parent is flushed.
// 5. In the target, the exchange journal is deleted.
//
// A crash at any moment leaves either the old folder at the target's name,
// untouched, and a new folder that the next run removes; or a new folder
// whose journal says it is whole, which the next run puts in place (moving
// aside what is at the target's name, if anything); or the new folder in
// place, whose journal the next run deletes. Nothing in the old folder is
// opened, changed or deleted; only the folder itself is renamed.
#pragma once
#include <windows.h>

#include "FileSet.h"
#include "Journal.h"
#include "winlib/Folder.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

// How a new folder is held: to be read, filled, judged and renamed.
constexpr DWORD kNewFolderAccess = READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | DELETE;

// Makes a new folder in `root` under a free name of its own, with the
// protected access list, holds it in `made` (open with DELETE, so that it
// can be given the target's name) and writes the exchange journal in it,
// kept open in `journal`. ERROR_FILE_EXISTS when every name is taken.
DWORD MakeNewFolder(const winlib::Folder& root, winlib::Folder& made, JournalFile& journal);

struct Placing {
    DWORD error = ERROR_SUCCESS;
    bool held = false;     // the folder at the target's name could not be moved: a program holds it or a file in it
    bool newHeld = false;  // the new folder could not be moved: a program holds a file in it
    bool taken = false;    // someone made a new folder at the target's name as fast as it was moved aside
    bool stopped = false;  // asked to stop while it waited, before anything was moved
    String aside;          // the name (in `root`) the old folder was moved aside to; empty if there was none
    String made;           // the new folder's full path now (it is renamed once before the old one moves)
};

// Moves the folder at the target's name aside, if there is one (it must be
// `expected` where that is given: the folder the run judged), recording the
// name first in `journal`, and gives `made` the target's name. A folder that
// cannot be renamed for a moment (a virus scanner looking at a file in it,
// a program holding it) is waited for, each pause longer than the one
// before, for 15 s at most for each rename. The new folder is moved first
// (under another name of its own), so that the gap between the old folder's
// move and the new one's, with nothing at the target's name, is as short as
// it can be. Asked to stop (`control`, may be null) while it waits for the
// new folder or the old one, it gives up with nothing moved; once the old
// folder is aside, it finishes. Closes `journal` and `made`; flushes `root`
// once both names are there (a failed flush changes nothing: the journal,
// on the disk before, finishes the exchange after a power cut).
Placing PutInPlace(const winlib::Folder& root, winlib::Folder& made, JournalFile& journal,
                   const winlib::FileId* expected, RunControl* control = nullptr);

// Removes a new folder that did not take the target's place, with what the
// run put in it: the set's recovery first, then the set's names and the
// journals (only where the exchange journal proved the folder the run's:
// `ours`), then the folder itself if it is empty. What could not be removed
// of one that is `ours` is added to `left`.
void RemoveNewFolder(winlib::Folder& made, JournalFile& journal, bool ours, Leftovers& left);

// In the target, after the new folder took its place: deletes the exchange
// journal. `aside` gets where the old folder was moved, if the journal says
// so; true when there was an exchange journal of ours.
bool FinishExchange(const winlib::Folder& target, String& aside, Leftovers& left);

}  // namespace setup
