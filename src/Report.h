// Every text the user reads about a failure, in German: the report of a
// try, the notice of a folder moved aside, and the translation of what a
// lower floor found (a set's result, a leftover file, a folder not put in
// place, a folder refused) into failures of the model (Failures.h).
#pragma once
#include <windows.h>

#include "Exchange.h"
#include "Failures.h"
#include "FileSet.h"
#include "winlib/String.h"

namespace setup {

// The German report: for each failure what happened, what the user can do
// and the system's reason; then the state of the installed files.
String FailureReport(const Failures& failures, FilesState files, Recovered recovered = Recovered::Nothing);

// What the user is told after a C:\Torvex that anyone could change was
// replaced by a new one: `aside` is where the old one lies now.
String MovedAsideNotice(const String& aside);

// The failure a set's problem is reported as.
Problem ProblemOf(SetProblem problem);

// Adds a failure for each file that a run or a recovery left where it does
// not belong, naming the file and, for an old copy, the name it lies under.
void AddLeftovers(const Leftovers& left, Failures& failures);

// Adds the failure of a set replacement of `set` that did not complete, in
// `folder` (named for a failure of the whole folder).
void AddSetFailure(const SetResult& r, const SetFile* set, const String& folder, Failures& failures);

// Adds why a new folder did not take C:\Torvex's place, naming where it lies
// and, when the old folder was moved aside (`aside`: its full path; empty
// when it is still at C:\Torvex), where that lies.
void AddPlacingFailure(const Placing& p, const String& aside, Failures& failures);

// Adds the refusal of a C:\Torvex that is a link or leads elsewhere (`folder`
// is open on it), naming where it leads.
void AddRefusal(HANDLE folder, Failures& failures);

}  // namespace setup
