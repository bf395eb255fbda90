#include "String.h"

#include <windows.h>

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

namespace {

// The runs of capitals outside the basic plane that Unicode gives a simple
// lower-case mapping, each with the distance to its small letters; from
// UnicodeData.txt (Unicode 17). Vithkuqi's runs have gaps where no letter is
// assigned.
struct CaseRun {
    unsigned first, last;
    unsigned toLower;
};
const CaseRun kCapitals[] = {
    {0x10400, 0x10427, 0x28},  // Deseret
    {0x104B0, 0x104D3, 0x28},  // Osage
    {0x10570, 0x1057A, 0x27},  // Vithkuqi
    {0x1057C, 0x1058A, 0x27},
    {0x1058C, 0x10592, 0x27},
    {0x10594, 0x10595, 0x27},
    {0x10C80, 0x10CB2, 0x40},  // Old Hungarian
    {0x10D50, 0x10D65, 0x20},  // Garay
    {0x118A0, 0x118BF, 0x20},  // Warang Citi
    {0x16E40, 0x16E5F, 0x20},  // Medefaidrin
    {0x16EA0, 0x16EB8, 0x1B},  // Beria Erfe
    {0x1E900, 0x1E921, 0x22},  // Adlam
};

bool IsHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

unsigned LowerOutsideBasicPlane(unsigned codePoint) {
    for (const CaseRun& run : kCapitals)
        if (codePoint >= run.first && codePoint <= run.last) return codePoint + run.toLower;
    return codePoint;
}

void LowerSurrogatePairs(wchar_t* s, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!IsHigh(s[i]) || !IsLow(s[i + 1])) continue;
        unsigned cp = 0x10000 + ((static_cast<unsigned>(s[i]) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        unsigned lower = LowerOutsideBasicPlane(cp) - 0x10000;
        s[i] = static_cast<wchar_t>(0xD800 + (lower >> 10));
        s[i + 1] = static_cast<wchar_t>(0xDC00 + (lower & 0x3FF));
        ++i;
    }
}

String& String::AppendUtf8(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    if (n <= 1) return *this;
    size_t at = n_;
    Buffer(n_ + n - 1);
    MultiByteToWideChar(CP_UTF8, 0, s, -1, p_ + at, n);
    Resize(at + n - 1);
    return *this;
}

}  // namespace winlib
