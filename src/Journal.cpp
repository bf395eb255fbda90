#include "Journal.h"

#include "FolderTrust.h"
#include "Paths.h"
#include "winlib/System.h"

namespace setup {

namespace {

constexpr size_t kSumLength = 10;            // "|#" and eight hex digits
constexpr DWORD kMaxJournalBytes = 1 << 16;  // a larger file is none of ours

// FNV-1a over the UTF-16 code units.
unsigned Sum(const wchar_t* s, size_t n) {
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned>(s[i]);
        h *= 16777619u;
    }
    return h;
}

String Hex(unsigned v, int digits) {
    wchar_t buf[8];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) buf[i] = L"0123456789abcdef"[v & 15];
    return String(buf, digits);
}

String Number(size_t v) {
    wchar_t buf[20];
    size_t n = 0;
    do buf[sizeof buf / sizeof buf[0] - ++n] = static_cast<wchar_t>(L'0' + v % 10);
    while (v /= 10);
    return String(buf + sizeof buf / sizeof buf[0] - n, n);
}

String Line(const String& record) {
    return record + L"|#" + Hex(Sum(record.c_str(), record.Length()), 8) + L"\n";
}

// The fields of one record, separated by '|'.
class Fields {
public:
    Fields(const wchar_t* s, size_t n) : s_(s), n_(n) {}
    bool Next(String& field) {
        if (pos_ > n_) return false;
        size_t end = pos_;
        while (end < n_ && s_[end] != L'|') ++end;
        field = String(s_ + pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }
    bool AtEnd() const { return pos_ > n_; }

private:
    const wchar_t* s_;
    size_t n_;
    size_t pos_ = 0;
};

bool ParseIndex(const String& s, size_t limit, size_t& i) {
    if (s.IsEmpty() || s.Length() > 2) return false;
    i = 0;
    for (size_t k = 0; k < s.Length(); ++k) {
        if (s[k] < L'0' || s[k] > L'9') return false;
        i = i * 10 + (s[k] - L'0');
    }
    return i < limit;
}

// Takes one record into the journal (a set's, or an `exchange`'s); false
// when it does not parse.
bool Take(Journal& j, bool exchange, const wchar_t* s, size_t n) {
    Fields f(s, n);
    String kind, a, b, c, d;
    if (!f.Next(kind)) return false;
    if (kind == L"C") {
        if (!f.AtEnd()) return false;
        j.committed = true;
        return true;
    }
    if (exchange) {
        if (!(kind == L"A") || !f.Next(a) || !IsAsideFolderName(a) || !f.AtEnd()) return false;
        j.aside = a;
        return true;
    }
    size_t i;
    if (kind == L"F") {
        if (!f.Next(a) || !ParseIndex(a, kMaxSetFiles, i) || i != j.count) return false;
        if (!f.Next(b) || !f.Next(c) || !f.Next(d) || !f.AtEnd()) return false;
        unsigned n;
        if (!IsJournalName(b) || ParseTemporaryName(b, n) || !ParseTemporaryName(c, n) ||
            (!d.IsEmpty() && !ParseTemporaryName(d, n)))
            return false;
        JournalEntry& e = j.files[j.count++];
        e.installed = b;
        e.staged = c;
        e.aside = d;
        return true;
    }
    if (kind == L"R" || kind == L"U") {
        if (!f.Next(a) || !ParseIndex(a, j.count, i) || !f.AtEnd()) return false;
        (kind == L"R" ? j.files[i].replacing : j.files[i].undone) = true;
        return true;
    }
    if (kind == L"X") {
        if (!f.Next(a) || !IsJournalName(a) || !f.AtEnd() || j.foreignCount == 2 * kMaxSetFiles) return false;
        j.foreign[j.foreignCount++] = a;
        return true;
    }
    return false;
}

}  // namespace

const JournalKind kSetJournal = {kJournalName, kNewJournalName, L"TorvexSetup journal 1"};
const JournalKind kExchangeJournal = {L"TorvexSetup.exchange", L"TorvexSetup.exchange.new", L"TorvexSetup exchange 1"};

