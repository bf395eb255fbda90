#include "RunControl.h"

namespace setup {

RunControl::RunControl(HWND window, UINT message)
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), window_(window), message_(message) {}

RunControl::~RunControl() = default;

namespace {

// How often the window is told at most: often enough for a bar that moves
// smoothly, seldom enough that drawing it (and the taskbar button) takes
// nothing from the copying.
constexpr DWORD kTellEveryMs = 40;

}  // namespace

void RunControl::Begin(ULONGLONG total) {
    total_ = total;
    done_ = 0;
    shown_ = 0;
    told_ = GetTickCount();
    if (window_) PostMessageW(window_, message_, 0, 0);
}

void RunControl::Copied(DWORD bytes) {
    done_ += bytes;
    if (done_ > total_) done_ = total_;  // a source that grew meanwhile
    unsigned now = total_ ? static_cast<unsigned>(done_ * kScale / total_) : kScale;
    if (now == shown_ || (now < kScale && GetTickCount() - told_ < kTellEveryMs)) return;
    shown_ = now;
    told_ = GetTickCount();
    if (window_) PostMessageW(window_, message_, now, 0);
}

}  // namespace setup
