// The journal of a set replacement: a short list, on the disk, of what a run
// is about to create or change in the folder, written before each change, so
// that a run that did not end (a crash, a kill, a power cut) is put right by
// the next one.
//
// One record a line, in UTF-16, each line closed by a check sum of its own.
// A line cut short by a crash, one that fails its sum or does not parse, and
// everything after it, is ignored: the reader never guesses.
//
// The records, after a header line:
//   F|i|installed|staged|aside  file i of the set: its name in the folder, the
//                               temporary name of its new copy, and the second
//                               name of its old copy (empty for a new file).
//                               Written, all of them, before any name is created.
//   R|i                         the new copy of file i is about to take its name
//                               (what proves, for a file that is new in the
//                               folder, that the name is ours once its staged
//                               copy is gone); written for every new file at
//                               once, after every file is staged
//   X|name                      a name of the plan that turned out to be taken
//                               by someone else: never touched
//   C                           every new copy is in place (from here on the set
//                               is completed, never undone)
//   U|i                         an undo removed the new file i again
// An exchange of folders has a journal of its own (another name and header),
// in the new folder, with two records:
//   A|name                      the folder in the target's place is about to be
//                               moved aside to `name` (beside it); the last one counts
//   C                           the new folder holds the whole set, on the disk
//
// Names are file names in the journal's own folder, never paths, and only
// the set's own names and the run's temporary names ("tvx", four hex digits,
// ".tmp"), compared as Windows compares names: a journal can make a run touch
// nothing else.
//
// Only the run's own journal is obeyed: a plain file (no link, one name) that
// the administrators or the installer's account own, with a good header, in
// a folder that was protected when the run found it. It is read before it is
// ever opened for writing; a new one is written whole under a name of its
// own and then takes the journal's name in one rename, so that nothing at
// that name is ever cut or written through.
#pragma once
#include <windows.h>

#include "winlib/Folder.h"
#include "winlib/Handle.h"
#include "winlib/String.h"

namespace setup {

using winlib::String;

constexpr size_t kMaxSetFiles = 8;
constexpr const wchar_t* kJournalName = L"TorvexSetup.journal";
constexpr const wchar_t* kNewJournalName = L"TorvexSetup.journal.new";  // a journal being written

// Which journal: its name, the name it is written under before it takes
// that one, and its header line.
struct JournalKind {
    const wchar_t* name;
    const wchar_t* newName;
    const wchar_t* header;
};
extern const JournalKind kSetJournal;       // the set's, in the folder of the set
extern const JournalKind kExchangeJournal;  // an exchange of folders, in the new folder

// The temporary names "tvx0000.tmp" to "tvxFFFF.tmp".
constexpr unsigned kTemporaryNames = 0x10000;
String TemporaryName(unsigned n);
// The number of a temporary name, in any letter case; false for any other name.
bool ParseTemporaryName(const String& name, unsigned& n);
// A name a journal may hold: one of the set's names or a temporary name.
bool IsJournalName(const String& name);

// The names a new folder is made under beside the target before it takes
// the target's place: "Torvex.tvx0000.tmp" to "Torvex.tvxFFFF.tmp".
String NewFolderName(unsigned n);
bool ParseNewFolderName(const String& name, unsigned& n);

// The temporary names a folder holds, and the search for a free one.
class TakenNames {
public:
    void Mark(const String& name);
    void Mark(unsigned n) { bits_[n >> 3 & 0x1FFF] |= static_cast<unsigned char>(1u << (n & 7)); }
    bool Taken(unsigned n) const { return bits_[n >> 3 & 0x1FFF] & (1u << (n & 7)); }
    // The first free name from `next` on (wrapping around), marked as taken
    // now; false after one pass over all of them.
    bool Pick(unsigned& next, String& name);

private:
    unsigned char bits_[kTemporaryNames / 8] = {};
};

// One file of the set as the journal names it.
struct JournalEntry {
    String installed;        // the file's own name in the folder
    String staged;           // the temporary name of the new copy
    String aside;            // the second name of the old copy; empty for a new file
    bool replacing = false;  // R: the new copy was about to take the name
    bool undone = false;     // U: an undo removed the new file again
};

struct Journal {
    JournalEntry files[kMaxSetFiles];
    size_t count = 0;
    bool committed = false;
    bool header = false;  // the header line was good
    String foreign[2 * kMaxSetFiles];
    size_t foreignCount = 0;
    String aside;  // an exchange's: where the folder in the target's place went
    size_t goodLength = 0;  // characters up to the end of the last good line

    bool IsForeign(const String& name) const;
};

// The records, each a whole line.
String HeaderRecord(const JournalKind& kind = kSetJournal);
String FileRecord(size_t i, const JournalEntry& file);
String ReplacingRecord(size_t i);
String ForeignRecord(const String& name);
String CommitRecord();
String UndoneRecord(size_t i);
String AsideRecord(const String& name);  // an exchange's

// The good records of a journal's text.
Journal ParseJournal(const wchar_t* text, size_t length, const JournalKind& kind = kSetJournal);

// What a folder holds at the journal's name.
enum class JournalFound {
    None,     // nothing
    Ours,     // the run's own journal, read and open to add records
    Foreign,  // something else: never obeyed, never written; removed if it could be
};

// The journal on the disk. Each Append is on the disk when it returns.
class JournalFile {
public:
    JournalFile() = default;
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
    ~JournalFile() { Close(); }

    // Writes a new journal, the header and `records`, under its own name in
    // `folder`, flushed, and then gives it the journal's name, replacing
    // whatever is there.
    DWORD Create(const winlib::Folder& folder, const String& records, const JournalKind& kind = kSetJournal);
    // Looks at what `folder` holds at the journal's name. The run's own
    // journal (only in a folder that was `trusted` when the run found it) is
    // read and then opened to add records after its last good line
    // (whatever follows that line is cut off first); anything else is
    // removed, and `removeError` tells why where it could not be. A hold by
    // another (a virus scanner looking at it) is waited out for a few
    // seconds. The result is not ERROR_SUCCESS only when the name could not
    // be looked at (another holds it still) or what it holds not read.
    DWORD Open(const winlib::Folder& folder, bool trusted, Journal& journal, JournalFound& found, DWORD& removeError,
               const JournalKind& kind = kSetJournal);
    DWORD Append(const String& records);
    bool IsOpen() const { return h_.IsOpen(); }
    void Close();

private:
    DWORD OpenOnce(const winlib::Folder& folder, bool trusted, Journal& journal, JournalFound& found,
                   DWORD& removeError, const JournalKind& kind);
    winlib::Handle h_;
};

}  // namespace setup
