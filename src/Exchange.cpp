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


// Moves the folder at the target's name aside, under a free name announced in
// `journal` first. Nothing there: `aside` stays empty.
DWORD MoveAside(const Folder& root, JournalFile& journal, const FileId* expected, String& aside) {
    DWORD error;
    // The folder itself, opened to be renamed, never what a link leads to;
    // only a folder that lies where it is named is moved.
    winlib::Handle old(root.OpenFile(kTargetName, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, error, true));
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
        if ((error = root.RenameOpen(old, name, false)) == ERROR_SUCCESS) aside = name;
    }
    return error;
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
        if (error == ERROR_SUCCESS)
            error = made.Open(path, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | DELETE);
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

Placing PutInPlace(const Folder& root, Folder& made, JournalFile& journal, const FileId* expected) {
    Placing p;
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
        p.error = MoveAside(root, journal, expected, aside);
        if (!aside.IsEmpty()) p.aside = aside;
        if (p.error != ERROR_SUCCESS) {
            // A handle on the folder that does not share deletion, or
            // (Windows) a file open in it: the folder cannot be renamed.
            p.held = winlib::Held(p.error) || p.error == ERROR_ACCESS_DENIED;
            return p;
        }
        // Nothing in the new folder may be open while it is renamed.
        journal.Close();
        p.error = root.RenameOpen(made.Handle(), kTargetName, false);
        if (p.error == ERROR_SUCCESS) {
            made.Close();
            p.error = root.Flush();
            return p;
        }
        if (!winlib::Collides(p.error)) return p;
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
    if ((error = target.Delete(kExchangeJournal.name)) != ERROR_SUCCESS)
        left.Add(LeftoverKind::NotDeleted, target.PathOf(kExchangeJournal.name), String(), error);
    return true;
}

}  // namespace setup
