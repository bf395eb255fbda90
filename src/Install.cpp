#include "Install.h"

#include "Exchange.h"
#include "FileSet.h"
#include "FolderLock.h"
#include "FolderTrust.h"
#include "Paths.h"
#include "Recovery.h"
#include "Release.h"
#include "SettingsKeep.h"
#include "Report.h"
#include "Tool.h"
#include "winlib/Handle.h"
#include "winlib/System.h"

namespace setup {

namespace {

// C:\Torvex made protected from its first moment, or the one that is there;
// either way held open as the folder itself.
DWORD OpenTarget(winlib::Folder& folder) {
    winlib::LocalMemory sd(MakeDescriptor(kFolderSecurity));
    if (!sd.Get()) return GetLastError();  // never a folder with the rights of C:\ instead
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
    DWORD created = CreateDirectoryW(kTargetFolder, &sa) ? ERROR_SUCCESS : GetLastError();
    sd.Free();
    // (FILE_ADD_FILE for the folder's flush.)
    DWORD error = folder.Open(kTargetFolder, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE);
    // Where nothing could be opened, why it was not created says more.
    return error != ERROR_SUCCESS && created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS ? created : error;
}

constexpr size_t kSetCount = sizeof kInstallFiles / sizeof kInstallFiles[0];
static_assert(kSetCount <= kMaxSetFiles, "the journal holds at most kMaxSetFiles files");

}  // namespace

// The files of the table that the source folder holds, as a set to install,
// with the release's checks of what is read (one for each file it names).
struct SourceSet {
    SetFile files[kSetCount];
    ShippedCheck* checks[kSetCount] = {};
    size_t count = 0;
    bool missing = false;  // a file of the table is not there: reported
    SourceSet() = default;
    SourceSet(const SourceSet&) = delete;
    SourceSet& operator=(const SourceSet&) = delete;
    ~SourceSet() {
        for (ShippedCheck* c : checks) delete c;
    }
};

namespace {

// The files of the table that the source folder holds, as a set, each with
// its access list and, in a release build, the check of what it reads
// against the release; a missing one is reported. A release build installs
// nothing while any file is missing (0).
size_t BuildSet(const String& sourceFolder, SourceSet& set, Failures& failures) {
    const Release& release = ShippedRelease();
    size_t count = 0;
    set.missing = false;
    for (const FileToInstall& file : kInstallFiles) {
        String source = sourceFolder + file.sourceName;
        const ShippedFile* shipped = release.Find(file.sourceName);
        if (release.IsRelease() && !shipped) {  // no release names it: never the shipped one
            failures.Add(Problem::NotShipped, source, ERROR_INVALID_DATA);
            set.missing = true;
            continue;
        }
        if (GetFileAttributesW(winlib::ExtendedPath(source).c_str()) == INVALID_FILE_ATTRIBUTES &&
            winlib::IsMissing(GetLastError())) {
            failures.Add(release.IsRelease() ? Problem::ShippedMissing : Problem::SourceMissing, source,
                         GetLastError());
            set.missing = true;
            continue;
        }
        if (shipped) set.checks[count] = new ShippedCheck(*shipped);
        set.files[count] = {source, file.destination, file.settings ? kSettingsSecurity : nullptr, set.checks[count],
                            file.settings};
        ++count;
    }
    set.count = set.missing && release.IsRelease() ? 0 : count;
    return set.count;
}

}  // namespace

void InstallationRun::Aside(const winlib::Folder& root, const String& name) {
    if (!name.IsEmpty()) movedAside_ = root.PathOf(name);
}

// New folders that an exchange which did not end left beside C:\Torvex,
// every one of them, in the order of their numbers: one whose journal says
// it is whole takes C:\Torvex's place, any other goes. False when the run
// cannot go on (C:\Torvex is not to be touched, or a whole new folder waits).
bool InstallationRun::RecoverNewFolders(const winlib::Folder& root, Failures& failures, RunControl* control) {
    bool any = false;  // one was looked at: `last` is its number
    unsigned last = 0;
    for (;;) {
        // The next one after the last: one listing for each, however many there are.
        bool seen = false;
        unsigned next = 0;
        String name;
        DWORD error = root.List([&](const String& entry, DWORD attributes) {
            unsigned n;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && ParseNewFolderName(entry, n) && (!any || n > last) &&
                (!seen || n < next)) {
                seen = true;
                next = n;
                name = entry;
            }
        });
        if (error != ERROR_SUCCESS) {
            failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
            return false;
        }
        if (!seen) return true;
        any = true;
        last = next;
        winlib::Folder made;
        String path = root.PathOf(name);
        FolderFacts facts;
        if (made.Open(path, kNewFolderAccess) != ERROR_SUCCESS ||
            !ReadFacts(made, facts) || Judge(facts) != FolderVerdict::Take)
            continue;  // not the installer's: never touched
        JournalFile journal;
        Journal j;
        JournalFound found;
        DWORD removeError;
        if ((error = journal.Open(made, true, j, found, removeError, kExchangeJournal)) != ERROR_SUCCESS) {
            failures.Add(Problem::JournalNotRead, made.PathOf(kExchangeJournal.name), error);
            // Not known yet where the old folder went: with none at C:\Torvex, the files are not whole there.
            if (!root.Exists(kTargetName)) files_ = FilesState::Unfinished;
            return false;
        }
        bool ours = found == JournalFound::Ours;
        TargetSeen target = TargetSeen::None;
        winlib::Folder at;
        FolderFacts t;
        if (at.Open(kTargetFolder, READ_CONTROL | FILE_LIST_DIRECTORY) == ERROR_SUCCESS) {
            bool folder = ReadFacts(at, t) && (Judge(t) == FolderVerdict::Take || Judge(t) == FolderVerdict::Replace);
            target = folder ? TargetSeen::Folder : TargetSeen::Other;
        }
        Leftovers left;
        switch (DecideNewFolder(ours && j.committed, target)) {
        case NewFolderAction::Remove:
            RemoveNewFolder(made, journal, ours, left);
            AddLeftovers(left, failures);
            if (ours) recovered_ = Recovered::Undone;
            break;
        case NewFolderAction::Place:
        case NewFolderAction::MoveAsideAndPlace: {
            at.Close();
            // Moved aside by the run that did not end, if at all, or now.
            String aside = j.aside.IsEmpty() ? String() : root.PathOf(j.aside);
            Placing p = PutInPlace(root, made, journal, nullptr, control);
            if (!p.aside.IsEmpty()) aside = root.PathOf(p.aside);
            if (p.error != ERROR_SUCCESS) {
                // Nothing moved now; with the old folder aside there is no C:\Torvex.
                files_ = aside.IsEmpty() ? FilesState::Unchanged : FilesState::Unfinished;
                stopped_ = p.stopped;
                if (!p.stopped) AddPlacingFailure(p, aside, failures);
                return false;
            }
            movedAside_ = aside;
            recovered_ = Recovered::Completed;
            break;
        }
        case NewFolderAction::Leave:  // a link or a file in C:\Torvex's place: never moved
            if (Judge(t) == FolderVerdict::NotFolder)
                failures.Add(Problem::FolderNotCreated, kTargetFolder, ERROR_ALREADY_EXISTS);
            else
                AddRefusal(at.Handle(), failures);
            files_ = FilesState::Unfinished;
            return false;
        }
    }
    return true;
}

