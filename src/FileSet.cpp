#include "FileSet.h"

#include "FlushBehind.h"
#include "FolderTrust.h"
#include "Recovery.h"
#include "UserSettings.h"
#include "winlib/Hash.h"
#include "winlib/Handle.h"
#include "winlib/System.h"

namespace setup {

using winlib::Folder;
using winlib::Held;
using winlib::Patience;

namespace {

// Puts `from` at the name `to` in one step, replacing what is there. Windows
// (and Wine) refuse it while any handle is open on the old file, whatever it
// shares: a virus scanner that looks at it for a moment is waited out.
DWORD RenameOver(const Folder& folder, const String& from, const String& to) {
    Patience patience(true);
    DWORD error;
    while ((error = folder.Rename(from, to, true)) != ERROR_SUCCESS && (SetLastError(error), patience.Again())) {}
    return error;
}

}  // namespace

DWORD DeletePatiently(const Folder& folder, const String& name) {
    Patience patience;
    DWORD error;
    while ((error = folder.Delete(name)) != ERROR_SUCCESS && (SetLastError(error), patience.Again())) {}
    return error;
}

namespace {

// A copy's buffer, kept for the process: a megabyte not touched before costs
// some 3 ms under Wine for every file copied (scripts/profile.sh showed it).
// A copy made meanwhile on another thread makes one of its own.
void* keptChunk = nullptr;
char* TakeChunk() {
    void* p = InterlockedExchangePointer(&keptChunk, nullptr);
    return p ? static_cast<char*>(p) : new char[kCopyChunk];
}
void GiveBack(char* chunk) { delete[] static_cast<char*>(InterlockedExchangePointer(&keptChunk, chunk)); }

// Copies what `in` holds to `out`, each chunk seen by `check` (may be null)
// as it is read, and counted in `control` (may be null), which may stop it
// between two chunks (ERROR_CANCELLED). The copy gets the source's last-write
// time; a settings copy (`mark`) with the mark of its contents as its
// fraction of a second (UserSettings.h).
DWORD CopyData(HANDLE in, HANDLE out, CopyCheck* check, RunControl* control, bool mark = false) {
    DWORD error = check ? check->Begin() : ERROR_SUCCESS;
    winlib::Sha256 sha;
    if (mark && error == ERROR_SUCCESS) error = sha.Start();
    char* buf = TakeChunk();
    for (; error == ERROR_SUCCESS;) {
        if (control && control->Stopped()) {
            error = ERROR_CANCELLED;
            break;
        }
        DWORD got = 0, written = 0;
        if (!ReadFile(in, buf, kCopyChunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) {
            if (check) error = check->End();
            break;
        }
        if (check && (error = check->Read(buf, got)) != ERROR_SUCCESS) break;
        if (mark && (error = sha.Add(buf, got)) != ERROR_SUCCESS) break;
        if (!WriteFile(out, buf, got, &written, nullptr)) {
            error = GetLastError();
            break;
        }
        if (written != got) {
            error = ERROR_WRITE_FAULT;
            break;
        }
        if (control) control->Copied(got);
    }
    GiveBack(buf);
    FILETIME written;
    if (error != ERROR_SUCCESS || !GetFileTime(in, nullptr, nullptr, &written)) return error;
    if (mark) {
        BYTE digest[winlib::kSha256Size];
        if ((error = sha.Finish(digest)) != ERROR_SUCCESS) return error;
        ULONGLONG t = MarkedTime((ULONGLONG(written.dwHighDateTime) << 32) | written.dwLowDateTime, digest);
        written = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        // Unmarked, the copy would later count as changed by its user.
        return SetFileTime(out, nullptr, nullptr, &written) ? ERROR_SUCCESS : GetLastError();
    }
    SetFileTime(out, nullptr, nullptr, &written);
    return error;
}

// A new file `name` in the folder for a copy of `in`, with the access list
// `security` (null: the folder's), on the disk when this returns; or, given
// `behind`, handed to it to be flushed while the caller goes on. Others may
// look at it while it is written (a virus scanner does as it appears), not
// change it. It is not read-only, whatever the source is, or the next
// installation could not replace it.
DWORD CopyTo(const Folder& folder, HANDLE in, const String& name, bool& taken,
             PSECURITY_DESCRIPTOR security = nullptr, CopyCheck* check = nullptr, RunControl* control = nullptr,
             FlushBehind* behind = nullptr, size_t tag = 0, bool mark = false) {
    DWORD error;
    winlib::Handle out(folder.OpenFile(name, GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, error, false, security));
    taken = winlib::Collides(error);
    if (!out.IsOpen()) return error;
    error = CopyData(in, out, check, control, mark);
    if (error == ERROR_SUCCESS && behind) {
        behind->Add(out.Detach(), tag);
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(out)) error = GetLastError();
    return error;
}

// Copies the file's source whole to the new file `staged`, with the file's
// access list, which `behind` flushes. `taken` tells that `staged` was there
// already (someone else's file: the run never touches it).
DWORD Stage(const Folder& folder, const SetFile& file, const String& staged, bool& taken, RunControl* control,
            FlushBehind& behind, size_t tag) {
    taken = false;
    winlib::LocalMemory security(file.security ? MakeDescriptor(file.security) : nullptr);
    if (file.security && !security.Get()) return GetLastError();
    winlib::Handle in(CreateFileW(winlib::ExtendedPath(file.source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.IsOpen()) return GetLastError();
    return CopyTo(folder, in, staged, taken, security.Get(), file.check, control, &behind, tag, file.settings);
}

// Gives the old copy `installed` the second name `aside`: a hard link, or on
// a file system without them a copy, flushed. `taken` as for Stage.
DWORD KeepAside(const Folder& folder, const String& installed, const String& aside, bool& taken) {
    Patience patience;
    DWORD error;
    while ((error = folder.Link(installed, aside)) != ERROR_SUCCESS) {
        SetLastError(error);
        if (!patience.Again()) break;
    }
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
        Patience copying;
        winlib::Handle in;
        for (;;) {
            in.Attach(folder.OpenFile(installed, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, error));
            if (in.IsOpen()) break;
            SetLastError(error);
            if (!copying.Again()) break;
        }
        if (in.IsOpen()) error = CopyTo(folder, in, aside, taken);
    }
    taken = winlib::Collides(error);
    return error;
}

// Whether the old copy `installed` may take a replacement: the replacing
// rename needs to delete its name, which a handle that does not share
// deletion forbids (a running program under Wine, a program that holds the
// file open). Asked with that access, sharing everything, before the old
// copy gets its second name, which such a handle would keep from being
// deleted again. Asked for writing too: a running program's file may be
// renamed and given a second name but never replaced, and that second name
// could not be deleted again while it runs; opening it for writing is
// refused with a sharing violation, before anything is changed.
DWORD Replaceable(const Folder& folder, const String& installed) {
    Patience patience;
    DWORD error;
    for (;;) {
        winlib::Handle h(folder.OpenFile(installed, DELETE | FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         FILE_OPEN, error));
        if (h.IsOpen()) return ERROR_SUCCESS;
        SetLastError(error);
        if (!patience.Again()) return error;
    }
}

// Why the new copy could not take the old one's name. Windows refuses to
// replace a running program's file with "access denied" (the file may be
// renamed, not replaced or deleted), and both Windows and Wine refuse to
// replace a file that any handle holds open, though it could be opened for
// deletion just before: not for a lack of rights.
SetProblem ReplaceProblem(DWORD error) {
    return Held(error) || error == ERROR_ACCESS_DENIED ? SetProblem::InUse : SetProblem::ReplaceFailed;
}

void Add(Leftovers& left, LeftoverKind kind, const String& path, const String& under, DWORD error) {
    left.Add(kind, path, under, error);
}

// Does what the journal and the folder say is left, notes its progress in
// the journal, and removes the journal once nothing is left. `known`: this
// run has just committed the journal's every step (each copy at its name,
// each old copy under its second name), so the folder need not be asked.
void Settle(const Folder& folder, const Journal& journal, JournalFile& file, Leftovers& left, bool known = false) {
    Seen seen[kMaxSetFiles];
    for (size_t i = 0; i < journal.count; ++i) {
        const JournalEntry& e = journal.files[i];
        if (known) {
            seen[i] = {true, false, !e.aside.IsEmpty()};
            continue;
        }
        seen[i].installed = folder.Exists(e.installed);
        seen[i].staged = folder.Exists(e.staged);
        seen[i].aside = !e.aside.IsEmpty() && folder.Exists(e.aside);
    }
    Decision d = Decide(journal, seen);
    for (size_t k = 0; k < d.count; ++k) {
        const Action& a = d.actions[k];
        const JournalEntry& e = journal.files[a.file];
        DWORD error;
        switch (a.kind) {
        case ActionKind::Delete:
            if ((error = DeletePatiently(folder, a.name)) != ERROR_SUCCESS)
                Add(left, LeftoverKind::NotDeleted, folder.PathOf(a.name), String(), error);
            break;
        case ActionKind::PutBack:
            if ((error = RenameOver(folder, e.aside, a.name)) != ERROR_SUCCESS)
                Add(left, LeftoverKind::OldCopyNotPutBack, folder.PathOf(a.name), folder.PathOf(e.aside), error);
            break;
        case ActionKind::RemoveNew:
            if ((error = DeletePatiently(folder, a.name)) == ERROR_SUCCESS) {
                if (file.IsOpen()) file.Append(UndoneRecord(a.file));
            } else {
                Add(left, LeftoverKind::NewFileNotRemoved, folder.PathOf(a.name), String(), error);
            }
            break;
        }
    }
    file.Close();
    if (left.Any()) return;  // the journal stays for the next run
    DWORD error = DeletePatiently(folder, kJournalName);
    if (error != ERROR_SUCCESS) Add(left, LeftoverKind::NotDeleted, folder.PathOf(kJournalName), String(), error);
}

}  // namespace

DWORD CopyNew(const Folder& folder, HANDLE in, const String& name, PSECURITY_DESCRIPTOR security) {
    bool taken;
    return CopyTo(folder, in, name, taken, security);
}

bool Leftovers::OnlyExtraFiles() const {
    for (size_t i = 0; i < count; ++i)
        if (items[i].kind != LeftoverKind::NotDeleted && items[i].kind != LeftoverKind::NotOurs) return false;
    return true;
}

namespace {

// One replacement of a set, in the steps the header describes. A step that
// fails puts its problem in the result; once there is one, the steps after
// it do nothing, and Settle undoes the run from its journal.
class SetRun {
public:
    SetRun(const Folder& folder, const SetFile* files, size_t count, RunControl* control, SetResult& r)
        : folder_(folder), files_(files), count_(count), control_(control), r_(r) {}
    bool Plan();
    void Stage();
    void Switch();
    void Commit();
    // Does what is left (dropping the old copies, or undoing the run).
    void Settle() { setup::Settle(folder_, journal_, file_, r_.leftovers, r_.complete); }

private:
    bool Failed() const { return r_.problem != SetProblem::None; }
    void Fail(size_t i, SetProblem problem, DWORD error) {
        r_.problem = problem;
        r_.file = i;
        r_.error = error;
    }
    // The safe points where a request to stop is taken: before each step
    // that changes a name, and between the chunks of a copy.
    bool Stopped(size_t i) {
        if (!control_ || !control_->Stopped()) return false;
        Fail(i, SetProblem::Stopped, ERROR_CANCELLED);
        return true;
    }
    // A name of the plan that someone else took meanwhile: never touched.
    void Foreign(const String& name) {
        file_.Append(ForeignRecord(name));
        journal_.foreign[journal_.foreignCount++] = name;
    }
    void Replace(size_t i);

    const Folder& folder_;
    const SetFile* files_;
    size_t count_;
    RunControl* control_;
    SetResult& r_;
    bool old_[kMaxSetFiles] = {};  // the file has an old copy
    Journal journal_;
    JournalFile file_;
};

// 1. The plan, on the disk before any name of it is created: temporary names
//    that the folder does not hold, from a place of its own for each run.
//    Old copies that are not to be replaced are found first, before anything
//    changes. False when nothing was written.
bool SetRun::Plan() {
    String names[kMaxSetFiles];
    for (size_t i = 0; i < count_; ++i) {
        names[i] = winlib::NameOf(files_[i].destination);
        DWORD attributes = folder_.Attributes(names[i]);
        old_[i] = attributes != INVALID_FILE_ATTRIBUTES;
        if (!old_[i]) continue;
        // What Windows itself answers in these cases.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Fail(i, SetProblem::FolderInTheWay, ERROR_ACCESS_DENIED);
            return false;
        }
        // Windows refuses to move a file over a write-protected one; Wine
        // would replace it. Keep it everywhere.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            Fail(i, SetProblem::WriteProtected, ERROR_ACCESS_DENIED);
            return false;
        }
    }
    TakenNames taken;
    DWORD error = folder_.List([&taken](const String& name, DWORD) { taken.Mark(name); });
    if (error != ERROR_SUCCESS) {
        Fail(0, SetProblem::NoJournal, error);
        return false;
    }
    unsigned next = GetTickCount() ^ (GetCurrentProcessId() << 4);
    String records;
    for (size_t i = 0; i < count_; ++i) {
        JournalEntry& e = journal_.files[journal_.count++];
        e.installed = names[i];
        if (!taken.Pick(next, e.staged) || (old_[i] && !taken.Pick(next, e.aside))) {
            Fail(i, SetProblem::NoName, ERROR_FILE_EXISTS);
            return false;
        }
        records += FileRecord(i, e);
    }
    error = file_.Create(folder_, records);
    if (error != ERROR_SUCCESS) {
        Fail(0, SetProblem::NoJournal, error);
        return false;
    }
    return true;
}

// 2. Stage every file. Each copy is flushed, and its check's last chunk
//    hashed, while the next one is made; every flush and every check's
//    verdict is in before anything that depends on them (step 3).
void SetRun::Stage() {
    if (control_) {
        ULONGLONG total = 0;
        for (size_t i = 0; i < count_; ++i) {
            WIN32_FILE_ATTRIBUTE_DATA a;
            if (GetFileAttributesExW(winlib::ExtendedPath(files_[i].source).c_str(), GetFileExInfoStandard, &a))
                total += (ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
        }
        control_->Begin(total);
    }
    FlushBehind flushes;
    size_t staged = 0;
    for (; staged < count_ && !Stopped(staged); ++staged) {
        size_t i = staged;
        bool taken;
        DWORD error = setup::Stage(folder_, files_[i], journal_.files[i].staged, taken, control_, flushes, i);
        if (error == ERROR_SUCCESS) continue;
        if (taken) Foreign(journal_.files[i].staged);
        bool stop = error == ERROR_CANCELLED && control_ && control_->Stopped();
        bool differs = files_[i].check && files_[i].check->Differs();
        Fail(i, stop ? SetProblem::Stopped : differs ? SetProblem::NotShipped : SetProblem::CopyFailed, error);
        break;
    }
    // The copies made whole, in their order: the first that is not the
    // file expected is the run's fault, before any that came after it.
    for (size_t i = 0; i < staged; ++i) {
        CopyCheck* check = files_[i].check;
        DWORD error = check ? check->Wait() : ERROR_SUCCESS;
        if (error == ERROR_SUCCESS) continue;
        Fail(i, check->Differs() ? SetProblem::NotShipped : SetProblem::CopyFailed, error);
        break;
    }
    size_t unflushed = 0;
    DWORD error = flushes.Wait(&unflushed);
    if (error != ERROR_SUCCESS && !Failed()) Fail(unflushed, SetProblem::CopyFailed, error);
}

// 3. Switch: each file at its name, in one step, the old copy kept aside.
//    The names that are new in the folder are said to be the run's own in
//    one record before the first of them is taken: from then on a new name
//    whose staged copy is gone was taken by the run.
void SetRun::Switch() {
    String replacing;
    for (size_t i = 0; i < count_; ++i)
        if (!old_[i]) replacing += ReplacingRecord(i);
    if (!Failed() && !replacing.IsEmpty() && !Stopped(0)) {
        DWORD error = file_.Append(replacing);
        if (error != ERROR_SUCCESS) Fail(0, SetProblem::NoJournal, error);
        for (size_t i = 0; i < count_; ++i) journal_.files[i].replacing = !old_[i];
    }
    for (size_t i = 0; i < count_ && !Failed() && !Stopped(i); ++i) Replace(i);
}

void SetRun::Replace(size_t i) {
    JournalEntry& e = journal_.files[i];
    DWORD error;
    if (old_[i]) {
        error = Replaceable(folder_, e.installed);
        if (error != ERROR_SUCCESS) {
            Fail(i, Held(error) ? SetProblem::InUse : SetProblem::ReplaceFailed, error);
            return;
        }
        bool taken;
        error = KeepAside(folder_, e.installed, e.aside, taken);
        if (error != ERROR_SUCCESS) {
            if (taken) Foreign(e.aside);
            Fail(i, Held(error) ? SetProblem::InUse : SetProblem::ReplaceFailed, error);
            return;
        }
        error = RenameOver(folder_, e.staged, e.installed);
        if (error != ERROR_SUCCESS) Fail(i, ReplaceProblem(error), error);
        return;
    }
    // A new name refuses the rename for a moment where a file of that name
    // was deleted while another still holds it ("access denied").
    Patience patience(true);
    while ((error = folder_.Rename(e.staged, e.installed, false)) != ERROR_SUCCESS) {
        SetLastError(error);
        if (!patience.Again()) {
            Fail(i, SetProblem::ReplaceFailed, error);
            return;
        }
    }
}

// 4. Commit, after which Settle drops the old copies (or, failed, undoes the
//    run). The renames are made durable first: a commit on the disk before
//    them would complete a set whose names still hold old copies.
void SetRun::Commit() {
    if (Failed() || Stopped(0)) return;
    DWORD error = folder_.Flush();
    if (error == ERROR_SUCCESS) error = file_.Append(CommitRecord());
    if (error == ERROR_SUCCESS) {
        journal_.committed = true;
        r_.complete = true;
    } else {
        Fail(0, SetProblem::NoJournal, error);
    }
}

}  // namespace

SetResult ReplaceSet(const Folder& folder, const SetFile* files, size_t count, RunControl* control) {
    SetResult r;
    if (count == 0) {
        r.complete = true;
        return r;
    }
    SetRun run(folder, files, count, control, r);
    if (!run.Plan()) return r;  // nothing on the disk yet
    run.Stage();
    run.Switch();
    run.Commit();
    run.Settle();
    return r;
}

RecoveryResult RecoverSet(const Folder& folder, bool trusted) {
    RecoveryResult r;
    // A journal that a run wrote and did not get to give its name: nothing of
    // its plan was made yet.
    DWORD error = DeletePatiently(folder, kNewJournalName);
    if (error != ERROR_SUCCESS)
        Add(r.leftovers, LeftoverKind::NotDeleted, folder.PathOf(kNewJournalName), String(), error);
    JournalFile file;
    Journal journal;
    JournalFound found;
    DWORD removeError;
    if ((error = file.Open(folder, trusted, journal, found, removeError)) != ERROR_SUCCESS) {
        r.found = true;
        Add(r.leftovers, LeftoverKind::NotRead, folder.PathOf(kJournalName), String(), error);
        return r;
    }
    if (found == JournalFound::Foreign) {
        r.notOurs = true;
        if (removeError != ERROR_SUCCESS)
            Add(r.leftovers, LeftoverKind::NotOurs, folder.PathOf(kJournalName), String(), removeError);
        return r;
    }
    if (found == JournalFound::None) return r;
    r.found = journal.count > 0;
    r.forward = journal.committed;
    for (size_t i = 0; i < journal.count; ++i) r.hadOld = r.hadOld || !journal.files[i].aside.IsEmpty();
    Settle(folder, journal, file, r.leftovers);
    return r;
}

}  // namespace setup
