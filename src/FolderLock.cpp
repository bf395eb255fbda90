#include "FolderLock.h"

#include <sddl.h>

namespace setup {

// Installers run elevated, under an administrator's account or SYSTEM's
// (when a deployment tool starts them), and so does a deployment tool that
// waits for them: only SYSTEM and the administrators may wait on the lock or
// take it, or open its namespace. Anyone else could keep it once taken, and
// every later installation would fail as "another installation".
const wchar_t kLockSecurity[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)";
const wchar_t kNamespaceBoundary[] = L"TorvexSetup";
const wchar_t kLockName[] = L"TorvexSetup\\C.Torvex";  // the namespace's alias, then the name in it
const wchar_t kGlobalLockName[] = L"Global\\TorvexSetup.C.Torvex";

namespace {

constexpr DWORD kLockWaitMs = 30000;

// The private namespace's functions, looked up at run time: Wine 8 has
// CreateBoundaryDescriptorW as a stub that makes none and the others not at
// all (calling them ends the program); Windows Vista has no
// AddIntegrityLabelToBoundaryDescriptor (Windows 7 and later have it).
struct NamespaceApi {
    BoundaryApi boundary;
    decltype(&CreatePrivateNamespaceW) make = nullptr;
    decltype(&OpenPrivateNamespaceW) open = nullptr;
    NamespaceApi() {
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        if (!k) return;
        Find(k, "CreateBoundaryDescriptorW", boundary.create);
        Find(k, "AddSIDToBoundaryDescriptor", boundary.addSid);
        Find(k, "AddIntegrityLabelToBoundaryDescriptor", boundary.addLabel);
        Find(k, "DeleteBoundaryDescriptor", boundary.destroy);
        Find(k, "CreatePrivateNamespaceW", make);
        Find(k, "OpenPrivateNamespaceW", open);
    }
    bool Complete() const { return boundary.create && boundary.addSid && boundary.destroy && make && open; }
    template <class F>
    static void Find(HMODULE k, const char* name, F& f) {
        f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name)));
    }
};

}  // namespace

// The boundary: its name and the Administrators SID, which the token of
// whoever creates or opens the namespace must hold (enabled: a standard
// user's, or an administrator's that is not elevated, does not), and where
// the system has labels, the High integrity level, which only an elevated
// process has ("for protection against squatting attacks by lower
// integrity-level processes"). Null where the system makes none.
HANDLE MakeBoundary(const BoundaryApi& api) {
    if (!api.create || !api.addSid || !api.destroy) return nullptr;
    HANDLE boundary = api.create(kNamespaceBoundary, 0);
    if (!boundary) return nullptr;
    BYTE sid[SECURITY_MAX_SID_SIZE], label[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid, labelSize = sizeof label;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) || !api.addSid(&boundary, sid) ||
        (api.addLabel && (!CreateWellKnownSid(WinHighLabelSid, nullptr, label, &labelSize) ||
                          !api.addLabel(&boundary, label)))) {
        api.destroy(boundary);
        return nullptr;
    }
    return boundary;
}

namespace {

// The private namespace, made or opened; null with the reason in `error`,
// and `available` false where the system offers none.
HANDLE OpenNamespace(SECURITY_ATTRIBUTES& sa, bool& available, DWORD& error) {
    NamespaceApi api;
    HANDLE boundary = api.Complete() ? MakeBoundary(api.boundary) : nullptr;
    available = boundary != nullptr;
    if (!available) return nullptr;
    HANDLE ns = nullptr;
    // Another installer's may go between its creation and our opening: try again.
    for (int tries = 0; !ns && tries < 3; ++tries) {
        ns = api.make(&sa, boundary, kNamespaceBoundary);
        if (ns || GetLastError() != ERROR_ALREADY_EXISTS) break;
        ns = api.open(boundary, kNamespaceBoundary);
        if (!ns && GetLastError() != ERROR_PATH_NOT_FOUND && GetLastError() != ERROR_FILE_NOT_FOUND) break;
    }
    error = ns ? ERROR_SUCCESS : GetLastError();
    api.boundary.destroy(boundary);
    return ns;
}

}  // namespace

FolderLock::FolderLock(HANDLE stop) {
    winlib::LocalMemory sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, SDDL_REVISION_1, sd.Receive(), nullptr)) {
        error_ = GetLastError();  // never a lock that anyone may hold
        return;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
    bool available = false;
    namespace_ = OpenNamespace(sa, available, error_);
    if (namespace_ || !available) {
        // One that another program made under the global name and that
        // refuses us is no lock to be had: the run then reports so rather
        // than going on.
        mutex_.Attach(CreateMutexW(&sa, FALSE, namespace_ ? kLockName : kGlobalLockName));
        error_ = GetLastError();
    }
    sd.Free();
    if (!mutex_) return;  // Failed
    // The lock comes first: once it is ours the wait ends, whatever else.
    HANDLE objects[2] = {mutex_, stop};
    DWORD result = WaitForMultipleObjects(stop ? 2 : 1, objects, FALSE, kLockWaitMs);
    switch (result) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // an installer that ended while holding it: ours now
        state_ = Held;
        error_ = ERROR_SUCCESS;
        break;
    case WAIT_TIMEOUT:
        state_ = Busy;
        error_ = ERROR_TIMEOUT;
        break;
    case WAIT_OBJECT_0 + 1:
        state_ = Stopped;
        error_ = ERROR_CANCELLED;
        break;
    default:  // WAIT_FAILED
        state_ = Failed;
        error_ = GetLastError();
        if (error_ == ERROR_SUCCESS) error_ = ERROR_GEN_FAILURE;
        break;
    }
}

FolderLock::~FolderLock() {
    if (state_ == Held) ReleaseMutex(mutex_);
    mutex_.Close();
    if (namespace_) {
        // (ClosePrivateNamespace exists wherever the namespace could be made.)
        using Close = BOOLEAN(WINAPI*)(HANDLE, ULONG);
        Close close;
        NamespaceApi::Find(GetModuleHandleW(L"kernel32.dll"), "ClosePrivateNamespace", close);
        if (close) close(namespace_, 0);
    }
}

}  // namespace setup
