// Two installers never work on C:\Torvex at the same time: the folder and
// the files are done while holding a mutex of the whole machine, which only
// SYSTEM and the administrators may wait on or take (deployment tools may
// wait on it too). A second installer waits for the first one's files,
// within a bound (on the run's worker thread: the window answers meanwhile).
//
// Any user may make an object in the global namespace, so a name there
// proves nothing: the mutex lives in a private namespace whose boundary
// requires the Administrators group in the token of whoever creates or opens
// it ("Object Namespaces"). An object a standard user made under any name
// neither blocks nor steers an installation. Only where the system offers no
// private namespaces (Wine) is the global name used, with its access list.
#pragma once
#include <windows.h>

#include "winlib/Handle.h"

namespace setup {

extern const wchar_t kLockName[];           // in the private namespace
extern const wchar_t kGlobalLockName[];     // where the system has none
extern const wchar_t kNamespaceBoundary[];  // the boundary's name (with the Administrators SID)
extern const wchar_t kLockSecurity[];       // the mutex's and the namespace's access list

// The functions that make a boundary descriptor, as the system has them
// (null where it has none).
struct BoundaryApi {
    HANDLE(WINAPI* create)(LPCWSTR name, ULONG flags) = nullptr;
    BOOL(WINAPI* addSid)(HANDLE* boundary, PSID sid) = nullptr;
    BOOL(WINAPI* addLabel)(HANDLE* boundary, PSID label) = nullptr;  // AddIntegrityLabelToBoundaryDescriptor
    VOID(WINAPI* destroy)(HANDLE boundary) = nullptr;
};

// The boundary of the lock's namespace: named kNamespaceBoundary, requiring
// the Administrators SID and, where the system has the function, the High
// integrity label. Null (nothing left over) where any part cannot be added:
// the lock then falls back as where the system has no namespaces.
HANDLE MakeBoundary(const BoundaryApi& api);

class FolderLock {
public:
    enum State {
        Held,     // ours until the lock object goes
        Busy,     // another installation held it for the whole wait
        Failed,   // no lock to be had, or the wait failed: Error() tells why
        Stopped,  // `stop` was signalled during the wait
    };

    // Takes the lock, waiting for another installer at most 30 s (on the
    // run's worker thread: the window's thread answers meanwhile). `stop`
    // (an event, may be null) ends the wait early when it is signalled.
    explicit FolderLock(HANDLE stop = nullptr);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State Result() const { return state_; }
    DWORD Error() const { return error_; }
    // Whether the lock lives in the private namespace (else under the global name).
    bool Private() const { return namespace_ != nullptr; }

private:
    HANDLE namespace_ = nullptr;
    winlib::Handle mutex_;
    State state_ = Failed;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace setup
