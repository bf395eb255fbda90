// The installation run as a short list of steps (the folder and the set of
// files, then the tool), each with its result. A try does what is still to
// do; a failed step stays to do, so that "Wiederholen" does only that.
#pragma once
#include <windows.h>

#include "FileSet.h"
#include "RunControl.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

// What went wrong, one kind per advice the report gives.
enum class Problem {
    FolderNotCreated,  // C:\Torvex
    FolderRefused,     // C:\Torvex is a link, or leads elsewhere: nothing in it is touched
    FolderNotSecured,  // C:\Torvex could be changed by anyone and could not be taken over
    FolderMoved,       // C:\Torvex was moved or replaced by a link during the run
    NoTemporaryName,   // every temporary name in C:\Torvex is taken
    SourceMissing,     // a file of the table is not in the distribution folder
    CopyFailed,        // a source could not be copied whole
    WriteProtected,    // an installed copy is write-protected
    FolderInTheWay,    // a folder stands where a file belongs
    InUse,             // an installed copy is held by a running program
    ReplaceFailed,     // any other failure to put a file in place
    NotPrepared,       // the run's journal could not be written in C:\Torvex
    NotPutBack,        // an old copy could not be put back: the path names it and where it lies
    NewNotRemoved,     // a new file of an undone run could not be removed again
    NotDeleted,        // a temporary file of the run could not be deleted
    NotOurs,           // a file at the journal's name is not the run's and could not be removed
    JournalNotRead,    // the journal of a run that did not end could not be read
    AnotherRun,        // another installation is working on C:\Torvex
    LockFailed,        // the lock could not be had: whether another one is at work is unknown
    ToolNotStarted,
};

struct Failure {
    Problem problem;
    String path;    // the folder, the file or the program concerned
    String reason;  // the system's own text
};

class Failures {
public:
    void Add(Problem problem, const String& path, DWORD code);
    bool Any() const { return count_ > 0 || more_ > 0; }
    size_t Count() const { return count_; }
    size_t More() const { return more_; }  // failures past the ones kept, counted only
    const Failure& operator[](size_t i) const { return items_[i]; }

private:
    static constexpr size_t kMax = 40;
    Failure items_[kMax] = {};
    size_t count_ = 0;
    size_t more_ = 0;
};

// The state of the installed files after a try.
enum class FilesState {
    Complete,    // every file of the set is the new copy
    Unchanged,   // C:\Torvex holds what it held before the try (after a recovery: what it held before the run that did not end)
    Unfinished,  // an undo or a recovery could not finish: the report names the files; the next try finishes it
};

// What the try found of an earlier run that did not end (a crash, a kill).
enum class Recovered {
    Nothing,
    Undone,     // it was undone: its old files are back
    Removed,    // it was a first installation, undone: its files are gone
    Completed,  // it had put every new file in place: its set was completed
};

// The German report: for each failure what happened, what the user can do
// and the system's reason; then the state of the installed files.
String FailureReport(const Failures& failures, FilesState files, Recovered recovered = Recovered::Nothing);

// What the user is told after C:\Torvex was taken over from whoever could
// change it: `foreign` lists the entries in it that are not of the set, one
// full path a line.
String ForeignFilesNotice(const String& foreign);

// Adds a failure for each file that a run or a recovery left where it does
// not belong, naming the file and, for an old copy, the name it lies under.
void AddLeftovers(const Leftovers& left, Failures& failures);

class InstallationRun {
public:
    // Does what is still to do: the folder and the set of files (taken from
    // `sourceFolder` as it is now), then the tool. Failures are added.
    // First of all, under the lock, it puts right what an earlier run that
    // did not end left in C:\Torvex. Run on a worker thread: `control` (may
    // be null) is told the bytes copied, and when it is asked to stop, the
    // try ends at its next safe point without adding a failure: while it
    // waits for another installation, having changed nothing; while it
    // stages or replaces the files, after undoing what it did (Stopped());
    // before the tool, without starting it.
    void Try(const String& sourceFolder, const String& tool, Failures& failures, RunControl* control = nullptr);
    // Whether the last try was stopped once it held the lock (having undone
    // what it changed, or before the tool's start).
    bool Stopped() const { return stopped_; }
    bool FilesToDo() const { return filesToDo_; }
    bool ToolToDo() const { return toolToDo_; }
    FilesState Files() const { return files_; }
    Recovered Recovery() const { return recovered_; }
    // The entries not of the set that C:\Torvex held when it was found
    // changeable by anyone and taken over (one full path a line); empty
    // when it was protected.
    const String& Foreign() const { return foreign_; }

private:
    void InstallFiles(const String& sourceFolder, Failures& failures, RunControl* control);
    bool filesToDo_ = true;
    bool stopped_ = false;
    bool leftovers_ = false;  // the last try left its journal for the next one
    bool toolToDo_ = true;
    FilesState files_ = FilesState::Unchanged;
    Recovered recovered_ = Recovered::Nothing;
    String foreign_;
};

// Starts `program` through the shell ("open"), without waiting for it.
void StartTool(const String& program, Failures& failures);

}  // namespace setup
