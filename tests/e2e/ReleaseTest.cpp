// A release build (SetupRelease.exe, made by the test build for the sample
// distribution bin\release-sample) run from a copy of that distribution:
// untouched, it installs and starts the tool; a file of the set changed, cut
// short or missing installs nothing and starts nothing, until the right file
// is back; a driver package changed, short of a file or with a file beside
// the tool that the release does not name is not started; the tool cannot
// be replaced while it is held between its check and its start; and it runs
// from a copy of the package that nothing put into the distribution folder
// after its check reaches, a copy the next run removes.
#include <algorithm>
#include <string>

#include "InstallFixture.h"

namespace e2e {
namespace {

std::wstring Sample() { return BinDir() + L"\\release-sample"; }
const wchar_t kPackage[] = L"MCP2221 Windows Driver 2014-10-09";

void CopyTree(const std::wstring& from, const std::wstring& to) {
    MakeDirs(to);
    for (const auto& e : Listing(from)) {
        if (e.first.back() == L'\\') {
            std::wstring name = e.first.substr(0, e.first.size() - 1);
            CopyTree(from + L"\\" + name, to + L"\\" + name);
        } else {
            EXPECT_TRUE(CopyTo(from + L"\\" + e.first, to + L"\\" + e.first)) << Utf8(e.first);
        }
    }
}

// The copies of the package that a release build starts the tool from:
// the folders C:\TorvexSetup.tvxXXXX.tmp, sorted.
std::vector<std::wstring> ToolCopies() {
    std::vector<std::wstring> copies;
    for (const std::wstring& e : Entries(L"C:\\"))
        if (e.size() == 24 && e.compare(0, 15, L"TorvexSetup.tvx") == 0 && e.back() == L'\\')
            copies.push_back(L"C:\\" + e.substr(0, e.size() - 1));
    return copies;
}

void RemoveToolCopies() {
    for (const std::wstring& c : ToolCopies()) RemoveTree(c);
}

class Release : public Install {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Install::SetUp());
        RemoveToolCopies();
        // The stand-in tool records its starts outside the package: a file
        // beside it would be one that the release does not name.
        record_ = BinDir() + L"\\release-ran.txt";
        DeleteFileW(record_.c_str());
        SetEnvironmentVariableW(L"STANDIN_RECORD", record_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"STANDIN_LISTING", nullptr);
        Install::TearDown();
        RemoveToolCopies();
    }

    // Version 1 is the sample's set, the one the release describes.
    std::string ContentOf(const wchar_t* name, int version) const override {
        return version == 1 ? ReadFile(Sample() + L"\\" + name) : Content(name, version);
    }

    // A copy of the sample distribution with the release build as Setup.exe.
    std::wstring ReleaseDist(const std::wstring& name) {
        std::wstring d = MakeDist(L"release\\" + name, {false, false});
        CopyTree(Sample(), d);
        EXPECT_TRUE(CopyTo(BinDir() + L"\\SetupRelease.exe", d + L"\\Setup.exe"));
        return d;
    }

    // Once the installer and all it started have ended: the tool's starts.
    int ToolStarts() {
        EXPECT_TRUE(WaitAllEnded(p)) << "the installer or the tool it started did not end";
        std::string r = ReadFile(record_);
        int n = 0;
        for (size_t at = 0; (at = r.find("\r\n", at)) != std::string::npos; at += 2) ++n;
        return n;
    }

    std::wstring record_;
};

TEST_F(Release, UntouchedItInstallsAndStartsTheTool) {
    dist = ReleaseDist(L"untouched");
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    EXPECT_EQ(WaitExit(p), 0);
    ExpectInstalled(1);
    EXPECT_EQ(ToolStarts(), 1);
}

// --- A file of the set that is not the one shipped -----------------------------

enum class Fault { OneByte, CutShort, Missing };

struct FileCase {
    const wchar_t* name;
    int file;  // in kFileNames
    Fault fault;
    bool reinstall;  // an older set is installed
    bool retry;      // "Wiederholen" once the right file is back; else "Abbrechen"
};

