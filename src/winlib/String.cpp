#include "String.h"

#include <stdlib.h>
#include <string.h>

namespace winlib {

String::String(const char* s) : String(s, s ? strlen(s) : 0) {}

String::String(const char* s, size_t n) { Append(s, n); }

String::String(String&& other) noexcept : p_(other.p_), n_(other.n_), cap_(other.cap_) {
    other.p_ = nullptr;
    other.n_ = other.cap_ = 0;
}

String::~String() { free(p_); }

String& String::operator=(const String& other) {
    if (this != &other) {
        n_ = 0;
        Append(other.c_str(), other.n_);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        free(p_);
        p_ = other.p_, n_ = other.n_, cap_ = other.cap_;
        other.p_ = nullptr;
        other.n_ = other.cap_ = 0;
    }
    return *this;
}

String& String::operator+=(const char* s) { return Append(s, strlen(s)); }

bool String::operator==(const char* s) const { return strcmp(c_str(), s) == 0; }

char* String::Buffer(size_t n) {
    if (n + 1 > cap_) {
        size_t cap = cap_ * 2 > n + 1 ? cap_ * 2 : n + 1;
        char* p = static_cast<char*>(realloc(p_, cap));
        if (!p) abort();
        p_ = p;
        cap_ = cap;
    }
    return p_;
}

void String::Resize(size_t n) {
    Buffer(n)[n] = '\0';
    n_ = n;
}

String& String::Append(const char* s, size_t n) {
    size_t old = n_;
    // s may point into our own buffer, which growing can move.
    bool inside = p_ && s >= p_ && s < p_ + old;
    size_t offset = inside ? static_cast<size_t>(s - p_) : 0;
    char* p = Buffer(old + n);
    if (inside) s = p + offset;
    memmove(p + old, s, n);
    Resize(old + n);
    return *this;
}

}  // namespace winlib
