// How the driver tool is started: the shell's mask for a checked and an
// unchecked tool, COM on the calling thread as it was before the start, the
// lock's boundary with its SIDs, and the copy of the package a release build
// starts the tool from (its folder's names, its rights as far as Wine keeps
// them, what a later run removes and what it leaves).
//
// What Wine cannot show: its shell makes no zone check (no "Open File -
// Security Warning" to skip) and its kernel32 has neither private namespaces
// nor integrity levels; those decisions are tested here as values given to
// the system.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "FolderLock.h"
#include "FolderTrust.h"
#include "Paths.h"
#include "ToolCopy.h"
#include "winlib/Folder.h"
#include "winlib/System.h"

using namespace setup;

namespace {

TEST(ToolStart, TheShellWaitsForTheStartShowsNoErrorOfItsOwnAndSkipsTheZoneCheckOnlyForACheckedTool) {
    struct Case {
        bool checked;
        ULONG mask;
    };
    for (const Case& c : {Case{false, SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI},
                          Case{true, SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS}})
        EXPECT_EQ(winlib::ShellMask(c.checked), c.mask) << "checked " << c.checked;
}

// COM as each thread had it before the start: uninitialised where it was
// not up (the thread may then take the other model), still up where it was.
// The start itself fails (no such file), as reported today.
DWORD WINAPI StartOnThread(void* arg) {
    auto* state = static_cast<HRESULT*>(arg);
    if (state[0] == S_OK) state[1] = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetLastError(ERROR_SUCCESS);
    INT_PTR result = winlib::ShellOpen(L"C:\\no such folder\\no such tool.exe", true);
    state[2] = static_cast<HRESULT>(result);
    state[3] = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // S_OK: not up; S_FALSE: up in this model
    CoUninitialize();
    if (state[0] == S_OK) CoUninitialize();
    return 0;
}

TEST(ToolStart, LeavesComOnTheCallingThreadAsItFoundIt) {
    for (HRESULT before : {S_FALSE, S_OK}) {  // S_OK: COM up (multithreaded) before the start
        HRESULT state[4] = {before, E_FAIL, 0, E_FAIL};
        HANDLE t = CreateThread(nullptr, 0, StartOnThread, state, 0, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
        CloseHandle(t);
        EXPECT_LE(state[2], 32) << "a tool that is not there started";
        EXPECT_NE(state[2], 0) << "the shell was not reached";
        EXPECT_EQ(state[3], before == S_OK ? S_FALSE : S_OK) << (before == S_OK ? "COM taken down" : "COM left up");
    }
}

// --- The lock's boundary --------------------------------------------------------------

struct FakeBoundary {
    static std::vector<std::string> added;
    static int destroyed;
    static bool failSid, failLabel;
    static HANDLE WINAPI Create(LPCWSTR name, ULONG) {
        added.push_back(std::string("name ") + (std::wstring(name) == kNamespaceBoundary ? "ok" : "wrong"));
        return reinterpret_cast<HANDLE>(0x1234);
    }
    static void Note(const char* what, PSID sid) {
        wchar_t* text = nullptr;
        ConvertSidToStringSidW(sid, &text);
        std::wstring w = text ? text : L"?";
        LocalFree(text);
        added.push_back(std::string(what) + " " + std::string(w.begin(), w.end()));
    }
    static BOOL WINAPI AddSid(HANDLE*, PSID sid) {
        Note("sid", sid);
        return !failSid;
    }
    static BOOL WINAPI AddLabel(HANDLE*, PSID sid) {
        Note("label", sid);
        return !failLabel;
    }
    static VOID WINAPI Destroy(HANDLE) { ++destroyed; }
};
std::vector<std::string> FakeBoundary::added;
int FakeBoundary::destroyed;
bool FakeBoundary::failSid, FakeBoundary::failLabel;

TEST(LockBoundary, HoldsTheAdministratorsAndWhereTheSystemHasLabelsTheHighIntegrityLevel) {
    struct Case {
        const char* name;
        bool labels, failSid, failLabel;
        bool made;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"Windows 7 and later", true, false, false, true, {"name ok", "sid S-1-5-32-544", "label S-1-16-12288"}},
        {"Windows Vista: no labels", false, false, false, true, {"name ok", "sid S-1-5-32-544"}},
        {"the label refused", true, false, true, false, {"name ok", "sid S-1-5-32-544", "label S-1-16-12288"}},
        {"the SID refused", true, true, false, false, {"name ok", "sid S-1-5-32-544"}},
    };
    for (const Case& c : cases) {
        FakeBoundary::added.clear();
        FakeBoundary::destroyed = 0;
        FakeBoundary::failSid = c.failSid;
        FakeBoundary::failLabel = c.failLabel;
        BoundaryApi api;
        api.create = FakeBoundary::Create;
        api.addSid = FakeBoundary::AddSid;
        api.addLabel = c.labels ? FakeBoundary::AddLabel : nullptr;
        api.destroy = FakeBoundary::Destroy;
        HANDLE b = MakeBoundary(api);
        EXPECT_EQ(b != nullptr, c.made) << c.name;
        EXPECT_EQ(FakeBoundary::added, c.added) << c.name;
        EXPECT_EQ(FakeBoundary::destroyed, c.made ? 0 : 1) << c.name << ": a boundary left over";
    }
    BoundaryApi none;  // Wine: none of the functions
    EXPECT_EQ(MakeBoundary(none), nullptr);
}

// --- The copy of the package ------------------------------------------------------------

TEST(ToolCopyNames, AreTheInstallersOwnAndNoOthers) {
    EXPECT_EQ(std::wstring(ToolCopyName(0x2A0F).c_str()), L"TorvexSetup.tvx2A0F.tmp");
    struct Case {
        const wchar_t* name;
        bool ours;
    };
    const Case cases[] = {
        {L"TorvexSetup.tvx0000.tmp", true}, {L"torvexsetup.TVXffff.TMP", true}, {L"TorvexSetup.tvx12G4.tmp", false},
        {L"TorvexSetup.tvx123.tmp", false}, {L"TorvexSetup.tvx12345.tmp", false}, {L"TorvexSetup.tvx1234.tm", false},
        {L"TorvexSetup.tvx1234.tmp.", false}, {L"Torvex.tvx1234.tmp", false}, {L"TorvexSetup.journal", false},
        {L"TORVEX~1", false},  // a short name a wildcard would also match
    };
    for (const Case& c : cases) EXPECT_EQ(IsToolCopyName(c.name), c.ours) << std::string(c.name, c.name + wcslen(c.name));
}

std::wstring W(const String& s) { return s.c_str(); }

bool Gone(const std::wstring& path) { return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; }

void Put(const std::wstring& path, const char* text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    CloseHandle(h);
}

const std::wstring kTool = std::wstring(L"\\") + kDriverToolFolder + L"\\" + kDriverToolName;

// A copy made with one file of the package in it, and the tool.
std::wstring MakeCopy(ToolCopy& copy) {
    EXPECT_EQ(copy.Make(), static_cast<DWORD>(ERROR_SUCCESS));
    std::wstring folder = W(copy.Folder());
    for (const String& name : {String(kDriverToolFolder) + L"\\" + kDriverToolName,
                               String(L"MCP2221 Windows Driver 2014-10-09\\mchpcdc.inf")}) {
        DWORD error;
        HANDLE h = copy.Create(name, error);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << error;
        DWORD n;
        WriteFile(h, "x", 1, &n, nullptr);
        CloseHandle(h);
    }
    return folder.substr(0, folder.size() - 1);
}

TEST(ToolCopyFolder, IsNewProtectedAndRemovedWholeUnlessItsToolIsHeld) {
    ToolCopy copy;
    std::wstring folder = MakeCopy(copy);
    ASSERT_EQ(folder.compare(0, 3, L"C:\\"), 0);
    EXPECT_TRUE(IsToolCopyName(folder.substr(3).c_str()));
    // Only the administrators may change it, as far as Wine keeps rights (its Unix mode).
    {
        winlib::Folder f;
        ASSERT_EQ(f.Open(folder.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY), static_cast<DWORD>(ERROR_SUCCESS));
        FolderFacts facts;
        ASSERT_TRUE(ReadFacts(f, facts));
        EXPECT_EQ(Judge(facts), FolderVerdict::Take);
    }
    // A second copy gets a folder of its own.
    ToolCopy other;
    std::wstring second = MakeCopy(other);
    EXPECT_NE(second, folder);

    // Its tool held without sharing deletion, as a running program's file is: left whole.
    HANDLE running = CreateFileW((folder + kTool).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    RemoveToolCopies();
    EXPECT_FALSE(Gone(folder + kTool));
    EXPECT_FALSE(Gone(folder + L"\\MCP2221 Windows Driver 2014-10-09\\mchpcdc.inf"));
    EXPECT_TRUE(Gone(second)) << "a copy whose tool had ended is left";
    CloseHandle(running);
    EXPECT_TRUE(RemoveToolCopy(folder.c_str()));
    EXPECT_TRUE(Gone(folder));
}

TEST(ToolCopyFolder, OneSomeoneElseMadeOrMayChangeIsNeverTouched) {
    // Everyone may change it (Wine: mode 0777), or it is a file: left as it is.
    std::wstring open = L"C:\\" + std::wstring(ToolCopyName(0xFFFE).c_str());
    PSECURITY_DESCRIPTOR sd = MakeDescriptor(L"D:P(A;OICI;FA;;;WD)");
    ASSERT_NE(sd, nullptr);
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
    // Given afterwards, so that Wine's mode is not narrowed by the umask.
    EXPECT_TRUE(SetFileSecurityW(open.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    CreateDirectoryW((open + L"\\MCP2221 Windows Driver 2014-10-09").c_str(), nullptr);
    Put(open + L"\\MCP2221 Windows Driver 2014-10-09\\theirs.txt", "theirs");
    std::wstring file = L"C:\\" + std::wstring(ToolCopyName(0xFFFD).c_str());
    Put(file, "a file");

    RemoveToolCopies();
    EXPECT_FALSE(Gone(open + L"\\MCP2221 Windows Driver 2014-10-09\\theirs.txt"));
    EXPECT_FALSE(Gone(file));
    EXPECT_FALSE(RemoveToolCopy(open.c_str()));

    DeleteFileW((open + L"\\MCP2221 Windows Driver 2014-10-09\\theirs.txt").c_str());
    RemoveDirectoryW((open + L"\\MCP2221 Windows Driver 2014-10-09").c_str());
    RemoveDirectoryW(open.c_str());
    DeleteFileW(file.c_str());
}

}  // namespace
