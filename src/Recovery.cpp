#include "Recovery.h"

namespace setup {

Decision Decide(const Journal& j, const Seen* seen) {
    Decision d;
    d.forward = j.committed;
    auto add = [&](ActionKind kind, size_t file, const String& name) { d.actions[d.count++] = {kind, file, name}; };

    for (size_t k = 0; k < j.count; ++k) {
        // Forward in order, back the last file first.
        size_t i = d.forward ? k : j.count - 1 - k;
        const JournalEntry& e = j.files[i];
        // A name that someone else had taken was never ours.
        bool staged = seen[i].staged && !j.IsForeign(e.staged);
        bool aside = !e.aside.IsEmpty() && seen[i].aside && !j.IsForeign(e.aside);

        if (d.forward) {
            if (aside) add(ActionKind::Delete, i, e.aside);
            if (staged) add(ActionKind::Delete, i, e.staged);
        } else if (!e.aside.IsEmpty()) {
            // The staged copy takes the name in one rename: while it is still
            // there, the name holds the old copy, and the second name is only
            // another name of it. Drop that one first, so that a crash in
            // between never makes the old copy look replaced.
            if (staged) {
                if (aside) add(ActionKind::Delete, i, e.aside);
                add(ActionKind::Delete, i, e.staged);
            } else if (aside) {
                add(ActionKind::PutBack, i, e.installed);
            }
        } else if (staged) {
            add(ActionKind::Delete, i, e.staged);
        } else if (e.replacing && !e.undone && seen[i].installed) {
            add(ActionKind::RemoveNew, i, e.installed);
        }
    }
    return d;
}

NewFolderAction DecideNewFolder(bool committed, TargetSeen target) {
    if (!committed) return NewFolderAction::Remove;
    switch (target) {
    case TargetSeen::None: return NewFolderAction::Place;
    case TargetSeen::Folder: return NewFolderAction::MoveAsideAndPlace;
    case TargetSeen::Other: break;
    }
    return NewFolderAction::Leave;
}

}  // namespace setup
