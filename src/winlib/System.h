// Small helpers over the Windows kernel.
#pragma once
#include <windows.h>

#include "String.h"

namespace winlib {

// The process's current directory, whole however long it is; a drive root
// keeps its backslash ("C:\"), any other folder comes without one.
String GetCurrentDir();

// The full path of the program's own file, whole however long it is.
String ExePath();

// The form of `path` that file operations take beyond MAX_PATH characters:
// a full path of MAX_PATH characters or more becomes "\\?\C:\..." (or
// "\\?\UNC\server\share\..."), made full and plain first (".", ".." and
// doubled backslashes resolved), since that form is taken literally. Any
// shorter path, and any path already in that form, is returned as it is.
String ExtendedPath(const String& path);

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
FARPROC SystemProc(const wchar_t* dll, const char* name);

// ShellExecuteW(nullptr, "open", file, nullptr, nullptr, SW_SHOWNORMAL) with
// shell32 taken from the system folder: starts `file` and returns at once.
// The result is the shell's (above 32 on success).
INT_PTR ShellOpen(const wchar_t* file);

// Loads shell32 from the system folder ahead of ShellOpen, so that the start
// of a program later need not wait for it. Starts nothing.
void LoadShell();

// The folder of the system's own DLLs, with a trailing backslash.
String SystemDir();

}  // namespace winlib
