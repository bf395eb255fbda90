// SHA-256 through the system's own cryptography (CNG, bcrypt.dll taken from
// the system folder at run time: bcrypt is no known DLL, so the program does
// not import it).
#pragma once
#include <windows.h>

namespace winlib {

constexpr size_t kSha256Size = 32;

// Loads bcrypt (from the system folder) and opens the SHA-256 provider, once
// for the process, ahead of the first digest. Call it before any other
// thread makes one.
void LoadHash();

class Sha256 {
public:
    Sha256() = default;
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Begins a new digest; ERROR_SUCCESS, or why the system could not.
    DWORD Start();
    // Adds `n` bytes to the digest begun.
    DWORD Add(const void* data, DWORD n);
    // Ends the digest into `out` (kSha256Size bytes); Start begins the next.
    DWORD Finish(BYTE* out);

private:
    void* hash_ = nullptr;  // BCRYPT_HASH_HANDLE
};

}  // namespace winlib
