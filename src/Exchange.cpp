#include "Exchange.h"

#include "FolderTrust.h"
#include "Paths.h"
#include "winlib/Handle.h"
#include "winlib/System.h"

namespace setup {

using winlib::FileId;
using winlib::Folder;

namespace {

constexpr int kPlacingRounds = 3;   // a folder made at the target's name as fast as it is moved aside
constexpr unsigned kAsideNames = 99;  // per minute
// How long a folder that cannot be renamed for a moment is waited for, for
// each rename: three times as long as a file (winlib::kHoldWaitMs), since a
// virus scanner looks at every file just written in it in turn. The pauses
// between tries double, from the first to the longest.
constexpr DWORD kFolderWaitMs = 3 * winlib::kHoldWaitMs;
constexpr DWORD kFirstPauseMs = winlib::kHoldPollMs;
constexpr DWORD kLongestPauseMs = 1000;

// A folder's rename refused while it is held: a handle on it that does not
// share deletion, or (Windows) a file open in it.
bool RenameRefused(DWORD error) { return winlib::Held(error) || error == ERROR_ACCESS_DENIED; }

// Tells, after a try that failed with `error`, whether to try again: while
// the folder is held, within the bound, after a pause. A request to stop
// (where `control` is given) ends the wait at once: ERROR_CANCELLED.
class FolderPatience {
public:
    explicit FolderPatience(RunControl* control) : control_(control) {}
    __attribute__((noinline)) bool Again(DWORD& error) {
        if (!RenameRefused(error) || GetTickCount() - start_ >= kFolderWaitMs) return false;
        if (control_ ? WaitForSingleObject(control_->StopEvent(), pause_) == WAIT_OBJECT_0 : (Sleep(pause_), false)) {
            error = ERROR_CANCELLED;
            return false;
        }
        pause_ = pause_ * 2 < kLongestPauseMs ? pause_ * 2 : kLongestPauseMs;
        return true;
    }

private:
    DWORD start_ = GetTickCount();
    DWORD pause_ = kFirstPauseMs;
    RunControl* control_;
};

// Moves the folder at the target's name aside, under a free name announced in
// `journal` first. Nothing there: `aside` stays empty.
DWORD MoveAside(const Folder& root, JournalFile& journal, const FileId* expected, String& aside, RunControl* control) {
    DWORD error;
    // The folder itself, opened to be renamed, never what a link leads to;
    // only a folder that lies where it is named is moved.
    winlib::Handle old;
    FolderPatience opening(control);
    while ((old.Attach(root.OpenFile(kTargetName, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, error, true)),
            !old.IsOpen()) &&
           opening.Again(error)) {
    }
    if (!old.IsOpen()) return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    FileId id;
    DWORD attributes = 0;
    if (!winlib::IdOf(old, id, &attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (expected && !(id == *expected)))
        return ERROR_BAD_PATHNAME;
    SYSTEMTIME now;
    GetLocalTime(&now);
    error = ERROR_ALREADY_EXISTS;
    for (unsigned n = 1; n <= kAsideNames && winlib::Collides(error); ++n) {
        String name = AsideFolderName(now, n);
        if (root.Exists(name)) continue;
        if ((error = journal.Append(AsideRecord(name))) != ERROR_SUCCESS) break;
        // Never into a name someone prepared meanwhile: no replacing.
        FolderPatience renaming(control);
        while ((error = root.RenameOpen(old, name, false)) != ERROR_SUCCESS && renaming.Again(error)) {
        }
        if (error == ERROR_SUCCESS) aside = name;
    }
    return error;
}

// Moves the new folder under another free name of its own and holds it
// there again: then it can be moved, nothing in it is held. Waits as
// MoveAside does.
DWORD FreeToMove(const Folder& root, Folder& made, RunControl* control) {
    // A name that is there (someone else's) is never taken: no replacing.
    unsigned next = GetTickCount() ^ (GetCurrentProcessId() << 4);
    String name;
    DWORD error = ERROR_FILE_EXISTS;
    for (int tries = 0; tries < 64 && winlib::Collides(error); ++tries) {
        name = String(L"Torvex.") + TemporaryName(next++ % kTemporaryNames);
        FolderPatience renaming(control);
        while ((error = root.RenameOpen(made.Handle(), name, false)) != ERROR_SUCCESS && renaming.Again(error)) {
        }
    }
    if (error != ERROR_SUCCESS) return error;
    FileId id = made.Id();
    made.Close();
    if ((error = made.Open(root.PathOf(name), kNewFolderAccess)) != ERROR_SUCCESS) return error;
    return made.Id() == id ? ERROR_SUCCESS : ERROR_BAD_PATHNAME;
}

}  // namespace

DWORD MakeNewFolder(const Folder& root, Folder& made, JournalFile& journal) {
    TakenNames taken;
    DWORD error = root.List([&](const String& name, DWORD) {
        unsigned n;
        if (ParseNewFolderName(name, n)) taken.Mark(n);
    });
    if (error != ERROR_SUCCESS) return error;
    winlib::LocalMemory sd(MakeDescriptor(kFolderSecurity));
    if (!sd.Get()) return GetLastError();  // never a folder with the rights of its parent
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
    unsigned next = GetTickCount() ^ (GetCurrentProcessId() << 4);
    String name;
    error = ERROR_FILE_EXISTS;
    while (winlib::Collides(error) && taken.Pick(next, name)) {
        // Made now, or someone else's: a folder that was there is never used.
        String path = root.PathOf(String(L"Torvex.") + name);
        error = CreateDirectoryW(path.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SUCCESS) error = made.Open(path, kNewFolderAccess);
    }
    if (error != ERROR_SUCCESS) return error;
    FolderFacts facts;
    if (!ReadFacts(made, facts) || Judge(facts) != FolderVerdict::Take) {
        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_BAD_PATHNAME;
        made.Close();
        return error;
    }
    error = journal.Create(made, String(), kExchangeJournal);
    if (error != ERROR_SUCCESS) made.Remove();
    return error;
}

Placing PutInPlace(const Folder& root, Folder& made, JournalFile& journal, const FileId* expected,
                   RunControl* control) {
    Placing p;
    // Nothing in the new folder may be open while it is renamed.
    journal.Close();
    p.error = FreeToMove(root, made, control);
    p.made = made.Path();
    if (p.error != ERROR_SUCCESS) {
        p.newHeld = RenameRefused(p.error);
        p.stopped = p.error == ERROR_CANCELLED;
        return p;
    }
    for (int round = 0; round < kPlacingRounds; ++round) {
        if (!journal.IsOpen()) {  // closed for the rename of the round before
            Journal j;
            JournalFound found;
            DWORD removeError;
            p.error = journal.Open(made, true, j, found, removeError, kExchangeJournal);
            if (p.error == ERROR_SUCCESS && found != JournalFound::Ours) p.error = ERROR_BAD_PATHNAME;
            if (p.error != ERROR_SUCCESS) return p;
        }
        String aside;
        // A stop while the old folder is waited for: nothing moved yet.
        p.error = MoveAside(root, journal, expected, aside, p.aside.IsEmpty() ? control : nullptr);
        if (!aside.IsEmpty()) p.aside = aside;
        if (p.error != ERROR_SUCCESS) {
            p.held = RenameRefused(p.error);
            p.stopped = p.error == ERROR_CANCELLED;
            return p;
        }
        journal.Close();
        // With the old folder aside there is no C:\Torvex: the new one is
        // waited for until it is in place or the bound is reached, stop or not.
        FolderPatience renaming(nullptr);
        while ((p.error = root.RenameOpen(made.Handle(), kTargetName, false)) != ERROR_SUCCESS &&
               renaming.Again(p.error)) {
        }
        if (p.error == ERROR_SUCCESS) {
            made.Close();
            root.Flush();
            return p;
        }
        if (!winlib::Collides(p.error)) {
            p.newHeld = RenameRefused(p.error);
            return p;
        }
        expected = nullptr;  // someone made one meanwhile: that one goes aside too
    }
    p.taken = true;
    return p;
}

void RemoveNewFolder(Folder& made, JournalFile& journal, bool ours, Leftovers& left) {
    journal.Close();
    if (ours) {
        RecoveryResult r = RecoverSet(made, true);
        left.Add(r.leftovers);
        if (r.leftovers.Any()) return;
        for (const FileToInstall& f : kInstallFiles) {
            DWORD error = made.Delete(f.sourceName);
            if (error != ERROR_SUCCESS) left.Add(LeftoverKind::NotDeleted, made.PathOf(f.sourceName), String(), error);
        }
        DWORD error = made.Delete(kExchangeJournal.name);
        if (error != ERROR_SUCCESS)
            left.Add(LeftoverKind::NotDeleted, made.PathOf(kExchangeJournal.name), String(), error);
    }
    made.Delete(kExchangeJournal.newName);  // written before anything else: it held nothing yet
    if (left.Any()) return;
    String path = made.Path();
    DWORD error = made.Remove();
    // One that no journal proves the installer's is removed only if empty,
    // and otherwise left alone without a word: it may be someone else's.
    if (error != ERROR_SUCCESS && ours) left.Add(LeftoverKind::NotDeleted, path, String(), error);
}

bool FinishExchange(const Folder& target, String& aside, Leftovers& left) {
    JournalFile file;
    Journal journal;
    JournalFound found;
    DWORD removeError;
    DWORD error = file.Open(target, true, journal, found, removeError, kExchangeJournal);
    if (error != ERROR_SUCCESS) {
        left.Add(LeftoverKind::NotRead, target.PathOf(kExchangeJournal.name), String(), error);
        return false;
    }
    if (found == JournalFound::Foreign && removeError != ERROR_SUCCESS)
        left.Add(LeftoverKind::NotOurs, target.PathOf(kExchangeJournal.name), String(), removeError);
    if (found != JournalFound::Ours) return false;
    file.Close();
    aside = journal.aside;
    if ((error = DeletePatiently(target, kExchangeJournal.name)) != ERROR_SUCCESS)
        left.Add(LeftoverKind::NotDeleted, target.PathOf(kExchangeJournal.name), String(), error);
    return true;
}

}  // namespace setup