// C:\Torvex could be changed by others: a new folder takes its place, made
// and filled from the distribution folder, and the old one is moved aside
// whole. Nothing of the old one is used: its handle is closed first.
void InstallationRun::ReplaceFolder(const winlib::Folder& root, winlib::Folder& old, const SourceSet& set,
                                    Failures& failures, RunControl* control) {
    winlib::FileId judged = old.Id();
    old.Close();
    winlib::Folder made;
    JournalFile journal;
    DWORD error = MakeNewFolder(root, made, journal);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    String path = made.Path();
    SetResult r = ReplaceSet(made, set.files, set.count, control);
    // A close request up to here: the new folder goes, as after a failure.
    stopped_ = r.problem == SetProblem::Stopped || (r.complete && control && control->Stopped());
    if (stopped_) {
        r.complete = false;
    } else if (r.complete) {
        error = journal.Append(CommitRecord());
        if (error != ERROR_SUCCESS) failures.Add(Problem::NotPrepared, path, error);
    } else {
        AddSetFailure(r, set.files, path, failures);
    }
    AddLeftovers(r.leftovers, failures);
    Leftovers left;
    if (!r.complete || error != ERROR_SUCCESS || r.leftovers.Any()) {
        // C:\Torvex stays as it was; the new folder goes (or, held, goes with the next run).
        if (!r.leftovers.Any()) RemoveNewFolder(made, journal, true, left);
        AddLeftovers(left, failures);
        files_ = FilesState::Unchanged;
        return;
    }
    Placing p = PutInPlace(root, made, journal, &judged, control);
    String aside = p.aside.IsEmpty() ? String() : root.PathOf(p.aside);
    if (p.error != ERROR_SUCCESS) {
        if (aside.IsEmpty() && !p.taken) {
            // Nothing was moved: C:\Torvex as it was. The new folder goes,
            // unless a program holds a file in it: whole, it waits for the
            // next try, which puts it in place.
            files_ = FilesState::Unchanged;
            stopped_ = p.stopped;
            if (!p.newHeld) RemoveNewFolder(made, journal, true, left);
            AddLeftovers(left, failures);
        } else {
            files_ = FilesState::Unfinished;  // the next run puts the new folder in place
        }
        if (!p.stopped) AddPlacingFailure(p, aside, failures);
        return;
    }
    // In place: its exchange journal goes.
    winlib::Folder target;
    FolderFacts facts;
    if (OpenTarget(target) != ERROR_SUCCESS || !ReadFacts(target, facts) || Judge(facts) != FolderVerdict::Take) {
        failures.Add(Problem::FolderMoved, kTargetFolder, ERROR_BAD_PATHNAME);
        files_ = FilesState::Unfinished;
        return;
    }
    String recorded;  // where the exchange journal says the old folder went: `aside`
    FinishExchange(target, recorded, left);
    AddLeftovers(left, failures);
    movedAside_ = aside;
    files_ = FilesState::Complete;
    filesToDo_ = set.missing;
}

