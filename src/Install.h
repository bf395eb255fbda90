// The installation run as a short list of steps (the folder and the set of
// files, then the tool), each with its result. A try does what is still to
// do; a failed step stays to do, so that "Wiederholen" does only that.
#pragma once
#include <windows.h>

#include "Failures.h"
#include "RunControl.h"
#include "winlib/Folder.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

struct SourceSet;  // the files to install from the source folder, with their checks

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
    // Where the C:\Torvex that anyone could change was moved aside when a
    // new one took its place (by this run or, finished now, by one that did
    // not end): set only once the new folder, with the whole new set, is
    // C:\Torvex; empty when there was none. (A report says where it lies
    // while the new folder is not yet in place.)
    const String& MovedAside() const { return movedAside_; }
    // The full paths of the settings copies that the user had changed and
    // that were kept beside the new ones, in the runs so far.
    const String* Kept() const { return kept_; }
    size_t KeptCount() const { return keptCount_; }

private:
    void InstallFiles(const String& sourceFolder, Failures& failures, RunControl* control);
    bool RecoverNewFolders(const winlib::Folder& root, Failures& failures, RunControl* control);
    void ReplaceFolder(const winlib::Folder& root, winlib::Folder& old, const SourceSet& set, Failures& failures,
                       RunControl* control);
    void Aside(const winlib::Folder& root, const String& name);
    bool filesToDo_ = true;
    bool stopped_ = false;
    bool leftovers_ = false;  // the last try left its journal for the next one
    bool toolToDo_ = true;
    FilesState files_ = FilesState::Unchanged;
    Recovered recovered_ = Recovered::Nothing;
    String movedAside_;
    static constexpr size_t kKeptMax = 2;  // the two settings files
    String kept_[kKeptMax];
    size_t keptCount_ = 0;
};

}  // namespace setup
