// The settings files are the users': a reinstall keeps a copy that was
// written after it was installed. Pure decisions and texts: nothing here
// touches the file system.
//
// "Changed since it was installed" is told from the copy's own last-write
// time. Each settings copy the installer makes gets a last-write time whose
// fraction of a second (the 100 ns ticks below a whole second) is a mark
// made from the SHA-256 of its contents. Any write to the file sets the
// last-write time to the moment of the write, and the mark no longer fits
// (a chance of 1 in 10,000,000); a copy whose contents differ from what the
// mark was made of does not fit either. Nothing is recorded anywhere else:
// the file carries its own proof through renames and second names. A copy
// that an earlier installer made, or a file system that keeps no fractions of
// a second, shows no mark: it counts as changed, which keeps a copy rather
// than lose one (docs/installation-run.md, "The user's settings").
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

constexpr ULONGLONG kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

// The mark of contents with this SHA-256 digest (32 bytes): 0 to kTicksPerSecond - 1.
ULONGLONG SettingsMark(const BYTE* digest);
// The last-write time a new copy gets: the whole seconds of `lastWrite` (the
// source's), and the mark of its contents as their fraction.
ULONGLONG MarkedTime(ULONGLONG lastWrite, const BYTE* digest);
// Whether an installed copy with that last-write time and digest was written
// after it was installed (or was not installed by this installer).
bool ChangedSinceInstalled(ULONGLONG lastWrite, const BYTE* digest);

// Whether the user's copy is kept before the new one takes its place: one
// that is there and was written since it was installed (whatever it holds
// now: a write is the user's).
bool KeepUsersCopy(bool installed, bool changed);

// The name a kept copy of `file` ("Torvex_Settings.dat") gets beside it:
// "Torvex_Settings_vorher_2027-01-03_09.15.dat", the `n`th of the same
// minute (from 2 on) "Torvex_Settings_vorher_2027-01-03_09.15_2.dat" (no
// spaces: a name that copies and scripts take as it is).
String KeptName(const String& file, const SYSTEMTIME& when, unsigned n);

// Who may do what with a kept copy (SDDL): SYSTEM and the Administrators
// everything; the computer's users read, write and delete it (so that each
// may put it back or throw it away), not change its rights or owner; app
// packages read it.
extern const wchar_t kKeptSecurity[];

// What the user is told after a run that kept `count` copies: each by its
// full path, beside the file it was kept from.
String KeptNotice(const String* kept, size_t count);

}  // namespace setup
