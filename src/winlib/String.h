// A small UTF-16 string (wchar_t, as the W functions of Windows take it),
// built by concatenation. It stands in for std::wstring so the program does
// not pull in the C++ runtime's exception and locale machinery.
#pragma once
#include <stddef.h>

namespace winlib {

class String {
public:
    String() = default;
    String(const wchar_t* s);
    String(const wchar_t* s, size_t n);
    String(const String& other) : String(other.c_str(), other.n_) {}
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    String& operator+=(const String& s) { return Append(s.c_str(), s.n_); }
    String& operator+=(const wchar_t* s);
    String& operator+=(wchar_t c) { return Append(&c, 1); }
    friend String operator+(String a, const String& b) { return a += b; }
    friend String operator+(String a, const wchar_t* b) { return a += b; }

    bool operator==(const wchar_t* s) const;
    bool operator==(const String& s) const { return *this == s.c_str(); }

    const wchar_t* c_str() const { return p_ ? p_ : L""; }
    // Length in UTF-16 code units: a character outside the basic plane
    // (an emoji) counts two.
    size_t Length() const { return n_; }
    bool IsEmpty() const { return n_ == 0; }
    wchar_t operator[](size_t i) const { return p_[i]; }

    // Room for n code units (plus the terminating NUL); the caller fills it
    // and then sets the real length with Resize.
    wchar_t* Buffer(size_t n);
    void Resize(size_t n);

    String& Append(const wchar_t* s, size_t n);
    // Appends UTF-8 text (NUL-terminated), made UTF-16.
    String& AppendUtf8(const char* s);

private:
    wchar_t* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

// Unicode's lower-case letter for a capital letter outside the basic plane
// (Deseret, Osage, Vithkuqi, Old Hungarian, Garay, Warang Citi, Medefaidrin,
// Beria Erfe, Adlam: every case pair Unicode 17 defines there); any other
// code point as it is.
unsigned LowerOutsideBasicPlane(unsigned codePoint);

// Turns the capital letters among the `n` code units at `s` that are written
// as surrogate pairs to lower case, in place. Letters of the basic plane,
// lone surrogates and everything else stay as they are.
void LowerSurrogatePairs(wchar_t* s, size_t n);

}  // namespace winlib
