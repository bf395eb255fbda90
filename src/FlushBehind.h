// Staged copies written out to the disk while the next one is copied: each
// file handed over is flushed and closed on a thread of its own, and Wait
// returns once every one is on the disk. What depends on a flush (a record
// of the journal, a rename) comes after Wait.
#pragma once
#include <windows.h>

#include "winlib/Handle.h"

namespace setup {

class FlushBehind {
public:
    FlushBehind() = default;
    ~FlushBehind() { Wait(); }
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // Takes `file` (open for writing): it is flushed, then closed. Where no
    // thread can be had, that is done here before Add returns. `tag` names
    // the file in Wait's answer.
    void Add(HANDLE file, size_t tag);
    // Waits until every file handed over is flushed and closed. Returns
    // ERROR_SUCCESS, or the first failure with the file's tag in `tag`.
    DWORD Wait(size_t* tag = nullptr);

private:
    struct Item {
        winlib::Handle file;
        winlib::Handle thread;
        DWORD error;
        size_t tag;
    };
    static DWORD WINAPI Flush(void* item);
    void Join();  // every thread ended, the first failure kept
    static constexpr size_t kMax = 8;
    Item items_[kMax];
    size_t count_ = 0;
    DWORD error_ = ERROR_SUCCESS;
    size_t errorTag_ = 0;
};

}  // namespace setup
