// Owners of what Win32 hands out to be given back: a kernel handle, closed
// when its owner goes, and memory of the local heap (LocalFree), such as a
// security descriptor the system made. Neither is copied; ownership moves
// only by Attach and Detach.
#pragma once
#include <windows.h>

namespace winlib {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Null and INVALID_HANDLE_VALUE both mean none: Win32 answers a failure
    // with one or the other, by function.
    bool IsOpen() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    operator HANDLE() const { return h_; }
    // Takes `h`, closing the one held before.
    void Attach(HANDLE h) {
        Close();
        h_ = h;
    }
    // Gives the handle up without closing it.
    HANDLE Detach() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void Close() {
        if (IsOpen()) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

class LocalMemory {
public:
    LocalMemory() = default;
    explicit LocalMemory(void* p) : p_(p) {}
    ~LocalMemory() { Free(); }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    void* Get() const { return p_; }
    // Where a function that allocates puts its result; what was held is freed first.
    void** Receive() {
        Free();
        return &p_;
    }
    void Free() {
        if (p_) LocalFree(p_);
        p_ = nullptr;
    }

private:
    void* p_ = nullptr;
};

}  // namespace winlib
