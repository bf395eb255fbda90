#include "Hash.h"

#include "System.h"

namespace winlib {

namespace {

using OpenFn = LONG(WINAPI*)(void** algorithm, const wchar_t* id, const wchar_t* implementation, ULONG flags);
using CreateFn = LONG(WINAPI*)(void* algorithm, void** hash, BYTE* object, ULONG objectSize, BYTE* secret,
                               ULONG secretSize, ULONG flags);
using DataFn = LONG(WINAPI*)(void* hash, const BYTE* data, ULONG size, ULONG flags);
using FinishFn = LONG(WINAPI*)(void* hash, BYTE* out, ULONG size, ULONG flags);
using DestroyFn = LONG(WINAPI*)(void* hash);

// The functions and the algorithm's provider, found and opened once for the
// process (opening a provider is the costly part).
struct Cng {
    CreateFn create = nullptr;
    DataFn data = nullptr;
    FinishFn finish = nullptr;
    DestroyFn destroy = nullptr;
    void* sha256 = nullptr;
    DWORD error = ERROR_SUCCESS;
};

template <class F>
F Proc(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(SystemProc(L"bcrypt.dll", name)));
}

// An NTSTATUS as the system error code that the report can name.
DWORD ErrorOf(LONG status) {
    if (status >= 0) return ERROR_SUCCESS;
    using Convert = ULONG(WINAPI*)(LONG);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    DWORD error = convert ? convert(status) : ERROR_GEN_FAILURE;
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

const Cng& TheCng() {
    static Cng cng;
    static bool tried = false;
    if (tried) return cng;
    tried = true;
    auto open = Proc<OpenFn>("BCryptOpenAlgorithmProvider");
    cng.create = Proc<CreateFn>("BCryptCreateHash");
    cng.data = Proc<DataFn>("BCryptHashData");
    cng.finish = Proc<FinishFn>("BCryptFinishHash");
    cng.destroy = Proc<DestroyFn>("BCryptDestroyHash");
    if (!open || !cng.create || !cng.data || !cng.finish || !cng.destroy) {
        cng.error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_PROC_NOT_FOUND;
        cng.create = nullptr;
        return cng;
    }
    cng.error = ErrorOf(open(&cng.sha256, L"SHA256", nullptr, 0));
    if (cng.error != ERROR_SUCCESS) cng.create = nullptr;
    return cng;
}

}  // namespace

Sha256::~Sha256() {
    if (hash_) TheCng().destroy(hash_);
}

void LoadHash() { TheCng(); }

DWORD Sha256::Start() {
    const Cng& cng = TheCng();
    if (!cng.create) return cng.error;
    if (hash_) cng.destroy(hash_);
    hash_ = nullptr;
    // No object buffer: the system allocates it (Windows 7 and later).
    return ErrorOf(cng.create(cng.sha256, &hash_, nullptr, 0, nullptr, 0, 0));
}

DWORD Sha256::Add(const void* data, DWORD n) {
    if (!hash_) return ERROR_INVALID_HANDLE;
    return ErrorOf(TheCng().data(hash_, static_cast<const BYTE*>(data), n, 0));
}

DWORD Sha256::Finish(BYTE* out) {
    if (!hash_) return ERROR_INVALID_HANDLE;
    DWORD error = ErrorOf(TheCng().finish(hash_, out, kSha256Size, 0));
    TheCng().destroy(hash_);
    hash_ = nullptr;
    return error;
}

}  // namespace winlib
