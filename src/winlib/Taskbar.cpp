#include "Taskbar.h"

#include <shobjidl.h>

#include "System.h"

namespace winlib {

namespace {

// {56FDF344-FD6D-11d0-958A-006097C9A090} and {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}: written here, so
// that no library of identifiers is linked for two of them.
const GUID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
const GUID kTaskbarList3 = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

}  // namespace

void TaskbarProgress::Begin(HWND button) {
    if (list_) return;
    // ole32 from the system folder, as for ShellOpen; nothing is imported.
    using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
    using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
    auto coInitializeEx =
        reinterpret_cast<CoInitializeExFn>(reinterpret_cast<void*>(SystemProc(L"ole32.dll", "CoInitializeEx")));
    auto coCreateInstance =
        reinterpret_cast<CoCreateInstanceFn>(reinterpret_cast<void*>(SystemProc(L"ole32.dll", "CoCreateInstance")));
    if (!coInitializeEx || !coCreateInstance) return;
    coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);  // kept to the end of the process
    void* list = nullptr;
    if (FAILED(coCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3, &list)) || !list) return;
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
        list_->Release();
        list_ = nullptr;
        return;
    }
    button_ = button;
    list_->SetProgressState(button_, TBPF_NORMAL);
    list_->SetProgressValue(button_, 0, 1);
}

void TaskbarProgress::Set(ULONGLONG done, ULONGLONG total) {
    if (list_) list_->SetProgressValue(button_, done, total);
}

void TaskbarProgress::End() {
    if (!list_) return;
    list_->SetProgressState(button_, TBPF_NOPROGRESS);
    list_->Release();
    list_ = nullptr;
}

}  // namespace winlib
