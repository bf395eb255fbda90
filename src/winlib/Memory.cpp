// operator new and delete over the C heap. The C++ runtime's own versions
// throw std::bad_alloc, which drags its exception and name-demangling code
// into the program; this one has no exceptions and ends the process when the
// heap is exhausted.
#include <stdlib.h>

#include <new>

void* operator new(size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) abort();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
