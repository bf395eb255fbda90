// The set of files as one unit, against real files on drive C: with the
// faults made real: a file held open, a write-protected one, a folder where a
// file belongs, a source that cannot be read. Afterwards the folder holds
// either the whole new set or exactly the old one, and nothing else.
#include "FileSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace setup;

namespace {

const std::wstring kRoot = L"C:\\FileSetTest";
const std::wstring kSource = kRoot + L"\\source";
const std::wstring kTarget = kRoot + L"\\target";
const wchar_t* const kNames[4] = {L"Prog.exe", L"Lib.dll", L"One.dat", L"Two.dat"};

std::string Read(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s;
    char buf[4096];
    DWORD got;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(f);
    return s;
}

void Write(const std::wstring& path, const std::string& content) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
}

void RemoveTree(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// Every entry of the folder, files and folders, with "/" after a folder.
std::vector<std::wstring> Entries(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back(name + ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? L"/" : L""));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
std::string OldContent(int i) { return "old " + Narrow(kNames[i]); }
std::string NewContent(int i) { return "new " + Narrow(kNames[i]) + std::string(100000 + i, static_cast<char>('a' + i)); }
std::wstring Src(int i) { return kSource + L"\\" + kNames[i]; }
std::wstring Dst(int i) { return kTarget + L"\\" + kNames[i]; }

struct Case {
    const char* name;
    bool oldSet;  // the target holds the old copies before the run
    // Makes the fault real; returns a handle to close after the run, or null.
    std::function<HANDLE()> arrange;
    SetProblem problem;  // None: the set is expected to be installed
    size_t file;         // the file that fails
    std::vector<std::wstring> extra;  // entries of the target besides the set
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceSetOnDisk : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        RemoveTree(kRoot);
        CreateDirectoryW(kRoot.c_str(), nullptr);
        CreateDirectoryW(kSource.c_str(), nullptr);
        CreateDirectoryW(kTarget.c_str(), nullptr);
        for (int i = 0; i < 4; ++i) {
            Write(Src(i), NewContent(i));
            if (GetParam().oldSet) Write(Dst(i), OldContent(i));
        }
    }
    void TearDown() override { RemoveTree(kRoot); }
};

TEST_P(ReplaceSetOnDisk, LeavesTheWholeNewSetOrExactlyTheOldOne) {
    const Case& c = GetParam();
    HANDLE held = c.arrange ? c.arrange() : nullptr;
    SetFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {Src(i).c_str(), Dst(i).c_str()};

    SetResult r = ReplaceSet(files, 4);
    if (held && held != INVALID_HANDLE_VALUE) CloseHandle(held);

    EXPECT_TRUE(r.restored);
    std::vector<std::wstring> expected = c.extra;
    if (c.problem == SetProblem::None) {
        EXPECT_TRUE(r.complete);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Read(Dst(i)) == NewContent(i)) << Narrow(kNames[i]) << " is not the new copy";
            EXPECT_EQ(GetFileAttributesW(Dst(i).c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "installed read-only";
            expected.push_back(kNames[i]);
        }
    } else {
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem));
        EXPECT_EQ(r.file, c.file);
        EXPECT_NE(r.error, static_cast<DWORD>(ERROR_SUCCESS));
        for (int i = 0; i < 4; ++i) {
            if (!c.oldSet) continue;
            EXPECT_EQ(Read(Dst(i)), OldContent(i)) << Narrow(kNames[i]) << " is not the old copy";
            expected.push_back(kNames[i]);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(kTarget), expected) << "the target holds other entries than expected";
}

HANDLE HoldAsARunningProgram(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

const Case kCases[] = {
    {"Reinstall", true, nullptr, SetProblem::None, 0, {}},
    {"FirstInstallation", false, nullptr, SetProblem::None, 0, {}},
    {"ReadOnlySources", true,
     [] {
         for (int i = 0; i < 4; ++i) SetFileAttributesW(Src(i).c_str(), FILE_ATTRIBUTE_READONLY);
         return HANDLE(nullptr);
     },
     SetProblem::None, 0, {}},
    // The last file fails after three are in place: all three go back.
    {"LastOldCopyHeldOpen", true, [] { return HoldAsARunningProgram(Dst(3)); }, SetProblem::InUse, 3, {}},
    {"FirstOldCopyHeldOpen", true, [] { return HoldAsARunningProgram(Dst(0)); }, SetProblem::InUse, 0, {}},
    {"WriteProtectedOldCopy", true,
     [] {
         SetFileAttributesW(Dst(2).c_str(), FILE_ATTRIBUTE_READONLY);
         return HANDLE(nullptr);
     },
     SetProblem::WriteProtected, 2, {}},
    // A first installation that fails leaves no file of the set.
    {"FolderInPlaceOfTheLastFile", false,
     [] {
         CreateDirectoryW(Dst(3).c_str(), nullptr);
         return HANDLE(nullptr);
     },
     SetProblem::FolderInTheWay, 3, {L"Two.dat/"}},
    {"SourceCannotBeRead", true,
     [] { return CreateFileW(Src(2).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
     SetProblem::CopyFailed, 2, {}},
    {"SourceCannotBeReadOnAFirstInstallation", false,
     [] { return CreateFileW(Src(3).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
     SetProblem::CopyFailed, 3, {}},
};

INSTANTIATE_TEST_SUITE_P(FileSet, ReplaceSetOnDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
