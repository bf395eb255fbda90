// What a release build carries about its distribution folder: every file
// it may read or start from there (the four files and every file of the
// driver package), each with its size and SHA-256, named relative to the
// folder. A plain build carries none and checks nothing.
//
// The data is text, one line a file, sorted by name (scripts/release.sh
// writes it; a release build has it as the resource RELEASE):
//     <SHA-256, 64 lower-case hex digits> <size in bytes> <name, UTF-8, with backslashes>
#pragma once
#include <windows.h>

#include "CopyCheck.h"
#include "winlib/Handle.h"
#include "winlib/Hash.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

struct ShippedFile {
    String name;  // relative to the distribution folder: "Torvex.exe", "MCP2221 ...\x64\Mcph...exe"
    ULONGLONG size = 0;
    BYTE digest[winlib::kSha256Size] = {};
};

class Release {
public:
    Release() = default;
    ~Release() { delete[] files_; }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

    // Takes the release data. Anything else than lines as above (LF or CR
    // LF, the last one may lack it), a name twice or none at all is refused:
    // false, and the release stays empty.
    bool Parse(const char* text, size_t length);

    // A release build's data, or data that did not read (MarkBroken): a
    // release whose files are checked.
    bool IsRelease() const { return release_; }
    void MarkBroken() { release_ = true; }
    size_t Count() const { return count_; }
    const ShippedFile& operator[](size_t i) const { return files_[i]; }
    // The file of that relative name (letter case aside, as Windows compares
    // names), or null.
    const ShippedFile* Find(const String& name) const;
    // Whether `name` is a file of the release or a folder that holds one.
    bool Names(const String& name) const;

private:
    ShippedFile* files_ = nullptr;
    size_t count_ = 0;
    bool release_ = false;
};

// What was read of a file against the release.
enum class Verdict {
    Same,
    Missing,   // not there
    Shorter,   // cut short
    Differs,   // other bytes, or more of them
};
Verdict Compare(const ShippedFile& shipped, bool present, ULONGLONG size, const BYTE* digest);

// Whether the driver tool, an x64 program, can run on a Windows whose own
// processor (GetNativeSystemInfo) is `nativeArchitecture`: not on a 32-bit
// x86 Windows. Where the answer is less plain (ARM), it is tried.
bool RunsX64Tool(WORD nativeArchitecture);

// --- What touches the system ------------------------------------------------

// The release data of this program: empty in a plain build.
const Release& ShippedRelease();

// Checks one file of the release as it is read for its copy: sees every
// chunk and, at the end, compares. A check that fails refuses the copy.
// The digest is made on a thread of its own, a chunk behind the copy, so
// that hashing and the copy's reading and writing overlap: Read takes a
// copy of the chunk and returns once the one before it is hashed. End
// waits for nothing (a size that differs it refuses at once): the last
// chunk is hashed while the copy is flushed and the next file's is made,
// and Wait gives the verdict.
class ShippedCheck final : public CopyCheck {
public:
    explicit ShippedCheck(const ShippedFile& shipped) : shipped_(shipped) {}
    ~ShippedCheck();
    ShippedCheck(const ShippedCheck&) = delete;
    ShippedCheck& operator=(const ShippedCheck&) = delete;
    DWORD Begin() override;
    DWORD Read(const void* data, DWORD n) override;
    DWORD End() override;
    DWORD Wait() override;
    bool Differs() const override { return verdict_ != Verdict::Same; }
    Verdict Result() const { return verdict_; }

private:
    static DWORD WINAPI Hasher(void* self);
    DWORD Hashed();  // waits until the chunk handed over is hashed: the error of the digest so far

    const ShippedFile& shipped_;
    winlib::Sha256 hash_;
    ULONGLONG size_ = 0;
    Verdict verdict_ = Verdict::Same;
    winlib::Handle thread_, chunk_, idle_;  // chunk_: one to hash; idle_: none
    char* buf_ = nullptr;
    DWORD room_ = 0, n_ = 0;
    DWORD error_ = ERROR_SUCCESS;
    bool quit_ = false;
};

// The error code a failure of the check is reported with.
DWORD ErrorOf(Verdict verdict);

}  // namespace setup