bool Journal::IsForeign(const String& name) const {
    for (size_t i = 0; i < foreignCount; ++i)
        if (foreign[i] == name) return true;
    return false;
}

String TemporaryName(unsigned n) {
    wchar_t name[] = L"tvx0000.tmp";
    for (int k = 6; k >= 3; --k, n >>= 4) name[k] = L"0123456789ABCDEF"[n & 15];
    return name;
}

bool ParseTemporaryName(const String& name, unsigned& n) {
    if (name.Length() != 11 || !winlib::SameName(String(name.c_str(), 3), L"tvx") ||
        !winlib::SameName(String(name.c_str() + 7, 4), L".tmp"))
        return false;
    n = 0;
    for (size_t k = 3; k < 7; ++k) {
        wchar_t ch = name[k];
        unsigned digit = ch >= L'0' && ch <= L'9'   ? ch - L'0'
                         : ch >= L'A' && ch <= L'F' ? ch - L'A' + 10
                         : ch >= L'a' && ch <= L'f' ? ch - L'a' + 10
                                                    : 16;
        if (digit == 16) return false;
        n = n << 4 | digit;
    }
    return true;
}

bool IsJournalName(const String& name) {
    unsigned n;
    if (ParseTemporaryName(name, n)) return true;
    for (const FileToInstall& f : kInstallFiles)
        if (winlib::SameName(name, f.sourceName)) return true;
    return false;
}

String NewFolderName(unsigned n) { return String(L"Torvex.") + TemporaryName(n); }

bool ParseNewFolderName(const String& name, unsigned& n) {
    return name.Length() == 18 && winlib::SameName(String(name.c_str(), 7), L"Torvex.") &&
           ParseTemporaryName(String(name.c_str() + 7, 11), n);
}

void TakenNames::Mark(const String& name) {
    unsigned n;
    if (ParseTemporaryName(name, n)) Mark(n);
}

bool TakenNames::Pick(unsigned& next, String& name) {
    for (unsigned tries = 0; tries < kTemporaryNames; ++tries) {
        unsigned n = next++ % kTemporaryNames;
        if (Taken(n)) continue;
        Mark(n);
        name = TemporaryName(n);
        return true;
    }
    return false;
}

String HeaderRecord(const JournalKind& kind) { return Line(kind.header); }
String FileRecord(size_t i, const JournalEntry& e) {
    return Line(String(L"F|") + Number(i) + L"|" + e.installed + L"|" + e.staged + L"|" + e.aside);
}
String ReplacingRecord(size_t i) { return Line(String(L"R|") + Number(i)); }
String ForeignRecord(const String& name) { return Line(String(L"X|") + name); }
String CommitRecord() { return Line(L"C"); }
String UndoneRecord(size_t i) { return Line(String(L"U|") + Number(i)); }
String AsideRecord(const String& name) { return Line(String(L"A|") + name); }

Journal ParseJournal(const wchar_t* text, size_t length, const JournalKind& kind) {
    bool exchange = &kind == &kExchangeJournal;
    Journal j;
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != L'\n') ++end;
        if (end == length) break;  // cut short
        size_t n = end - pos;
        if (n < kSumLength || text[pos + n - kSumLength] != L'|' || text[pos + n - kSumLength + 1] != L'#') break;
        size_t recordLength = n - kSumLength;
        if (!(Hex(Sum(text + pos, recordLength), 8) == String(text + pos + recordLength + 2, 8))) break;
        if (!j.header) {
            if (!(String(text + pos, recordLength) == kind.header)) break;
            j.header = true;
        } else if (!Take(j, exchange, text + pos, recordLength)) {
            break;
        }
        pos = end + 1;
        j.goodLength = pos;
    }
    return j;
}

