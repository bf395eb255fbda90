// Small helpers over the Windows kernel.
#pragma once
#include <windows.h>

#include "String.h"

namespace winlib {

// The process's current directory, whole however long it is; a drive root
// keeps its backslash ("C:\"), any other folder comes without one.
String GetCurrentDir();

// The system's own text for an error code, in the system's language, without
// the trailing line break.
String SystemErrorText(DWORD code);

// Takes the program's folder and the current directory out of the DLL search
// path, so that a DLL planted beside the program is never loaded. Call it
// before anything can load a DLL.
void HardenDllSearch();

// The folder of the system's own DLLs, with a trailing backslash.
String SystemDir();

}  // namespace winlib
