#include "FlushBehind.h"

namespace setup {

DWORD WINAPI FlushBehind::Flush(void* p) {
    Item* item = static_cast<Item*>(p);
    item->error = FlushFileBuffers(item->file) ? ERROR_SUCCESS : GetLastError();
    item->file.Close();
    return 0;
}

void FlushBehind::Add(HANDLE file, size_t tag) {
    if (count_ == kMax) Join();
    Item& item = items_[count_++];
    item.file.Attach(file);
    item.error = ERROR_SUCCESS;
    item.tag = tag;
    // A small stack: the thread only flushes.
    item.thread.Attach(CreateThread(nullptr, 16 * 1024, Flush, &item, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!item.thread.IsOpen()) Flush(&item);
}

void FlushBehind::Join() {
    for (size_t i = 0; i < count_; ++i) {
        Item& item = items_[i];
        if (item.thread.IsOpen()) {
            WaitForSingleObject(item.thread, INFINITE);
            item.thread.Close();
        }
        if (item.error != ERROR_SUCCESS && error_ == ERROR_SUCCESS) {
            error_ = item.error;
            errorTag_ = item.tag;
        }
    }
    count_ = 0;
}

DWORD FlushBehind::Wait(size_t* tag) {
    Join();
    DWORD error = error_;
    if (tag) *tag = errorTag_;
    error_ = ERROR_SUCCESS;
    return error;
}

}  // namespace setup
