// Two installers never work on C:\Torvex at the same time: the folder and
// the files are done while holding a mutex of the whole machine,
// Global\TorvexSetup.C.Torvex, which only SYSTEM and the administrators may
// wait on or take (deployment tools may wait on it too). A second
// installer waits for the first one's files, within a bound.
#pragma once
#include <windows.h>

namespace setup {

extern const wchar_t kLockName[];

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

private:
    HANDLE mutex_ = nullptr;
    State state_ = Failed;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace setup
