// The start of the driver tool, the last step of a run.
#pragma once
#include <windows.h>

#include "Failures.h"
#include "winlib/String.h"

namespace setup {

// Starts `program` (the driver tool in `sourceFolder`) through the shell
// ("open"), without waiting for it. Not on a 32-bit Windows, where it cannot
// run; in a release build only once the driver package has passed its check,
// and with the package held until the tool has started.
void StartTool(const String& sourceFolder, const String& program, Failures& failures);

}  // namespace setup