void InstallationRun::InstallFiles(const String& sourceFolder, Failures& failures, RunControl* control) {
    EnableBackupRights();
    // C:\, where the new folders are made and the old ones moved aside.
    winlib::Folder root;
    DWORD error = root.Open(kTargetParent, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    // First of all: an exchange of folders that did not end.
    if (!RecoverNewFolders(root, failures, control)) return;

    winlib::Folder folder;
    error = OpenTarget(folder);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    FolderFacts facts;
    if (!ReadFacts(folder, facts)) {
        failures.Add(Problem::FolderNotChecked, kTargetFolder, GetLastError());
        return;
    }
    SourceSet set;
    switch (Judge(facts)) {
    case FolderVerdict::Take:
        break;
    case FolderVerdict::Replace:
        if (!filesToDo_ || BuildSet(sourceFolder, set, failures) == 0) {  // nothing to install: it stays as it is
            files_ = FilesState::Unchanged;
            return;
        }
        ReplaceFolder(root, folder, set, failures, control);
        return;
    case FolderVerdict::NotFolder:  // a file of that name
        failures.Add(Problem::FolderNotCreated, kTargetFolder, ERROR_ALREADY_EXISTS);
        return;
    case FolderVerdict::Link:
    case FolderVerdict::Elsewhere:
        AddRefusal(folder.Handle(), failures);
        return;
    }

    // Then: an earlier run that did not end, in the folder itself.
    Leftovers finished;
    String aside;
    if (FinishExchange(folder, aside, finished)) {
        Aside(root, aside);
        recovered_ = Recovered::Completed;
    }
    AddLeftovers(finished, failures);
    RecoveryResult recovery = RecoverSet(folder, true);
    if (recovery.found)
        recovered_ = recovery.forward ? Recovered::Completed : recovery.hadOld ? Recovered::Undone : Recovered::Removed;
    leftovers_ = recovery.leftovers.Any() || finished.Any();
    if (leftovers_) {
        // Its journal stays; a new run now would lose track of what it left.
        AddLeftovers(recovery.leftovers, failures);
        files_ = !recovery.leftovers.OnlyExtraFiles() ? FilesState::Unfinished
                 : recovery.forward                   ? FilesState::Complete
                                                      : FilesState::Unchanged;
        return;
    }
    if (!filesToDo_) return;

    // The set: the files of the table that the source folder holds.
    if (BuildSet(sourceFolder, set, failures) == 0) {  // nothing to install: the files are unchanged
        files_ = FilesState::Unchanged;
        return;
    }

    // The settings the user changed since they were installed, kept first.
    KeptCopies kept;
    String notKept;
    error = KeepChangedSettings(folder, set.files, set.count, kept, notKept);
    if (error != ERROR_SUCCESS) {
        failures.Add(error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Problem::InUse
                                                                                          : Problem::NotPrepared,
                     notKept, error);
        files_ = FilesState::Unchanged;
        return;
    }
    SetResult r = ReplaceSet(folder, set.files, set.count, control);
    stopped_ = r.problem == SetProblem::Stopped;
    if (r.complete) {
        for (size_t i = 0; i < kept.count && keptCount_ < kKeptMax; ++i)
            kept_[keptCount_++] = folder.PathOf(kept.names[i]);
    } else {
        DropKept(folder, kept);  // the user's copies are in place again
    }
    if (!r.complete && !stopped_) AddSetFailure(r, set.files, kTargetFolder, failures);
    AddLeftovers(r.leftovers, failures);
    leftovers_ = r.leftovers.Any();
    files_ = leftovers_ && !r.leftovers.OnlyExtraFiles() ? FilesState::Unfinished
             : r.complete                                ? FilesState::Complete
                                                         : FilesState::Unchanged;
    filesToDo_ = !r.complete || set.missing;
}

void InstallationRun::Try(const String& sourceFolder, const String& tool, Failures& failures,
                          RunControl* control) {
    recovered_ = Recovered::Nothing;
    // Decided from the start folder once: a drive this program cannot see
    // (mapped only in the user's own session) holds none of the files.
    String root = DriveRoot(sourceFolder);
    if (OnMissingDrive(sourceFolder, root.IsEmpty() ? DRIVE_UNKNOWN : GetDriveTypeW(root.c_str()))) {
        failures.Add(Problem::DriveNotConnected, root, ERROR_PATH_NOT_FOUND);
        return;
    }
    stopped_ = false;
    if (filesToDo_ || leftovers_) {
        // The recovery, the folder and the files under the lock of the whole machine.
        FolderLock lock(control ? control->StopEvent() : nullptr);
        switch (lock.Result()) {
        case FolderLock::Held: InstallFiles(sourceFolder, failures, control); break;
        case FolderLock::Busy: failures.Add(Problem::AnotherRun, kTargetFolder, lock.Error()); break;
        case FolderLock::Failed: failures.Add(Problem::LockFailed, kTargetFolder, lock.Error()); break;
        case FolderLock::Stopped: return;
        }
    }
    if (toolToDo_ && !stopped_ && control && control->Stopped()) stopped_ = true;  // after the commit
    // A release build starts the tool only once the set is whole: nothing
    // that cannot be undone happens before every file has passed its check.
    if (toolToDo_ && !stopped_ && !(ShippedRelease().IsRelease() && (filesToDo_ || leftovers_))) {
        size_t before = failures.Count() + failures.More();
        StartTool(sourceFolder, tool, failures);
        toolToDo_ = failures.Count() + failures.More() > before;
    }
}

}  // namespace setup
