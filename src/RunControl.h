// What the window's thread and the run's worker share while a try works:
// the request to stop, and how far the copying is. The form that starts the
// worker owns it and outlives the worker; the window's thread only asks to
// stop, the worker only reads that request (at its safe points) and counts
// the bytes it copied, which it reports by a message posted to the form.
#pragma once
#include <windows.h>

#include "winlib/Handle.h"

namespace setup {

class RunControl {
public:
    // The fraction of the copying, 0 to kScale, goes to `window` as
    // `message` (wParam) when it has changed, at most every 40 ms, and
    // always when it reaches kScale; no window, no messages.
    static constexpr unsigned kScale = 1000;
    explicit RunControl(HWND window = nullptr, UINT message = 0);
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The window's thread (any thread): asks the run to stop.
    void Stop() {
        InterlockedExchange(&stopped_, 1);
        SetEvent(stop_);
    }

    // The worker: whether it was asked to stop (a look at memory, cheap
    // enough for every chunk of a copy); the event a wait may add.
    bool Stopped() const { return InterlockedCompareExchange(&stopped_, 0, 0) != 0; }
    HANDLE StopEvent() const { return stop_; }
    // The worker: `total` bytes are to be copied from now on (the count
    // starts again); `bytes` more of them are copied.
    void Begin(ULONGLONG total);
    void Copied(DWORD bytes);

private:
    mutable LONG stopped_ = 0;
    winlib::Handle stop_;
    HWND window_;
    UINT message_;
    ULONGLONG total_ = 0, done_ = 0;  // the worker's alone
    unsigned shown_ = 0;
    DWORD told_ = 0;  // when the window was last told
};

}  // namespace setup
