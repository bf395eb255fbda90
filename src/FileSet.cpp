#include "FileSet.h"

#include "winlib/System.h"

namespace setup {

namespace {

// Renames are written through: the call returns once the new name is on the disk.
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

String FolderOf(const String& path) {
    size_t end = 0;
    for (size_t i = 0; i < path.Length(); ++i)
        if (path[i] == L'\\') end = i;
    return String(path.c_str(), end);
}

// A new, empty file of a name of its own in `folder` (it reserves the name).
bool NewTempName(const String& folder, String& name) {
    wchar_t buf[MAX_PATH];
    if (!GetTempFileNameW(folder.c_str(), L"tvx", 0, buf)) return false;
    name = buf;
    return true;
}

void Delete(String& path) {
    if (path.IsEmpty()) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    path = String();
}

// Copies `source` whole to `temp` and makes sure its contents are on the disk.
DWORD Stage(const String& source, const String& temp) {
    if (!CopyFileW(winlib::ExtendedPath(source).c_str(), temp.c_str(), FALSE)) return GetLastError();
    // A copy from a read-only medium is read-only too; the installed copy must
    // not be, or the next installation could not replace it.
    if (!SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL)) return GetLastError();
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    return error;
}

bool HeldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION; }

// Whether the old copy at `path` may be replaced; its problem otherwise.
SetProblem CheckOldCopy(const String& path, DWORD attributes, DWORD& error) {
    error = ERROR_ACCESS_DENIED;  // what Windows itself answers in these cases
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return SetProblem::FolderInTheWay;
    // Windows refuses to move a file over a write-protected one; Wine would
    // replace it. Keep it everywhere.
    if (attributes & FILE_ATTRIBUTE_READONLY) return SetProblem::WriteProtected;
    // A running program's file (or one a program holds open) cannot be opened
    // for writing by anyone else. Windows would still let it be renamed, and
    // the kept-aside copy could then not be deleted: ask first.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return HeldByAnother(error) ? SetProblem::InUse : SetProblem::ReplaceFailed;
    }
    CloseHandle(h);
    error = ERROR_SUCCESS;
    return SetProblem::None;
}

}  // namespace

SetResult ReplaceSet(const SetFile* files, size_t count) {
    SetResult result;
    String* temp = new String[count];   // the staged new copies
    String* aside = new String[count];  // the kept-aside old copies ("" when there was none)
    size_t replaced = 0;                // files[0 .. replaced) hold their new copies

    auto fail = [&](size_t i, SetProblem problem, DWORD error) {
        result.problem = problem;
        result.file = i;
        result.error = error;
    };

    // 1. Stage every file.
    for (size_t i = 0; i < count && result.problem == SetProblem::None; ++i) {
        DWORD error = NewTempName(FolderOf(files[i].destination), temp[i]) ? Stage(files[i].source, temp[i])
                                                                            : GetLastError();
        if (error != ERROR_SUCCESS) fail(i, SetProblem::CopyFailed, error);
    }

    // 2. Replace each old copy, keeping it aside.
    for (size_t i = 0; i < count && result.problem == SetProblem::None; ++i) {
        const String& dest = files[i].destination;
        DWORD attributes = GetFileAttributesW(dest.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            DWORD error;
            SetProblem problem = CheckOldCopy(dest, attributes, error);
            if (problem == SetProblem::None && !NewTempName(FolderOf(dest), aside[i])) {
                problem = SetProblem::ReplaceFailed;
                error = GetLastError();
            }
            if (problem == SetProblem::None && !MoveFileExW(dest.c_str(), aside[i].c_str(), kMoveFlags)) {
                error = GetLastError();
                problem = HeldByAnother(error) ? SetProblem::InUse : SetProblem::ReplaceFailed;
            }
            if (problem != SetProblem::None) {
                Delete(aside[i]);  // only the reserved name: the old copy is still in place
                fail(i, problem, error);
                break;
            }
        }
        if (!MoveFileExW(temp[i].c_str(), dest.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(i, SetProblem::ReplaceFailed, GetLastError());
            // The old copy goes back to its name.
            if (!aside[i].IsEmpty()) {
                if (MoveFileExW(aside[i].c_str(), dest.c_str(), kMoveFlags)) {
                    aside[i] = String();
                } else if (result.restored) {
                    result.restored = false;
                    result.notRestored = i;
                    result.notRestoredError = GetLastError();
                }
            }
            break;
        }
        temp[i] = String();
        ++replaced;
    }

    if (result.problem == SetProblem::None) {
        // 3. Every new copy is in place: drop the old ones.
        result.complete = true;
        for (size_t i = 0; i < count; ++i) Delete(aside[i]);
    } else {
        // Undo every replacement of this run, the last one first.
        for (size_t i = replaced; i-- > 0;) {
            const wchar_t* dest = files[i].destination.c_str();
            bool undone = aside[i].IsEmpty() ? DeleteFileW(dest) : MoveFileExW(aside[i].c_str(), dest, kMoveFlags);
            if (undone) {
                aside[i] = String();
            } else if (result.restored) {
                result.restored = false;
                result.notRestored = i;
                result.notRestoredError = GetLastError();
            }
        }
        for (size_t i = 0; i < count; ++i) Delete(temp[i]);
        // A kept-aside copy that could not be put back stays, so nothing is lost.
    }
    delete[] temp;
    delete[] aside;
    return result;
}

}  // namespace setup
