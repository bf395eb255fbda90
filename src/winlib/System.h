// Small helpers over the Windows kernel.
#pragma once
#include <windows.h>

#include "String.h"

namespace winlib {

// What an error code says of a file or of its name.
inline bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
inline bool Collides(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }
// Another holds the file (a virus scanner, an indexer looking at it for a moment).
inline bool Held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// How long a file held by another for a moment is waited for, and how often
// it is tried meanwhile.
constexpr DWORD kHoldWaitMs = 5000;
constexpr DWORD kHoldPollMs = 50;

// Tells, after a failed try, whether to try again: while another holds the
// file, within the bound, after a short sleep. A rename over a file that
// anyone holds open is refused with "access denied" instead: `denied` waits
// for that too. The last error stays as the try left it.
class Patience {
public:
    explicit Patience(bool denied = false) : start_(GetTickCount()), denied_(denied) {}
    bool Again() const;

private:
    DWORD start_;
    bool denied_;
};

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
// The last part of `path`: the name after its last backslash.
String NameOf(const String& path);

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
// gdi32, msvcrt, advapi32, ntdll) and loads any other one through SystemProc. (Wine keeps no
// such list and would take shell32's own imports, shcore among them, from the
// program's folder if the program imported shell32.)
void HardenDllSearch();

// Where the system offers redirection trust (Windows 10 22H2, Windows 11),
// turns it on for the process: a junction or mount point that a
// non-administrator made is then never followed. Elsewhere it does nothing.
void GuardRedirection();

// The address of `name` in the system DLL `dll`, which is loaded from the
// system folder, and its own imports with it; null (with the reason in
// GetLastError) when it cannot be loaded.
FARPROC SystemProc(const wchar_t* dll, const char* name);

// Starts `file` with ShellExecuteExW, verb "open", SW_SHOWNORMAL, no folder
// (it inherits the current directory), shell32 taken from the system folder,
// and returns once it has started (SEE_MASK_NOASYNC: the caller may be a
// worker thread without a message loop, and the process may end at once).
// The result is as ShellExecuteW's: above 32 on success, else the shell's
// code (SE_ERR_..., or a system error code), or 0 with the reason in
// GetLastError. COM is initialised on the calling thread for the call
// (apartment-threaded, OLE1 DDE off), as the shell's documentation asks: it
// may hand the start to extensions that are COM objects; then it is
// uninitialised again. ole32 too comes from the system folder. `checked`:
// the program's bytes have just been checked, so the shell's zone check (the
// "Mark of the Web" warning) is skipped for it.
INT_PTR ShellOpen(const wchar_t* file, bool checked);
// The SHELLEXECUTEINFOW mask ShellOpen uses.
ULONG ShellMask(bool checked);

// Loads shell32 and ole32 from the system folder ahead of ShellOpen, so that
// the start of a program later need not wait for them. Starts nothing.
void LoadShell();

// What WaitHandlingMessages does with a posted message. The application sets
// its own (keyboard navigation, then the usual dispatch); without one,
// TranslateMessage and DispatchMessageW.
using MessageHandler = void (*)(MSG& msg);
void SetMessageHandler(MessageHandler handler);

// WaitHandlingMessages ended early: `*stop` turned true, or the thread's
// message loop was asked to end (WM_QUIT, which is posted again for it).
constexpr DWORD kWaitStopped = 0xFFFFFFFE;

// Waits until `object` is signalled, at most `ms` milliseconds in all, while
// the thread's windows go on answering: a message sent to them is handled as
// soon as it arrives, a posted one (a repaint, a click, a key) through the
// message handler. Returns as WaitForSingleObject does: WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the reason in
// GetLastError; or kWaitStopped. `stop` (may be null) is looked at after
// every message handled.
DWORD WaitHandlingMessages(HANDLE object, DWORD ms, const bool* stop);

// Waits until `object` is signalled, handling only the messages sent to the
// thread's windows meanwhile (another thread may wait for one); nothing
// posted is taken from the queue.
void WaitHandlingSentMessages(HANDLE object);

// The folder of the system's own DLLs, with a trailing backslash.
String SystemDir();

}  // namespace winlib
