#include "String.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace winlib {

String::String(const wchar_t* s) : String(s, s ? wcslen(s) : 0) {}

String::String(const wchar_t* s, size_t n) { Append(s, n); }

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

String& String::operator+=(const wchar_t* s) { return Append(s, wcslen(s)); }

bool String::operator==(const wchar_t* s) const { return wcscmp(c_str(), s) == 0; }

wchar_t* String::Buffer(size_t n) {
    if (n + 1 > cap_) {
        size_t cap = cap_ * 2 > n + 1 ? cap_ * 2 : n + 1;
        wchar_t* p = static_cast<wchar_t*>(realloc(p_, cap * sizeof(wchar_t)));
        if (!p) abort();
        p_ = p;
        cap_ = cap;
    }
    return p_;
}

void String::Resize(size_t n) {
    Buffer(n)[n] = L'\0';
    n_ = n;
}

String& String::Append(const wchar_t* s, size_t n) {
    size_t old = n_;
    // s may point into our own buffer, which growing can move.
    bool inside = p_ && s >= p_ && s < p_ + old;
    size_t offset = inside ? static_cast<size_t>(s - p_) : 0;
    wchar_t* p = Buffer(old + n);
    if (inside) s = p + offset;
    memmove(p + old, s, n * sizeof(wchar_t));
    Resize(old + n);
    return *this;
}

}  // namespace winlib
