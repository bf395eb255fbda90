// The programs running now that use the installed files, and asking them to
// close (FileUsers.h decides which count and says so).
#pragma once
#include <windows.h>

#include "FileUsers.h"

namespace setup {

// The users of the four installed files now: every process whose image is
// one of them, and what the Restart Manager (rstrtmgr.dll, from the system
// folder only) reports for them; where it is not there or fails, the
// process list alone. At most `max`.
size_t FindFileUsers(FileUser* out, size_t max);

// Asks each closable one of `users` to close, as a person would: a close
// request (WM_CLOSE) posted to each of its visible top-level windows; none
// is ended by force. Waits until they have ended, `ms` at most, the
// thread's windows answering meanwhile; a `stop` that turns true ends the
// wait. Writes those still running to `left` and returns how many.
size_t CloseUsers(const FileUser* users, size_t count, DWORD ms, const bool* stop, FileUser* left);

}  // namespace setup