const FileCase kFileCases[] = {
    {L"ProgramOneByte", 0, Fault::OneByte, false, true},
    {L"ProgramCutShort", 0, Fault::CutShort, true, false},
    {L"ProgramMissing", 0, Fault::Missing, false, false},
    {L"LibraryOneByte", 1, Fault::OneByte, true, false},
    {L"LibraryCutShort", 1, Fault::CutShort, false, true},
    {L"LibraryMissing", 1, Fault::Missing, true, true},
    {L"SettingsOneByte", 2, Fault::OneByte, false, false},
    {L"SettingsCutShort", 2, Fault::CutShort, true, true},
    {L"SettingsMissing", 2, Fault::Missing, false, true},
    {L"KudorOneByte", 3, Fault::OneByte, true, true},
    {L"KudorCutShort", 3, Fault::CutShort, false, false},
    {L"KudorMissing", 3, Fault::Missing, true, false},
};

class ReleaseFile : public Release, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReleaseFile, InstallsNothingAndStartsNothingUntilTheRightFileIsBack) {
    const FileCase& c = GetParam();
    const wchar_t* file = kFileNames[c.file];
    dist = ReleaseDist(c.name);
    std::wstring source = Source(dist, file);
    std::string shipped = ReadFile(source);
    switch (c.fault) {
    case Fault::OneByte: {  // in the second chunk the copy reads, so the first one passed as it was
        std::string changed = shipped;
        changed[(1 << 20) + 17] ^= 0x01;
        ASSERT_TRUE(WriteFile(source, changed));
        break;
    }
    case Fault::CutShort: ASSERT_TRUE(WriteFile(source, shipped.substr(0, shipped.size() - 1))); break;
    case Fault::Missing: ASSERT_TRUE(DeleteFileW(source.c_str())); break;
    }
    if (c.reinstall) PutSet(kTarget, 0);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(L":\n" + source + L"\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(c.fault == Fault::Missing
                            ? L"Die Datei fehlt im aktuellen Verzeichnis; es wurde keine Datei installiert"
                            : L"Die Datei ist beschädigt oder nicht die, die mit diesem Installationsprogramm "
                              L"ausgeliefert wurde"),
              std::wstring::npos)
        << text;
    EXPECT_NE(text.find(L"vom Originaldatenträger oder aus dem Download"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"C:\\Torvex sind unverändert"), std::wstring::npos) << text;
    // No other file is named: the one at fault is the only failure.
    for (const wchar_t* other : kFileNames) {
        if (other != file) {
            EXPECT_EQ(text.find(Source(dist, other)), std::wstring::npos) << text;
        }
    }
    // While the report is open: the old set whole, or nothing of the set.
    if (c.reinstall)
        ExpectInstalled(0);
    else
        EXPECT_TRUE(Entries(kTarget).empty());

    RetryOrCancel(report, c.retry, c.reinstall, [&] { ASSERT_TRUE(WriteFile(source, shipped)); });
    EXPECT_EQ(ToolStarts(), c.retry ? 1 : 0);  // once, after the set was whole
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseFile, ::testing::ValuesIn(kFileCases), CaseName());

// --- The driver package --------------------------------------------------------

struct PackageCase {
    const wchar_t* name;
    const wchar_t* file;  // in the package folder
    void (*apply)(const std::wstring& path);
    void (*undo)(const std::wstring& path);
    const wchar_t* says;
    bool retry;
};

std::wstring ToolIn(const std::wstring& dir) { return dir + L"\\McphCdcDriverInstallationTool.exe"; }

void FlipLastByte(const std::wstring& path) {
    std::string s = ReadFile(path);
    s.back() ^= 0x20;
    WriteFile(path, s);
}

