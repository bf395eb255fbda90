#include "FolderLock.h"

#include <sddl.h>

namespace setup {

const wchar_t kLockName[] = L"Global\\TorvexSetup.C.Torvex";

namespace {

constexpr DWORD kLockWaitMs = 30000;

// Installers run elevated, under an administrator's account or SYSTEM's
// (when a deployment tool starts them), and so does a deployment tool that
// waits for them: only SYSTEM and the administrators may wait on the lock or
// take it. Anyone else could keep it once taken, and every later installation
// would fail as "another installation".
const wchar_t kLockSecurity[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)";

// The lock object, made or opened; null with the reason in `error`. One that
// another program made and that refuses us is no lock to be had: the run
// then reports so rather than going on.
HANDLE OpenLock(DWORD& error) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                              nullptr)) {
        error = GetLastError();  // never a lock that anyone may hold
        return nullptr;
    }
    HANDLE mutex = CreateMutexW(&sa, FALSE, kLockName);
    error = GetLastError();
    LocalFree(sa.lpSecurityDescriptor);
    return mutex;
}

}  // namespace

FolderLock::FolderLock(HANDLE stop) {
    mutex_ = OpenLock(error_);
    if (!mutex_) return;  // Failed
    // The lock comes first: once it is ours the wait ends, whatever else.
    HANDLE objects[2] = {mutex_, stop};
    DWORD result = WaitForMultipleObjects(stop ? 2 : 1, objects, FALSE, kLockWaitMs);
    switch (result) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // an installer that ended while holding it: ours now
        state_ = Held;
        error_ = ERROR_SUCCESS;
        break;
    case WAIT_TIMEOUT:
        state_ = Busy;
        error_ = ERROR_TIMEOUT;
        break;
    case WAIT_OBJECT_0 + 1:
        state_ = Stopped;
        error_ = ERROR_CANCELLED;
        break;
    default:  // WAIT_FAILED
        state_ = Failed;
        error_ = GetLastError();
        if (error_ == ERROR_SUCCESS) error_ = ERROR_GEN_FAILURE;
        break;
    }
}

FolderLock::~FolderLock() {
    if (state_ == Held) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
}

}  // namespace setup
