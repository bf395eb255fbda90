// The failure model of a run: what went wrong, where, and why (the
// system's own text), and the state the installed files are left in. The
// report (Report.h) says it in German; the run (Install.h), the package's
// check (Package.h) and the tool's start (Tool.h) add to it.
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

// What went wrong, one kind per advice the report gives.
enum class Problem {
    FolderNotCreated,  // C:\Torvex
    FolderRefused,     // C:\Torvex is a link, or leads elsewhere: nothing in it is touched
    FolderNotChecked,  // who may change C:\Torvex could not be read
    FolderHeld,        // C:\Torvex could be changed by anyone and cannot be moved aside: a program holds it
    FolderTaken,       // someone made a new C:\Torvex as fast as the old one was moved aside
    DriveNotConnected, // the start folder's drive is not there for a program run as administrator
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
    StillRunning,      // a program that uses the files did not close on request, or cannot be asked: nothing changed
    // A release build (Release.h) checks what it reads and starts:
    NotShipped,        // a file of the table differs from the one shipped (other bytes, cut short): nothing installed
    ShippedMissing,    // a file of the table is not in the distribution folder: nothing installed
    PackageChanged,    // a file of the driver package differs from the one shipped: the tool not started
    PackageMissing,    // a file of the driver package is missing: the tool not started
    PackageNotRead,    // a file of the driver package could not be read: the tool not started
    PackageExtra,      // a file beside the tool that the release does not name: the tool not started
    Needs64Bit,        // the tool is an x64 program and this Windows is a 32-bit one
    // The exchange of a C:\Torvex that anyone could change (Exchange.h):
    FolderNotPlaced,   // the old folder is aside, the whole new one waits beside: no C:\Torvex until the next try
    NewFolderHeld,     // the whole new folder waits beside C:\Torvex, which is unchanged: a program holds a file in it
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

}  // namespace setup
