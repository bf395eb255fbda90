#include "Release.h"

#include <string.h>

#include "winlib/Folder.h"

namespace setup {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One line "<hex> <size> <name>" (without its line break) into `file`.
bool ParseLine(const char* p, const char* end, ShippedFile& file) {
    if (end - p < static_cast<ptrdiff_t>(2 * winlib::kSha256Size) + 4) return false;
    for (size_t i = 0; i < winlib::kSha256Size; ++i) {
        int high = HexDigit(p[2 * i]), low = HexDigit(p[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        file.digest[i] = static_cast<BYTE>(high << 4 | low);
    }
    p += 2 * winlib::kSha256Size;
    if (*p++ != ' ' || *p < '0' || *p > '9') return false;
    ULONGLONG size = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (size > (~0ULL - digit) / 10) return false;
        size = size * 10 + digit;
    }
    if (p == end || *p++ != ' ' || p == end) return false;
    // The name: relative, in backslashes, no empty part, no "." or "..".
    size_t n = static_cast<size_t>(end - p);
    char* utf8 = new char[n + 1];
    for (size_t i = 0; i < n; ++i) utf8[i] = p[i];
    utf8[n] = 0;
    String name;
    name.AppendUtf8(utf8);
    delete[] utf8;
    size_t part = 0;
    for (size_t i = 0; i <= name.Length(); ++i) {
        wchar_t c = i < name.Length() ? name[i] : L'\\';
        if (c == L'/' || c == L':' || c < 32) return false;
        if (c != L'\\') continue;
        size_t len = i - part;
        if (len == 0 || (len == 1 && name[part] == L'.') || (len == 2 && name[part] == L'.' && name[part + 1] == L'.'))
            return false;
        part = i + 1;
    }
    file.name = name;
    file.size = size;
    return true;
}

}  // namespace

bool Release::Parse(const char* text, size_t length) {
    delete[] files_;
    files_ = nullptr;
    count_ = 0;
    release_ = false;
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\n' || i + 1 == length) ++lines;
    if (lines == 0) return false;
    ShippedFile* files = new ShippedFile[lines];
    size_t count = 0;
    bool ok = true;
    for (const char *p = text, *end = text + length; p < end && ok;) {
        const char* eol = p;
        while (eol < end && *eol != '\n') ++eol;
        const char* last = eol > p && eol[-1] == '\r' ? eol - 1 : eol;
        ok = ParseLine(p, last, files[count]);
        for (size_t k = 0; ok && k < count; ++k) ok = !winlib::SameName(files[k].name, files[count].name);
        ++count;
        p = eol + 1;
    }
    if (!ok) {
        delete[] files;
        return false;
    }
    files_ = files;
    count_ = count;
    release_ = true;
    return true;
}

const ShippedFile* Release::Find(const String& name) const {
    for (size_t i = 0; i < count_; ++i)
        if (winlib::SameName(files_[i].name, name)) return &files_[i];
    return nullptr;
}

bool Release::Names(const String& name) const {
    for (size_t i = 0; i < count_; ++i) {
        const String& f = files_[i].name;
        if (f.Length() < name.Length()) continue;
        if (f.Length() > name.Length() && f[name.Length()] != L'\\') continue;
        if (winlib::SameName(String(f.c_str(), name.Length()), name)) return true;
    }
    return false;
}

Verdict Compare(const ShippedFile& shipped, bool present, ULONGLONG size, const BYTE* digest) {
    if (!present) return Verdict::Missing;
    if (size < shipped.size) return Verdict::Shorter;
    if (size > shipped.size) return Verdict::Differs;
    for (size_t i = 0; i < winlib::kSha256Size; ++i)
        if (digest[i] != shipped.digest[i]) return Verdict::Differs;
    return Verdict::Same;
}

bool RunsX64Tool(WORD nativeArchitecture) { return nativeArchitecture != PROCESSOR_ARCHITECTURE_INTEL; }

// --- What touches the system ------------------------------------------------

namespace {
Release* shipped = nullptr;  // read once, kept for the process
}  // namespace

const Release& ShippedRelease() {
    if (shipped) return *shipped;
    shipped = new Release;
    Release& release = *shipped;
    HRSRC found = FindResourceW(nullptr, L"RELEASE", MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // Data that does not read names no file: every file is refused.
    if (data && !release.Parse(static_cast<const char*>(data), SizeofResource(nullptr, found))) release.MarkBroken();
    return release;
}

ShippedCheck::~ShippedCheck() {
    if (thread_) {
        Hashed();
        quit_ = true;
        SetEvent(chunk_);
        WaitForSingleObject(thread_, INFINITE);
    }
    delete[] buf_;
}

DWORD WINAPI ShippedCheck::Hasher(void* self) {
    ShippedCheck& c = *static_cast<ShippedCheck*>(self);
    for (;;) {
        WaitForSingleObject(c.chunk_, INFINITE);
        if (c.quit_) return 0;
        if (c.error_ == ERROR_SUCCESS) c.error_ = c.hash_.Add(c.buf_, c.n_);
        SetEvent(c.idle_);
    }
}

DWORD ShippedCheck::Hashed() {
    if (thread_) WaitForSingleObject(idle_, INFINITE);
    return error_;
}

DWORD ShippedCheck::Begin() {
    Hashed();
    size_ = 0;
    verdict_ = Verdict::Same;
    error_ = hash_.Start();
    if (!thread_ && error_ == ERROR_SUCCESS) {
        // A chunk handed over is taken once (auto-reset); the hasher is idle
        // until the next one is handed over (manual reset). Without a thread
        // the chunks are hashed as they come.
        chunk_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        idle_.Attach(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        if (chunk_ && idle_) thread_.Attach(CreateThread(nullptr, 64 * 1024, Hasher, this, 0, nullptr));
    }
    return error_;
}

DWORD ShippedCheck::Read(const void* data, DWORD n) {
    size_ += n;
    if (!thread_) return error_ = error_ != ERROR_SUCCESS ? error_ : hash_.Add(data, n);
    if (Hashed() != ERROR_SUCCESS) return error_;
    if (room_ < n) {
        delete[] buf_;
        buf_ = new char[n];
        room_ = n;
    }
    memcpy(buf_, data, n);
    n_ = n;
    ResetEvent(idle_);
    SetEvent(chunk_);
    return ERROR_SUCCESS;
}

DWORD ShippedCheck::End() {
    if (size_ != shipped_.size) return ErrorOf(verdict_ = Compare(shipped_, true, size_, shipped_.digest));
    return ERROR_SUCCESS;
}

DWORD ShippedCheck::Wait() {
    if (verdict_ != Verdict::Same) return ErrorOf(verdict_);
    if (Hashed() != ERROR_SUCCESS) return error_;
    BYTE digest[winlib::kSha256Size];
    DWORD error = hash_.Finish(digest);
    if (error != ERROR_SUCCESS) return error;
    verdict_ = Compare(shipped_, true, size_, digest);
    return ErrorOf(verdict_);
}

DWORD ErrorOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Same: return ERROR_SUCCESS;
    case Verdict::Missing: return ERROR_FILE_NOT_FOUND;
    case Verdict::Shorter: return ERROR_HANDLE_EOF;
    case Verdict::Differs: return ERROR_INVALID_DATA;
    }
    return ERROR_INVALID_DATA;
}

}  // namespace setup
