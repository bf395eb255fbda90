// What is left to do to a folder after a set replacement stopped, decided
// from its journal and what the folder shows: pure, nothing here touches a
// file.
//
// A run that got as far as its commit record is completed (roll forward):
// every new copy is in place, so only the kept-aside old copies are dropped.
// Any other run is undone (roll back), the last file first: each old copy
// goes back to its name, a file that was new in the folder is removed, every
// temporary name is deleted. Each decision follows from which names exist,
// so deciding again after a partial recovery (a crash during it) picks up
// where it stopped.
#pragma once
#include "Journal.h"

namespace setup {

// Which names of one journal entry the folder holds.
struct Seen {
    bool installed = false;
    bool staged = false;
    bool aside = false;
};

enum class ActionKind {
    Delete,     // delete `name`, a temporary name of the run
    PutBack,    // move the old copy from its second name back over the file's name
    RemoveNew,  // delete the new file at its name (it was not there before the run)
};

struct Action {
    ActionKind kind;
    size_t file;  // the journal entry
    String name;  // the name acted on: Delete the temporary one, else the file's own
};

struct Decision {
    bool forward = false;  // the run is completed rather than undone
    Action actions[3 * kMaxSetFiles];
    size_t count = 0;
};

// `seen[i]` is what the folder holds of `journal.files[i]`.
Decision Decide(const Journal& journal, const Seen* seen);

// A new folder found beside the target under its name of its own: an
// exchange of folders that did not end. Only a new folder whose exchange
// journal says it holds the whole set takes the target's place; any other is
// removed (what the target holds is as it was).
enum class TargetSeen {
    None,    // nothing at the target's name (the old folder was moved aside)
    Folder,  // a folder, whoever made it
    Other,   // a link, a folder that leads elsewhere, or a file: never moved
};
enum class NewFolderAction {
    Remove,            // remove the new folder and what the run put in it
    Place,             // give it the target's name
    MoveAsideAndPlace, // move the folder at the target's name aside first
    Leave,             // leave both as they are (and say why)
};
NewFolderAction DecideNewFolder(bool committed, TargetSeen target);

}  // namespace setup
