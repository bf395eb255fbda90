// The steps of an installation run. Each step goes on after a failure and
// records it, so that the run can tell the user what did not work.
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

enum class Step { CreateFolder, CopyFile, StartTool };

struct Failure {
    Step step;
    String path;     // the folder, the source file, or the program
    String reason;   // the system's own text
};

class Failures {
public:
    void Add(Step step, const String& path, DWORD code);
    void Add(Failure f);
    bool Any() const { return count_ > 0; }
    size_t Count() const { return count_; }
    const Failure& operator[](size_t i) const { return items_[i]; }

private:
    static constexpr size_t kMax = 8;  // one folder, four files, one tool
    Failure items_[kMax] = {};
    size_t count_ = 0;
};

// The German message that lists every failed step with its path and reason.
String FailureReport(const Failures& failures);

// Creates `folder` (one level). A folder that is already there is fine.
void CreateTargetFolder(const wchar_t* folder, Failures& failures);

// Copies `source` to `destination`, replacing an older copy only once the new
// one is complete: the copy goes to a temporary file in the destination's
// folder first and is then moved over the old one. On any failure the old
// copy stays as it was and no temporary file is left.
void InstallFile(const String& source, const wchar_t* destination, Failures& failures);

// Starts `program` through the shell ("open"), without waiting for it.
void StartTool(const String& program, Failures& failures);

}  // namespace setup
