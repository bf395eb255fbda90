#include "Package.h"

#include "Paths.h"
#include "winlib/Folder.h"
#include "winlib/System.h"

namespace setup {

namespace {


// Opens `path` itself (a link is opened, not followed) for reading, sharing
// only reading: from now on no one can write, rename or delete it. A file a
// scanner holds for a moment is waited for, as in the copy.
HANDLE OpenHeld(const String& path, bool folder, DWORD& error) {
    winlib::Patience patience;
    for (;;) {
        winlib::Handle h(CreateFileW(
            winlib::ExtendedPath(path).c_str(), folder ? FILE_LIST_DIRECTORY | SYNCHRONIZE : GENERIC_READ,
            folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_SEQUENTIAL_SCAN), nullptr));
        error = GetLastError();
        if (h.IsOpen()) {
            BY_HANDLE_FILE_INFORMATION info;
            if (!GetFileInformationByHandle(h, &info)) {
                error = GetLastError();
            } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != !folder) {
                error = ERROR_INVALID_DATA;  // a link, or a folder where a file belongs: not what was shipped
            } else {
                error = ERROR_SUCCESS;
                return h.Detach();
            }
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(error);
        if (!patience.Again()) return INVALID_HANDLE_VALUE;
    }
}

// Reads all of `h` into a digest: its size and SHA-256; and writes what it
// hashes to `out` (when it is not null), so that the copy holds exactly the
// bytes checked. `writeError` is the copy's failure, if any.
DWORD Digest(HANDLE h, ULONGLONG& size, BYTE* digest, HANDLE out, DWORD& writeError) {
    winlib::Sha256 hash;
    DWORD error = hash.Start();
    char* buf = new char[kCopyChunk];
    size = 0;
    while (error == ERROR_SUCCESS) {
        DWORD got = 0;
        if (!ReadFile(h, buf, kCopyChunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) {
            error = hash.Finish(digest);
            break;
        }
        size += got;
        error = hash.Add(buf, got);
        DWORD written;
        if (out && writeError == ERROR_SUCCESS && (!WriteFile(out, buf, got, &written, nullptr) || written != got))
            writeError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }
    delete[] buf;
    return error;
}

}  // namespace

void PackageHold::Hold(HANDLE h) {
    if (count_ == room_) {
        size_t room = room_ ? 2 * room_ : 16;
        winlib::Handle* held = new winlib::Handle[room];
        for (size_t i = 0; i < count_; ++i) held[i].Attach(held_[i].Detach());
        delete[] held_;
        held_ = held;
        room_ = room;
    }
    held_[count_++].Attach(h);
}

void PackageHold::LetGo() {
    delete[] held_;  // each closed
    held_ = nullptr;
    count_ = room_ = 0;
}

bool PackageHold::Check(const setup::Release& release, const String& sourceFolder, const ToolCopy* copy,
                        Failures& failures) {
    size_t before = failures.Count() + failures.More();
    String toolFolder = kDriverToolFolder;
    String tool = toolFolder + L"\\" + kDriverToolName;
    String package = toolFolder;
    for (size_t i = 0; i < toolFolder.Length(); ++i)
        if (toolFolder[i] == L'\\') {
            package = String(toolFolder.c_str(), i);
            break;
        }

    // The folders on the way to the tool, so that none is renamed or
    // replaced meanwhile (the distribution folder as far as it lets itself
    // be held: a drive's root does not).
    DWORD error;
    HANDLE h;
    String source(sourceFolder.c_str(), sourceFolder.Length() > 3 ? sourceFolder.Length() - 1 : sourceFolder.Length());
    if ((h = OpenHeld(source, true, error)) != INVALID_HANDLE_VALUE) Hold(h);
    for (size_t i = 0; i <= toolFolder.Length(); ++i) {
        if (i < toolFolder.Length() && toolFolder[i] != L'\\') continue;
        String folder(toolFolder.c_str(), i);
        if ((h = OpenHeld(sourceFolder + folder, true, error)) != INVALID_HANDLE_VALUE)
            Hold(h);
        else if (error == ERROR_INVALID_DATA)
            failures.Add(Problem::PackageChanged, sourceFolder + folder, error);
    }

    // Every file of the package, the tool first.
    const ShippedFile* toolFile = release.Find(tool);
    if (!toolFile) failures.Add(Problem::PackageChanged, sourceFolder + tool, ERROR_INVALID_DATA);
    for (size_t k = 0; k <= release.Count(); ++k) {
        const ShippedFile* f = k == 0 ? toolFile : &release[k - 1];
        if (!f || (k > 0 && f == toolFile)) continue;
        if (!(f->name.Length() > package.Length() && f->name[package.Length()] == L'\\' &&
              winlib::SameName(String(f->name.c_str(), package.Length()), package)))
            continue;  // one of the four files
        String path = sourceFolder + f->name;
        h = OpenHeld(path, false, error);
        if (h == INVALID_HANDLE_VALUE) {
            failures.Add(winlib::IsMissing(error) ? Problem::PackageMissing : error == ERROR_INVALID_DATA ? Problem::PackageChanged
                                                                                          : Problem::PackageNotRead,
                         path, error);
            continue;
        }
        Hold(h);
        DWORD writeError = ERROR_SUCCESS;
        winlib::Handle out(copy ? copy->Create(f->name, writeError) : nullptr);
        ULONGLONG size;
        BYTE digest[winlib::kSha256Size];
        error = Digest(h, size, digest, out.IsOpen() ? static_cast<HANDLE>(out) : nullptr, writeError);
        if (out.IsOpen()) {
            out.Close();
            // The copy held as the source is, until the tool has started.
            DWORD holdError;
            if ((h = OpenHeld(copy->Folder() + f->name, false, holdError)) != INVALID_HANDLE_VALUE)
                Hold(h);
            else if (writeError == ERROR_SUCCESS)
                writeError = holdError;
        }
        if (error != ERROR_SUCCESS) {
            failures.Add(Problem::PackageNotRead, path, error);
            continue;
        }
        Verdict verdict = Compare(*f, true, size, digest);
        if (verdict != Verdict::Same) failures.Add(Problem::PackageChanged, path, ErrorOf(verdict));
        else if (writeError != ERROR_SUCCESS)
            failures.Add(Problem::ToolNotStarted, copy->Folder() + f->name, writeError);
    }

    // Nothing beside the tool that the release does not name.
    WIN32_FIND_DATAW found;
    HANDLE list = FindFirstFileW(winlib::ExtendedPath(sourceFolder + toolFolder + L"\\*").c_str(), &found);
    if (list != INVALID_HANDLE_VALUE) {
        do {
            String name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            if (!release.Names(toolFolder + L"\\" + name))
                failures.Add(Problem::PackageExtra, sourceFolder + toolFolder + L"\\" + name, ERROR_FILE_EXISTS);
        } while (FindNextFileW(list, &found));
        FindClose(list);
    }
    return failures.Count() + failures.More() == before;
}

}  // namespace setup
