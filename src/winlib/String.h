// A small 8-bit string (the system's ANSI code page), built by concatenation.
// It stands in for std::string so the program does not pull in the C++
// runtime's exception and locale machinery.
#pragma once
#include <stddef.h>

namespace winlib {

class String {
public:
    String() = default;
    String(const char* s);
    String(const char* s, size_t n);
    String(const String& other) : String(other.c_str(), other.n_) {}
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    String& operator+=(const String& s) { return Append(s.c_str(), s.n_); }
    String& operator+=(const char* s);
    String& operator+=(char c) { return Append(&c, 1); }
    friend String operator+(String a, const String& b) { return a += b; }
    friend String operator+(String a, const char* b) { return a += b; }

    bool operator==(const char* s) const;
    bool operator==(const String& s) const { return *this == s.c_str(); }

    const char* c_str() const { return p_ ? p_ : ""; }
    size_t Length() const { return n_; }
    bool IsEmpty() const { return n_ == 0; }
    char operator[](size_t i) const { return p_[i]; }

    // Room for n characters (plus the terminating NUL); the caller fills it
    // and then sets the real length with Resize.
    char* Buffer(size_t n);
    void Resize(size_t n);

    String& Append(const char* s, size_t n);

private:
    char* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

}  // namespace winlib
