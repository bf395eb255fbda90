// What sees a source as it is read for its copy (FileSet.h), and the chunks
// it is read in.
#pragma once
#include <windows.h>

namespace setup {

// What a copy reads at once, and a check is handed; what a file read whole
// for its digest is read in too.
constexpr DWORD kCopyChunk = 1 << 20;

// Sees a source as it is read for its copy: Begin before the first chunk,
// each chunk read, and End after the last, before the copy is flushed; End
// need not wait for the verdict, which may still be in the making while the
// copy is flushed and the next one made. Wait gives it, waiting for it:
// the run asks it of every copy before anything depends on one. An error
// from any of them refuses the copy: SetProblem::NotShipped where the check
// found other bytes than it expects (Differs), else SetProblem::CopyFailed.
class CopyCheck {
public:
    virtual DWORD Begin() = 0;
    virtual DWORD Read(const void* data, DWORD n) = 0;
    virtual DWORD End() = 0;
    virtual DWORD Wait() = 0;
    // Whether the last End or Wait refused what was read as not the bytes
    // expected.
    virtual bool Differs() const = 0;

protected:
    ~CopyCheck() = default;
};

}  // namespace setup
