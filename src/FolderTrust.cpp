#include "FolderTrust.h"

#include <aclapi.h>
#include <sddl.h>

#include "winlib/Handle.h"

namespace setup {

// (S-1-15-2-1 is ALL APPLICATION PACKAGES, S-1-15-2-2 ALL RESTRICTED
// APPLICATION PACKAGES; read and execute is 0x1200a9.)
const wchar_t kFolderSecurity[] =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-15-2-1)"
    L"(A;OICI;0x1200a9;;;S-1-15-2-2)";
// (0x12019f: read, write data, append, write extended attributes and
// attributes; no DELETE, WRITE_DAC or WRITE_OWNER.)
const wchar_t kSettingsSecurity[] =
    L"O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019f;;;BU)(A;;0x1200a9;;;S-1-15-2-1)(A;;0x1200a9;;;S-1-15-2-2)";

namespace {

// Any right to write, add, delete, or change rights or owner: write data or
// add a file, append or add a folder, write extended attributes, delete a
// child, write attributes, delete, write the access list, take ownership, and
// the generic rights that include them.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_ALL;

bool IsTrustedInstaller(PSID sid) {
    static const DWORD kSub[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) != 6 ||
        GetSidIdentifierAuthority(sid)->Value[5] != nt.Value[5])
        return false;
    for (DWORD i = 0; i < 6; ++i)
        if (*GetSidSubAuthority(sid, i) != kSub[i]) return false;
    return true;
}

// CREATOR OWNER stands for whoever creates an entry in the folder: it gives
// nobody a right who could not create there already.
bool Trusted(PSID sid, PSID self) {
    return sid && IsValidSid(sid) &&
           (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
            IsWellKnownSid(sid, WinCreatorOwnerSid) || IsTrustedInstaller(sid) || (self && EqualSid(sid, self)));
}

// The account the run is, in a buffer of the caller's.
PSID Self(BYTE (&buf)[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)]) {
    HANDLE opened;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return nullptr;
    winlib::Handle token(opened);
    DWORD size;
    bool ok = GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
    return ok ? reinterpret_cast<TOKEN_USER*>(buf)->User.Sid : nullptr;
}

// The owner of what `h` is open on is trusted, and whether others may change it.
bool JudgeHandle(HANDLE h, bool& ownerTrusted, bool& othersMayChange) {
    winlib::LocalMemory sd;
    DWORD error = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, sd.Receive());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    BYTE buf[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    JudgeDescriptor(sd.Get(), Self(buf), ownerTrusted, othersMayChange);
    return true;
}

}  // namespace

FolderVerdict Judge(const FolderFacts& f) {
    if (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FolderVerdict::Link;
    if (!(f.attributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderVerdict::NotFolder;
    if (f.elsewhere) return FolderVerdict::Elsewhere;
    if (!f.ownerTrusted || f.othersMayChange) return FolderVerdict::Replace;
    return FolderVerdict::Take;
}

void JudgeDescriptor(PSECURITY_DESCRIPTOR sd, PSID self, bool& ownerTrusted, bool& othersMayChange) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    ownerTrusted = GetSecurityDescriptorOwner(sd, &owner, &defaulted) && Trusted(owner, self);
    PACL dacl = nullptr;
    // No access list at all lets everyone do everything.
    othersMayChange = !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl;
    for (DWORD i = 0; !othersMayChange && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            othersMayChange = true;
            break;
        }
        switch (ace->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            othersMayChange = (allowed->Mask & kChangeRights) && !Trusted(&allowed->SidStart, self);
            break;
        }
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            break;  // takes rights away only
        default:  // an entry of a kind a folder does not have: not trusted
            othersMayChange = true;
            break;
        }
    }
}

PSECURITY_DESCRIPTOR MakeDescriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return nullptr;
    return sd;
}

bool ReadFacts(const winlib::Folder& folder, FolderFacts& facts) {
    winlib::FileId id;
    if (!winlib::IdOf(folder.Handle(), id, &facts.attributes)) return false;
    facts.elsewhere = !winlib::SameName(winlib::FinalPath(folder.Handle()), String(L"\\\\?\\") + folder.Path());
    return JudgeHandle(folder.Handle(), facts.ownerTrusted, facts.othersMayChange);
}

bool OwnedByTrusted(HANDLE h) {
    bool owner = false, others = false;
    return JudgeHandle(h, owner, others) && owner;
}

void EnableBackupRights() {
    HANDLE opened;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &opened)) return;
    winlib::Handle token(opened);
    static const wchar_t* const kNeeded[] = {SE_RESTORE_NAME, SE_BACKUP_NAME};
    for (const wchar_t* name : kNeeded) {
        TOKEN_PRIVILEGES p = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    }
}

}  // namespace setup
