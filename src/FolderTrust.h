// C:\Torvex belongs to the administrators. The installer runs elevated, so
// whatever a standard user can reach there is input: the folder's owner and
// rights, a link in its place, a file at a name the run uses.
//
// The folder is made with an explicit, protected access list that everything
// in it inherits; one that is already there is judged once, from a handle on
// the folder itself: taken as it is, replaced by a new folder, or refused.
// Nothing that is there is ever given other rights: a folder's new list
// would reach every entry in it, and through a second name a file elsewhere.
#pragma once
#include <windows.h>

#include "winlib/Folder.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

// Owner Administrators; SYSTEM and Administrators full control; Users, ALL
// APPLICATION PACKAGES and ALL RESTRICTED APPLICATION PACKAGES read and
// execute; nothing inherited from above. SIDs, never account names (a German
// Windows calls the groups "Administratoren" and "Benutzer").
extern const wchar_t kFolderSecurity[];  // the folder: inherited by what is made in it
// A settings file: as the folder's, but Users may also read and write its
// contents (the program keeps its settings there), not delete, rename it or
// change its rights. Given to the new copy as it is made.
extern const wchar_t kSettingsSecurity[];

// What a handle on the folder shows.
struct FolderFacts {
    DWORD attributes = 0;       // of the folder itself
    bool elsewhere = false;     // its final path is not the folder's own path
    bool ownerTrusted = false;  // Administrators, SYSTEM, TrustedInstaller or the account the run is
    bool othersMayChange = false;  // someone else may write, add, delete, or change rights or owner
};

enum class FolderVerdict {
    Take,     // protected: used as it is, its journal obeyed if it is ours
    Replace,  // anyone could have changed it or holds a handle that could: a new folder takes its place,
              // it is moved aside whole, nothing in it is used
    Link,     // a link of some kind: refused
    Elsewhere,  // not where it is named: refused
    NotFolder,  // a file of that name: refused
};

FolderVerdict Judge(const FolderFacts& facts);

// Whether the descriptor `sd` has an owner that is trusted, and whether it
// lets anyone but SYSTEM, the administrators, TrustedInstaller and `self`
// change the folder or what is in it (an entry for the folder's children
// counts as well as one for the folder).
void JudgeDescriptor(PSECURITY_DESCRIPTOR sd, PSID self, bool& ownerTrusted, bool& othersMayChange);

// A descriptor made from SDDL text (to be freed with LocalFree: give it to a
// winlib::LocalMemory); null on failure.
PSECURITY_DESCRIPTOR MakeDescriptor(const wchar_t* sddl);

// Reads the facts from the folder held; false with the reason in GetLastError.
bool ReadFacts(const winlib::Folder& folder, FolderFacts& facts);

// Whether the file `h` belongs to the administrators or this account.
bool OwnedByTrusted(HANDLE h);

// Turns on what an elevated installer needs to open, judge and move aside a
// folder that another account made, whatever its access list says: the
// rights to back up and to restore (used through backup semantics).
void EnableBackupRights();

}  // namespace setup
