// Small helpers over the Windows kernel.
#pragma once
#include <windows.h>

#include "String.h"

namespace winlib {

// The process's current directory, whole however long it is, in the ANSI
// code page; a drive root keeps its backslash ("C:\"), any other folder
// comes without one. A letter the code page cannot spell comes as '?': such
// a path names no file, so whatever the installer does with it fails and is
// reported, rather than reaching some other folder.
String GetCurrentDir();

// The system's own text for an error code, in the system's language, without
// the trailing line break.
String SystemErrorText(DWORD code);

// Takes the program's folder and the current directory out of the DLL search
// path, so that a DLL planted beside the program is never loaded. Call it
// before anything can load a DLL.
//
// It cannot help with the DLLs that the program imports: those are loaded
// before the program runs. So the program imports only DLLs that Windows
// always takes from its own folder (its "known DLLs": kernel32, user32,
// gdi32, msvcrt) and loads any other one through SystemProc. (Wine keeps no
// such list and would take shell32's own imports, shcore among them, from the
// program's folder if the program imported shell32.)
void HardenDllSearch();

// The address of `name` in the system DLL `dll`, which is loaded from the
// system folder, and its own imports with it; null (with the reason in
// GetLastError) when it cannot be loaded.
FARPROC SystemProc(const char* dll, const char* name);

// ShellExecuteA(nullptr, "open", file, nullptr, nullptr, SW_SHOWNORMAL) with
// shell32 taken from the system folder: starts `file` and returns at once.
// The result is the shell's (above 32 on success).
INT_PTR ShellOpen(const char* file);

// The folder of the system's own DLLs, with a trailing backslash.
String SystemDir();

}  // namespace winlib