const PackageCase kPackageCases[] = {
    {L"ToolChanged", L"Driver Installation Tool\\x64\\McphCdcDriverInstallationTool.exe", FlipLastByte, FlipLastByte,
     L"Die Datei des Treiberpakets ist beschädigt oder nicht die, die mit diesem Installationsprogramm ausgeliefert "
     L"wurde; die Treiberinstallation wurde nicht gestartet",
     true},
    {L"DriverFileChanged", L"mchpcdc.inf", FlipLastByte, FlipLastByte,
     L"Die Datei des Treiberpakets ist beschädigt", false},
    {L"FileBesideTheToolMissing", L"Driver Installation Tool\\x64\\Notes.txt",
     [](const std::wstring& path) { DeleteFileW(path.c_str()); },
     [](const std::wstring& path) { WriteFile(path, ReadFile(Sample() + L"\\" + kPackage + L"\\Driver Installation Tool\\x64\\Notes.txt")); },
     L"Die Datei des Treiberpakets fehlt; die Treiberinstallation wurde nicht gestartet", true},
    // A DLL the tool would load from its own folder, as administrator.
    {L"DllAddedBesideTheTool", L"Driver Installation Tool\\x64\\version.dll",
     [](const std::wstring& path) { CopyTo(BinDir() + L"\\PlantedDll.dll", path); },
     [](const std::wstring& path) { DeleteFileW(path.c_str()); },
     L"Neben der Treiberinstallation liegt eine Datei, die nicht zum Treiberpaket gehört", true},
    // A folder that would redirect the tool's DLLs.
    {L"FolderAddedBesideTheTool", L"Driver Installation Tool\\x64\\McphCdcDriverInstallationTool.exe.local",
     [](const std::wstring& path) { MakeDirs(path); },
     [](const std::wstring& path) { RemoveDirectoryW(path.c_str()); },
     L"Neben der Treiberinstallation liegt eine Datei, die nicht zum Treiberpaket gehört", false},
};

class ReleasePackage : public Release, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(ReleasePackage, IsNotStartedAndTheReportSaysWhy) {
    const PackageCase& c = GetParam();
    dist = ReleaseDist(c.name);
    std::wstring path = dist + L"\\" + kPackage + L"\\" + c.file;
    c.apply(path);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Message report;
    ASSERT_NO_FATAL_FAILURE(ExpectReport(m, report));
    std::wstring text = report.Text();
    EXPECT_NE(text.find(c.says), std::wstring::npos) << text;
    EXPECT_NE(text.find(L":\n" + path + L"\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Die Dateien sind vollständig installiert."), std::wstring::npos) << text;
    ExpectInstalled(1);  // the set passed its check: it is installed
    EXPECT_TRUE(ToolCopies().empty()) << "the copy of a package that failed its check is left";

    if (c.retry) {
        c.undo(path);
        Click(report.ok);
        EXPECT_EQ(WaitExit(p), 0);
        EXPECT_EQ(ToolStarts(), 1);
    } else {
        Click(report.cancel);
        EXPECT_EQ(WaitExit(p), 1);
        EXPECT_EQ(ToolStarts(), 0);
    }
    // The planted DLL was never loaded.
    EXPECT_FALSE(Exists(path + L".loaded"));
}

INSTANTIATE_TEST_SUITE_P(Release, ReleasePackage, ::testing::ValuesIn(kPackageCases), CaseName());

