// A folder held open through one handle, and the files in it reached by name
// relative to that handle. The folder itself is opened, never what a link in
// its place leads to, and it is held without sharing deletion, so that on
// Windows it can be neither renamed nor replaced while it is held.
//
// Every operation that makes or changes a file first makes sure that the
// folder's path still leads to the folder held (the same file, no link) and
// that the file opened lies in it: a system that lets the folder be swapped
// for a link meanwhile (Wine does, below the Windows layer) makes the
// operation fail with ERROR_BAD_PATHNAME instead of acting elsewhere.
#pragma once
#include <windows.h>

#include "String.h"

namespace winlib {

// The identity of a file: its volume and its number there.
struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId& o) const { return volume == o.volume && high == o.high && low == o.low; }
};
bool IdOf(HANDLE h, FileId& id, DWORD* attributes = nullptr, DWORD* links = nullptr);

// The final path of what `h` is open on ("\\?\C:\..."), or empty.
String FinalPath(HANDLE h);
// Whether two paths name the same thing as Windows compares names: letter
// case aside (ordinal, as the file system compares).
bool SameName(const String& a, const String& b);

class Folder {
public:
    Folder() = default;
    ~Folder() { Close(); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path` itself (a link there is opened, not what it
    // leads to, where the system can), with `access`; others may read and
    // write in it, never delete or rename it. A drive's root is "C:\\".
    DWORD Open(const String& path, DWORD access);
    void Close();
    // Removes the folder itself, held open with DELETE, if it is empty, and
    // closes it; otherwise it stays (ERROR_DIR_NOT_EMPTY) and stays held.
    DWORD Remove();
    const FileId& Id() const { return id_; }
    bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return h_; }
    const String& Path() const { return path_; }
    // The full path of `name` in the folder.
    String PathOf(const String& name) const { return path_ + L"\\" + name; }

    // Whether the folder's path still leads to the folder held.
    bool StillThere() const;

    // Opens `name` in the folder, a link in its place opened rather than
    // followed. `disposition` is FILE_OPEN or FILE_CREATE (which fails with
    // ERROR_ALREADY_EXISTS when the name is taken); `directory` allows a
    // folder. A new file gets the access list of `security` where it is
    // given (else it inherits the folder's). Returns INVALID_HANDLE_VALUE
    // with the reason in `error`.
    HANDLE OpenFile(const String& name, DWORD access, DWORD share, DWORD disposition, DWORD& error,
                    bool directory = false, PSECURITY_DESCRIPTOR security = nullptr) const;
    // The attributes of `name` in the folder; INVALID_FILE_ATTRIBUTES when
    // there is nothing of that name.
    DWORD Attributes(const String& name) const;
    bool Exists(const String& name) const { return Attributes(name) != INVALID_FILE_ATTRIBUTES; }

    // Deletes `name` (a read-only file of one name too). ERROR_SUCCESS when
    // it is gone, or was never there.
    DWORD Delete(const String& name) const;
    // Gives `from` the name `to`, replacing what is there when `replace`.
    DWORD Rename(const String& from, const String& to, bool replace) const;
    // Gives the file `existing` the second name `name` (a hard link).
    DWORD Link(const String& existing, const String& name) const;
    // Gives the open file or folder `h` (opened with DELETE) the name `to` in
    // the folder.
    DWORD RenameOpen(HANDLE h, const String& to, bool replace) const;

    // Makes what was done to the folder's entries (creations, renames,
    // links, deletions) durable; the folder must be open with FILE_ADD_FILE.
    DWORD Flush() const { return FlushFileBuffers(h_) ? ERROR_SUCCESS : GetLastError(); }

    // Calls `each` with every entry's name and attributes (not "." or "..").
    using EntryFn = void (*)(void* context, const String& name, DWORD attributes);
    DWORD List(EntryFn each, void* context) const;
    template <class F>
    DWORD List(F f) const {
        return List([](void* c, const String& n, DWORD a) { (*static_cast<F*>(c))(n, a); }, &f);
    }

private:
    // Whether `h`, just opened as `name`, lies in the folder held.
    bool Holds(HANDLE h, const String& name) const;
    // The path that opens the folder: a drive's root with its backslash.
    String OpenPath() const;

    HANDLE h_ = INVALID_HANDLE_VALUE;
    String path_;
    FileId id_;
};

}  // namespace winlib
