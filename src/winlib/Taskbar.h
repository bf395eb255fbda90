// The progress shown on a window's taskbar button (ITaskbarList3), where the
// system has it (Windows 7 and later); elsewhere it does nothing. Made when
// it is first needed, not at start-up: COM and the object are loaded then.
#pragma once
#include <windows.h>

struct ITaskbarList3;

namespace winlib {

class TaskbarProgress {
public:
    TaskbarProgress() = default;
    ~TaskbarProgress() { End(); }
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // Shows progress 0 on the taskbar button of `button` (the thread's COM
    // is set up, apartment-threaded, if it is not yet).
    void Begin(HWND button);
    void Set(ULONGLONG done, ULONGLONG total);
    // The button without progress again.
    void End();

private:
    ITaskbarList3* list_ = nullptr;
    HWND button_ = nullptr;
};

}  // namespace winlib
