// The lock that keeps two installers off C:\Torvex: who may use it, and lock
// objects as others leave them. Under Wine every program runs under one
// account, so an object that refuses "another account" is made with a
// security descriptor that refuses this one. (Wine checks the access list of
// a kernel object, unlike that of a file.)
//
// Where the system has private namespaces (Windows), the lock lives in one
// whose boundary requires the Administrators group: an object that anyone
// made under the global name is not the lock at all. Wine 8 has none, and
// there the lock falls back to the global name; these tests check whichever
// this system gives.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "FolderLock.h"

using namespace setup;

namespace {

// A lock object made beforehand with the security `sddl`, as an installer
// of another account would have made it (owned by SYSTEM). Not held.
struct ForeignLock {
    HANDLE mutex = nullptr;
    explicit ForeignLock(const wchar_t* sddl) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                                  nullptr))
            return;
        mutex = CreateMutexW(&sa, FALSE, kGlobalLockName);
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            mutex = nullptr;
        }
        LocalFree(sa.lpSecurityDescriptor);
    }
    ~ForeignLock() {
        if (mutex) CloseHandle(mutex);
    }
};

// The entries of the DACL of the kernel object `handle`, as "SID=mask"; "no
// DACL" when it has none (everyone may do anything).
std::vector<std::string> Entries(HANDLE handle) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &sd) != ERROR_SUCCESS)
        return {"unreadable"};
    std::vector<std::string> out;
    if (!dacl) out.push_back("no DACL");
    for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        char* sid = nullptr;
        ConvertSidToStringSidA(&allowed->SidStart, &sid);
        // GENERIC_ALL is all a mutex has: either form is the same right.
        ACCESS_MASK mask = allowed->Mask == GENERIC_ALL ? MUTEX_ALL_ACCESS : allowed->Mask;
        char buf[32];
        wsprintfA(buf, "=%lx", static_cast<unsigned long>(mask));
        out.push_back(std::string(ace->AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "not allowed:") + sid + buf);
        LocalFree(sid);
    }
    LocalFree(sd);
    return out;
}

// Made by the installer, the lock may be waited on and taken by SYSTEM and
// the administrators, and by no one else: anyone else could keep it.
TEST(FolderLock, MadeByTheInstallerOnlySystemAndTheAdministratorsMayUseIt) {
    FolderLock lock;
    ASSERT_EQ(lock.Result(), FolderLock::Held);
    // (The namespace's alias is this process's own while the lock holds it.)
    HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, lock.Private() ? kLockName : kGlobalLockName);
    ASSERT_TRUE(mutex);
    std::vector<std::string> entries = Entries(mutex);
    CloseHandle(mutex);
    EXPECT_EQ(entries, (std::vector<std::string>{"S-1-5-18=1f0001", "S-1-5-32-544=1f0001"}));
}

struct ForeignCase {
    const char* name;
    const wchar_t* sddl;
    FolderLock::State expected;
    DWORD error;  // for Failed
};

// Under the global name, a lock object that another installer made is taken;
// one that refuses the administrators full rights is no lock to be had, and
// says why, even when it lets everyone wait on it. With the private
// namespace, none of them is the lock: each installation takes its own.
TEST(FolderLock, MadeByAnotherIsTakenOnlyWhenItIsTheAdministrators) {
    const ForeignCase cases[] = {
        {"another installer's", L"O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)", FolderLock::Held, ERROR_SUCCESS},
        {"everyone may wait", L"O:SYD:(A;;0x00100001;;;WD)", FolderLock::Failed, ERROR_ACCESS_DENIED},
        {"refuses all", L"O:SYD:", FolderLock::Failed, ERROR_ACCESS_DENIED},
    };
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        ForeignLock foreign(c.sddl);
        ASSERT_TRUE(foreign.mutex);
        SetLastError(ERROR_SUCCESS);
        FolderLock lock;
        EXPECT_EQ(lock.Result(), lock.Private() ? FolderLock::Held : c.expected);
        EXPECT_EQ(lock.Error(), lock.Private() ? ERROR_SUCCESS : c.error);
    }
}

// The namespace is made with the lock's own access list: only SYSTEM and
// the administrators may open it, besides the boundary's demand that the
// token hold the Administrators group.
TEST(FolderLock, ItsNamespaceAdmitsOnlySystemAndTheAdministrators) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, SDDL_REVISION_1, &sd, nullptr));
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl);
    std::vector<std::string> entries;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        char* sid = nullptr;
        ConvertSidToStringSidA(&ace->SidStart, &sid);
        entries.push_back(std::string(ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "not allowed:") + sid);
        LocalFree(sid);
    }
    LocalFree(sd);
    EXPECT_EQ(entries, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));
    EXPECT_EQ(std::wstring(kLockName), std::wstring(kNamespaceBoundary) + L"\\C.Torvex");
}

}  // namespace