// The tool is held from its check until it has started. The moment is made:
// a file of the package that is checked after the tool is held here, so the
// installer, holding the tool already, waits for it (as for a scanner, a
// few seconds); meanwhile every way to change the tool fails.
TEST_F(Release, TheToolCannotBeReplacedWhileItIsHeld) {
    dist = ReleaseDist(L"held");
    std::wstring x64 = dist + L"\\" + kPackage + L"\\Driver Installation Tool\\x64";
    std::wstring tool = ToolIn(x64);
    std::string shipped = ReadFile(tool);
    std::wstring other = dist + L"\\other.exe";
    ASSERT_TRUE(CopyTo(BinDir() + L"\\PlantedDll.dll", other));
    HANDLE inf = CreateFileW((dist + L"\\" + kPackage + L"\\mchpcdc.inf").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);

    // Before the run the tool can be opened for deletion, which every
    // rename, replacement and deletion needs; once held, it cannot.
    HANDLE probe = CreateFileW(tool.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE) << "the tool is held before the run";
    CloseHandle(probe);

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    DWORD error = 0;
    ASSERT_TRUE(WaitFor([&] {
        HANDLE h = CreateFileW(tool.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        error = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return h == INVALID_HANDLE_VALUE;
    })) << "the tool was never held";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_FALSE(MoveFileExW(other.c_str(), tool.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
    EXPECT_FALSE(MoveFileW(tool.c_str(), (tool + L".old").c_str())) << "renamed";
    EXPECT_FALSE(DeleteFileW(tool.c_str())) << "deleted";
    HANDLE w = CreateFileW(tool.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "opened for writing";
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    // Nor can its folder be renamed and another put in its place.
    EXPECT_FALSE(MoveFileW(x64.c_str(), (x64 + L"-old").c_str())) << "its folder renamed";
    // Still held after all that: the installer had not given up meanwhile.
    probe = CreateFileW(tool.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(probe, INVALID_HANDLE_VALUE) << "the hold ended before the attempts were over";
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);

    CloseHandle(inf);
    EXPECT_EQ(WaitExit(p), 0);
    EXPECT_EQ(ToolStarts(), 1);
    EXPECT_TRUE(ReadFile(tool) == shipped) << "the tool was changed";
    ExpectInstalled(1);
}

// --- The copy the tool runs from ---------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The stand-in tool lists its own folder once the test says so, after the
// test has put a DLL into the tool's folder of the distribution: the tool
// runs from the copy, which holds what was checked and nothing else.
TEST_F(Release, AFileAddedToTheToolsFolderAfterItsStartDoesNotLieBesideTheRunningTool) {
    dist = ReleaseDist(L"added");
    std::wstring x64 = dist + L"\\" + kPackage + L"\\Driver Installation Tool\\x64";
    std::wstring listing = BinDir() + L"\\release-listing.txt";
    DeleteFileW(listing.c_str());
    DeleteFileW((listing + L".go").c_str());
    SetEnvironmentVariableW(L"STANDIN_LISTING", listing.c_str());

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    ASSERT_TRUE(WaitFor([&] { return !Lines(ReadFile(record_)).empty(); })) << "the tool never started";
    // Put there after the start, by anyone who may write the distribution folder.
    std::wstring planted = x64 + L"\\version.dll";
    ASSERT_TRUE(CopyTo(BinDir() + L"\\PlantedDll.dll", planted));
    ASSERT_TRUE(WriteFile(listing + L".go", "go"));
    ASSERT_TRUE(WaitFor([&] { return Exists(listing); })) << "the tool did not list its folder";
    EXPECT_EQ(WaitExit(p), 0);
    EXPECT_EQ(ToolStarts(), 1);

    std::vector<std::string> seen = Lines(ReadFile(listing));
    ASSERT_FALSE(seen.empty());
    // It ran from a copy of the package beside C:\Torvex, with the package's
    // layout, and in the installer's current directory.
    std::vector<std::wstring> copies = ToolCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(seen[0], Utf8(copies[0] + L"\\" + kPackage +
                            L"\\Driver Installation Tool\\x64\\McphCdcDriverInstallationTool.exe"));
    std::vector<std::string> beside(seen.begin() + 1, seen.end());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"McphCdcDriverInstallationTool.exe", "Notes.txt"}));
    EXPECT_EQ(Lines(ReadFile(record_)), std::vector<std::string>{Utf8(dist)}) << "not the installer's directory";
    EXPECT_TRUE(ReadFile(copies[0] + L"\\" + kPackage + L"\\mchpcdc.inf") ==
                ReadFile(dist + L"\\" + kPackage + L"\\mchpcdc.inf"));
    // The file was there, beside the tool of the distribution folder.
    EXPECT_TRUE(Exists(planted));
    EXPECT_FALSE(Exists(planted + L".loaded"));
    DeleteFileW(listing.c_str());
    DeleteFileW((listing + L".go").c_str());
}

// The plain build checks nothing and copies nothing: it starts the tool where
// it lies, and what is put beside it there is beside it as it runs.
TEST_F(Release, ThePlainBuildStartsTheToolWhereItLiesAndCopiesNothing) {
    dist = ReleaseDist(L"plain");
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Setup.exe", dist + L"\\Setup.exe"));
    std::wstring x64 = dist + L"\\" + kPackage + L"\\Driver Installation Tool\\x64";
    std::wstring listing = BinDir() + L"\\plain-listing.txt";
    DeleteFileW(listing.c_str());
    DeleteFileW((listing + L".go").c_str());
    SetEnvironmentVariableW(L"STANDIN_LISTING", listing.c_str());

    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    ASSERT_TRUE(WaitFor([&] { return !Lines(ReadFile(record_)).empty(); })) << "the tool never started";
    ASSERT_TRUE(WriteFile(x64 + L"\\added.txt", "added after the start"));
    ASSERT_TRUE(WriteFile(listing + L".go", "go"));
    ASSERT_TRUE(WaitFor([&] { return Exists(listing); })) << "the tool did not list its folder";
    EXPECT_EQ(WaitExit(p), 0);
    EXPECT_EQ(ToolStarts(), 1);
    std::vector<std::string> seen = Lines(ReadFile(listing));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], Utf8(x64 + L"\\McphCdcDriverInstallationTool.exe"));
    EXPECT_NE(std::find(seen.begin(), seen.end(), "added.txt"), seen.end());
    EXPECT_TRUE(ToolCopies().empty());
    DeleteFileW(listing.c_str());
    DeleteFileW((listing + L".go").c_str());
}