DWORD JournalFile::Create(const winlib::Folder& folder, const String& records, const JournalKind& kind) {
    Close();
    DWORD error = folder.Delete(kind.newName);  // left by a run that did not get to rename it
    if (error != ERROR_SUCCESS) return error;
    // Others may look at it (a virus scanner does as it appears), never change it.
    h_.Attach(folder.OpenFile(kind.newName, GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE, error));
    if (!h_.IsOpen()) return error;
    error = Append(HeaderRecord(kind) + records);
    // A name that another still holds (a journal deleted while a virus
    // scanner looked at it) refuses the rename for a moment.
    winlib::Patience patience(true);
    if (error == ERROR_SUCCESS)
        while ((error = folder.RenameOpen(h_, kind.name, true)) != ERROR_SUCCESS) {
            SetLastError(error);
            if (!patience.Again()) break;
        }
    if (error != ERROR_SUCCESS) {
        Close();
        folder.Delete(kind.newName);
    }
    return error;
}

DWORD JournalFile::Open(const winlib::Folder& folder, bool trusted, Journal& journal, JournalFound& found,
                        DWORD& removeError, const JournalKind& kind) {
    winlib::Patience patience;
    DWORD error;
    while ((error = OpenOnce(folder, trusted, journal, found, removeError, kind)) != ERROR_SUCCESS) {
        SetLastError(error);
        if (!patience.Again()) break;
    }
    return error;
}

DWORD JournalFile::OpenOnce(const winlib::Folder& folder, bool trusted, Journal& journal, JournalFound& found,
                            DWORD& removeError, const JournalKind& kind) {
    Close();
    found = JournalFound::None;
    removeError = ERROR_SUCCESS;
    journal = Journal();
    // Read it first, with no right to change it. Others may read and write
    // (only an administrator can, in a protected folder), not rename or
    // delete it while it is read.
    DWORD error;
    winlib::Handle in(folder.OpenFile(kind.name, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      FILE_OPEN, error));
    if (!in.IsOpen()) {
        if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (winlib::Held(error)) return error;
    } else {
        winlib::FileId id;
        DWORD attributes = 0, links = 0;
        LARGE_INTEGER size;
        bool plain = winlib::IdOf(in, id, &attributes, &links) && links == 1 &&
                     !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                     GetFileSizeEx(in, &size) && size.QuadPart <= kMaxJournalBytes;
        if (trusted && plain && OwnedByTrusted(in)) {
            DWORD bytes = static_cast<DWORD>(size.QuadPart);
            String text;
            DWORD got = 0;
            // One that cannot be read (a medium that fails) is not known to
            // be someone else's: it stays, unread, and the run goes no further.
            if (!ReadFile(in, text.Buffer(bytes / 2), bytes, &got, nullptr)) return GetLastError();
            text.Resize(got / 2);
            journal = ParseJournal(text.c_str(), text.Length(), kind);
        }
        if (journal.header) {
            // Ours: now opened to add records, the same file as was read.
            h_.Attach(folder.OpenFile(kind.name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, error));
            winlib::FileId same;
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(journal.goodLength) * 2;
            if (!h_.IsOpen() || !winlib::IdOf(h_, same) || !(same == id) ||
                !SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) {
                error = !h_.IsOpen() ? error : GetLastError();
                if (error == ERROR_SUCCESS) error = ERROR_BAD_PATHNAME;
                Close();
                journal = Journal();
                return error;
            }
            found = JournalFound::Ours;
            return ERROR_SUCCESS;
        }
        journal = Journal();
        in.Close();
    }
    // Not ours, whatever it is: removed by its name, never written through.
    found = JournalFound::Foreign;
    removeError = folder.Delete(kind.name);
    return ERROR_SUCCESS;
}

DWORD JournalFile::Append(const String& records) {
    DWORD bytes = static_cast<DWORD>(records.Length() * 2), written = 0;
    if (!WriteFile(h_, records.c_str(), bytes, &written, nullptr)) return GetLastError();
    if (written != bytes) return ERROR_WRITE_FAULT;
    return FlushFileBuffers(h_) ? ERROR_SUCCESS : GetLastError();
}

void JournalFile::Close() { h_.Close(); }

}  // namespace setup
