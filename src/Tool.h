// The start of the driver tool, the last step of a run.
#pragma once
#include <windows.h>

#include "Failures.h"
#include "winlib/String.h"

namespace setup {

// Starts `program` (the driver tool in `sourceFolder`) through the shell
// ("open"), without waiting for it. Not on a 32-bit Windows, where it cannot
// run; in a release build only once the driver package has passed its check,
// with the package held until the tool has started, and from a copy of the
// package made as it was checked (ToolCopy.h), its zone check skipped.
void StartTool(const String& sourceFolder, const String& program, Failures& failures);

}  // namespace setup