// Killed while it waits for a package file (held here) after the tool was
// copied, the installer leaves a copy; the next run removes it, and a copy
// whose tool cannot be deleted (held as a running program's file is) stays
// whole until a run finds it free.
TEST_F(Release, ACopyLeftByACrashOrARunningToolIsRemovedByTheNextRunThatCan) {
    dist = ReleaseDist(L"crash");
    const std::wstring tool = std::wstring(L"\\") + kPackage +
                              L"\\Driver Installation Tool\\x64\\McphCdcDriverInstallationTool.exe";
    std::string shipped = ReadFile(dist + tool);
    HANDLE inf = CreateFileW((dist + L"\\" + kPackage + L"\\mchpcdc.inf").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(Launch(dist));
    ASSERT_NO_FATAL_FAILURE(StartRun(m));
    Click(m.ok);
    ASSERT_TRUE(WaitFor([&] {
        std::vector<std::wstring> c = ToolCopies();
        return c.size() == 1 && ReadFile(c[0] + tool) == shipped;
    })) << "no copy of the tool was made";
    TerminateProcess(p.pi.hProcess, 9);
    EXPECT_TRUE(WaitAllEnded(p));
    CloseHandle(inf);
    std::vector<std::wstring> left = ToolCopies();
    ASSERT_EQ(left.size(), 1u) << "the kill came too late: the run had ended";
    EXPECT_EQ(ToolStarts(), 0);

    // A whole run of the installer, of its own process, to its end and its tool's.
    auto run = [&] {
        Process q;
        MainWindow v;
        Message a;
        ASSERT_NO_FATAL_FAILURE(Launch(q, v, dist));
        ASSERT_NO_FATAL_FAILURE(StartRun(q, v, a));
        Click(a.ok);
        EXPECT_EQ(WaitExit(q), 0);
        EXPECT_TRUE(WaitAllEnded(q));
    };
    auto starts = [&] { return Lines(ReadFile(record_)).size(); };

    // The next run removes it and leaves its own copy, its tool having run.
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(starts(), 1u);
    std::vector<std::wstring> second = ToolCopies();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], left[0]) << "the copy the crash left is still there";

    // Its tool held as a running one is (no deletion): the copy stays whole.
    HANDLE running = CreateFileW((second[0] + tool).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(ToolCopies().size(), 2u);
    EXPECT_TRUE(ReadFile(second[0] + tool) == shipped);
    EXPECT_TRUE(Exists(second[0] + L"\\" + kPackage + L"\\mchpcdc.inf")) << "a driver file of a running tool went";
    CloseHandle(running);

    // Free again: the next run removes both.
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(starts(), 3u);
    EXPECT_EQ(ToolCopies().size(), 1u);
}

}  // namespace
}  // namespace e2e
