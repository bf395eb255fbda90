#include "System.h"
#include <shellapi.h>

namespace winlib {

String GetCurrentDir() {
    String dir;
    DWORD size = MAX_PATH + 1;
    for (;;) {
        DWORD n = GetCurrentDirectoryW(size, dir.Buffer(size));
        if (n < size) {  // n characters written (0 on failure)
            dir.Resize(n);
            return dir;
        }
        size = n;  // too small: n is the size needed, NUL included
    }
}

String ExePath() {
    // GetModuleFileNameW cuts the name to the buffer without saying how long
    // it is: grow until it fits.
    String path;
    for (DWORD size = MAX_PATH + 1;; size *= 2) {
        DWORD n = GetModuleFileNameW(nullptr, path.Buffer(size), size);
        if (n < size || size >= 0x10000) {
            path.Resize(n < size ? n : 0);
            return path;
        }
    }
}

String NameOf(const String& path) {
    size_t at = 0;
    for (size_t i = 0; i < path.Length(); ++i)
        if (path[i] == L'\\') at = i + 1;
    return String(path.c_str() + at, path.Length() - at);
}

String ExtendedPath(const String& path) {
    if (path.Length() < MAX_PATH || (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?')) return path;
    String full;
    DWORD size = static_cast<DWORD>(path.Length()) + 1;
    for (;;) {
        DWORD n = GetFullPathNameW(path.c_str(), size, full.Buffer(size), nullptr);
        if (n == 0) return path;  // let the operation itself report the fault
        if (n < size) {
            full.Resize(n);
            break;
        }
        size = n;
    }
    if (full[0] == L'\\' && full[1] == L'\\')  // \\server\share\...
        return String(L"\\\\?\\UNC") + String(full.c_str() + 1, full.Length() - 1);
    return String(L"\\\\?\\") + full;
}

String SystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    String s = n ? String(text, n) : String();
    if (text) LocalFree(text);
    if (s.IsEmpty()) {
        wchar_t buf[32];
        wsprintfW(buf, L"Fehler %lu", code);
        s = buf;
    }
    return s;
}

void HardenDllSearch() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

void GuardRedirection() {
    using SetPolicyFn = BOOL(WINAPI*)(int policy, const void* buffer, SIZE_T size);
    auto setPolicy = reinterpret_cast<SetPolicyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")));
    constexpr int kRedirectionTrustPolicy = 16;  // ProcessRedirectionTrustPolicy
    const DWORD enforce = 1;                     // EnforceRedirectionTrust
    if (setPolicy) setPolicy(kRedirectionTrustPolicy, &enforce, sizeof enforce);
}

FARPROC SystemProc(const wchar_t* dll, const char* name) {
    String path = SystemDir();
    if (path.IsEmpty()) return nullptr;
    path += dll;
    // A full path: the DLL itself comes from nowhere else, and with the
    // altered search path its own imports are looked for in its folder first.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module ? GetProcAddress(module, name) : nullptr;
}

void LoadShell() {
    SystemProc(L"shell32.dll", "ShellExecuteExW");
    SystemProc(L"ole32.dll", "CoInitializeEx");
}

ULONG ShellMask(bool checked) {
    // SEE_MASK_NOASYNC: the start is done before the call returns (a worker
    // thread without a message loop, a process that ends soon after);
    // SEE_MASK_FLAG_NO_UI: the installer reports a failure itself;
    // SEE_MASK_NOZONECHECKS: no zone check for a program whose bytes were just checked.
    return SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (checked ? SEE_MASK_NOZONECHECKS : 0);
}

INT_PTR ShellOpen(const wchar_t* file, bool checked) {
    // S_FALSE (COM was up on this thread already) is one more reference and
    // is given back as well; RPC_E_CHANGED_MODE (up in the other model) is
    // none, and the shell works with that too.
    using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
    using CoUninitializeFn = void(WINAPI*)();
    auto coInitializeEx =
        reinterpret_cast<CoInitializeExFn>(reinterpret_cast<void*>(SystemProc(L"ole32.dll", "CoInitializeEx")));
    auto coUninitialize =
        reinterpret_cast<CoUninitializeFn>(reinterpret_cast<void*>(SystemProc(L"ole32.dll", "CoUninitialize")));
    HRESULT com = coInitializeEx && coUninitialize
                      ? coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                      : E_FAIL;

    using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    auto shellExecuteEx =
        reinterpret_cast<ShellExecuteExFn>(reinterpret_cast<void*>(SystemProc(L"shell32.dll", "ShellExecuteExW")));
    INT_PTR result = 0;  // GetLastError tells why
    DWORD error = GetLastError();
    if (shellExecuteEx) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = ShellMask(checked);
        info.lpVerb = L"open";
        info.lpFile = file;
        info.nShow = SW_SHOWNORMAL;  // no folder given: the tool starts in this process's current directory
        BOOL started = shellExecuteEx(&info);
        error = GetLastError();
        result = reinterpret_cast<INT_PTR>(info.hInstApp);
        if (started)
            result = 33;
        else if (result > 32)
            result = 0;  // the last error is the answer
    }
    if (SUCCEEDED(com)) coUninitialize();
    SetLastError(error);
    return result;
}

namespace {

void PlainDispatch(MSG& msg) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

MessageHandler messageHandler = PlainDispatch;

}  // namespace

void SetMessageHandler(MessageHandler handler) { messageHandler = handler ? handler : PlainDispatch; }

DWORD WaitHandlingMessages(HANDLE object, DWORD ms, const bool* stop) {
    DWORD start = GetTickCount();
    for (;;) {
        // Every message there is now; a sent one is handled inside PeekMessageW.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return kWaitStopped;
            }
            messageHandler(msg);
            if (stop && *stop) return kWaitStopped;
        }
        if (stop && *stop) return kWaitStopped;

        DWORD elapsed = GetTickCount() - start;
        // Time is up: one last look, however many messages keep coming.
        if (ms != INFINITE && elapsed >= ms) return WaitForSingleObject(object, 0);
        DWORD left = ms == INFINITE ? INFINITE : ms - elapsed;
        // The object comes before the messages: once it is signalled the
        // wait ends, whatever else arrived.
        DWORD result = MsgWaitForMultipleObjectsEx(1, &object, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0 + 1) continue;  // messages to handle
        if (result == WAIT_ABANDONED_0) return WAIT_ABANDONED;
        return result;  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED
    }
}

String SystemDir() {
    String dir;
    UINT n = GetSystemDirectoryW(dir.Buffer(MAX_PATH), MAX_PATH + 1);
    dir.Resize(n <= MAX_PATH ? n : 0);
    if (!dir.IsEmpty() && dir[dir.Length() - 1] != L'\\') dir += L'\\';
    return dir;
}

bool Patience::Again() const {
    DWORD error = GetLastError();
    bool wait = (Held(error) || (denied_ && error == ERROR_ACCESS_DENIED)) && GetTickCount() - start_ < kHoldWaitMs;
    if (wait) Sleep(kHoldPollMs);
    SetLastError(error);
    return wait;
}

void WaitHandlingSentMessages(HANDLE object) {
    while (MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace winlib
