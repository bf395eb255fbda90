// The failure report: each failure with what happened, what to do and the
// system's reason; then the state of the installed files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Install.h"
#include "Paths.h"
#include "Report.h"
#include "winlib/System.h"

using namespace setup;

namespace {

bool Has(const String& text, const wchar_t* part) { return std::wstring(text.c_str()).find(part) != std::wstring::npos; }

// A report of one failure, cut into its parts: what happened (before the
// path), what to do (after it) and the system's reason.
struct Parts {
    std::wstring happened, todo, reason;
};

const wchar_t kPath[] = L"C:\\some\\path.dat";

bool Cut(Problem problem, Parts& parts) {
    Failures failures;
    failures.Add(problem, kPath, ERROR_SHARING_VIOLATION);
    std::wstring text = FailureReport(failures, FilesState::Unchanged).c_str();
    const std::wstring head = L"Die Installation ist nicht vollständig gelungen.\n\n";
    const std::wstring path = std::wstring(L":\n") + kPath + L"\n", system = L"\nMeldung des Systems: ";
    size_t at = text.find(path), reason = text.find(system);
    if (text.rfind(head, 0) != 0 || at == std::wstring::npos || reason == std::wstring::npos || reason < at)
        return false;
    parts.happened = text.substr(head.size(), at - head.size());
    parts.todo = text.substr(at + path.size(), reason - at - path.size());
    size_t end = text.find(L"\n\n", reason);
    parts.reason = text.substr(reason + system.size(), end == std::wstring::npos ? end : end - reason - system.size());
    return true;
}

// The problems whose one cure is a fresh copy of the distribution, and
// those of a whole new folder that waits for its rename beside C:\Torvex:
// they alone share their advice, each group its own.
bool CuredByAFreshCopy(Problem p) {
    return p == Problem::NotShipped || p == Problem::ShippedMissing || p == Problem::PackageChanged ||
           p == Problem::PackageMissing || p == Problem::PackageNotRead;
}
bool NewFolderWaits(Problem p) { return p == Problem::FolderNotPlaced || p == Problem::NewFolderHeld; }

// Every problem, from the first of the enumeration to the last, has a text
// of its own for what happened and one for what to do, with the path
// between them and the system's reason after; no two say the same happened,
// and no two give the same advice but those cured by a fresh copy, and
// those of a new folder that waits.
TEST(Report, EveryProblemHasItsOwnTextsWithThePathAndTheSystemsReason) {
    const std::wstring reason = winlib::SystemErrorText(ERROR_SHARING_VIOLATION).c_str();
    std::vector<std::pair<Problem, Parts>> seen;
    for (int i = static_cast<int>(Problem::FolderNotCreated); i <= static_cast<int>(Problem::NewFolderHeld); ++i) {
        Problem problem = static_cast<Problem>(i);
        SCOPED_TRACE(i);
        Parts parts;
        ASSERT_TRUE(Cut(problem, parts)) << "the report is not laid out as what happened, the path, what to do";
        EXPECT_FALSE(parts.happened.empty()) << "no text for what happened";
        EXPECT_EQ(parts.happened.find(L'\n'), std::wstring::npos);
        EXPECT_FALSE(parts.todo.empty()) << "no advice";
        EXPECT_EQ(parts.reason, reason);
        for (const auto& [other, earlier] : seen) {
            EXPECT_NE(parts.happened, earlier.happened) << "says what problem " << static_cast<int>(other) << " says";
            if (!(CuredByAFreshCopy(problem) && CuredByAFreshCopy(other)) &&
                !(NewFolderWaits(problem) && NewFolderWaits(other))) {
                EXPECT_NE(parts.todo, earlier.todo) << "advises what problem " << static_cast<int>(other) << " does";
            }
        }
        seen.push_back({problem, parts});
    }
}

// What a problem's text promises of what was left alone, and the one step
// it asks for where there is one: the phrases a person acts on.
TEST(Report, EachProblemSaysWhatWasLeftAloneAndTheStepItAsksFor) {
    struct Says {
        Problem problem;
        const wchar_t* happened;  // "" where the row is about the advice alone
        const wchar_t* todo;      // ""  where it is about what happened alone
    };
    const Says rows[] = {
        {Problem::FolderRefused, L"hat dort nichts gelesen, geschrieben oder gelöscht",
         L"Lassen Sie einen Administrator den Verweis C:\\Torvex entfernen"},
        {Problem::FolderNotChecked, L"es wurde nichts installiert", L""},
        {Problem::FolderHeld, L"Es wurde nichts verändert", L"Schließen Sie Programme und Fenster"},
        {Problem::FolderTaken, L"aber noch nicht unter C:\\Torvex", L""},
        {Problem::DriveNotConnected, L"es wurde nichts installiert", L"über seinen Netzwerkpfad (\\\\Server\\Freigabe\\...)"},
        {Problem::FolderMoved, L"an anderem Ort wurde nichts verändert", L""},
        {Problem::NoTemporaryName, L"es wurde nichts verändert", L"die Dateien tvx….tmp in C:\\Torvex entfernen"},
        {Problem::SourceMissing, L"wurde nicht installiert", L"Legen Sie die Datei"},
        {Problem::WriteProtected, L"wurde nicht ersetzt", L"Heben Sie den Schreibschutz"},
        {Problem::FolderInTheWay, L"", L"Verschieben oder löschen Sie dieses Verzeichnis"},
        {Problem::InUse, L"konnte nicht ersetzt werden", L"Schließen Sie dieses Programm"},
        {Problem::NotPutBack, L"sie liegt unter dem genannten vorläufigen Namen", L"dann wird sie zurückgelegt"},
        {Problem::NotOurs, L"sie wurde nicht befolgt", L""},
        {Problem::JournalNotRead, L"C:\\Torvex wurde deshalb nicht verändert", L""},
        {Problem::AnotherRun, L"", L"Warten Sie, bis sie beendet ist"},
        {Problem::LockFailed, L"deshalb wurde es nicht verändert", L""},
        {Problem::NotShipped, L"es wurde keine Datei installiert", L""},
        {Problem::ShippedMissing, L"es wurde keine Datei installiert", L""},
        {Problem::PackageChanged, L"die Treiberinstallation wurde nicht gestartet", L""},
        {Problem::PackageMissing, L"die Treiberinstallation wurde nicht gestartet", L""},
        {Problem::PackageNotRead, L"die Treiberinstallation wurde nicht gestartet", L""},
        {Problem::PackageExtra, L"die Treiberinstallation wurde nicht gestartet", L"Löschen Sie die Datei"},
        {Problem::Needs64Bit, L"wurde nicht gestartet", L"ein neuer Versuch auf diesem Computer hilft nicht"},
        {Problem::FolderNotPlaced, L"Bis dahin gibt es kein C:\\Torvex", L"sonst beim nächsten Start"},
        {Problem::NewFolderHeld, L"C:\\Torvex ist unverändert", L"sonst beim nächsten Start"},
    };
    for (const Says& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.problem));
        Parts parts;
        ASSERT_TRUE(Cut(r.problem, parts));
        EXPECT_NE(parts.happened.find(r.happened), std::wstring::npos) << parts.happened;
        EXPECT_NE(parts.todo.find(r.todo), std::wstring::npos) << parts.todo;
    }
}

// A file that is not the one shipped is put right by a fresh copy of the
// distribution, never by trying again as it is; a 32-bit Windows by no try.
TEST(Report, AReleasesRefusalAdvisesAFreshCopyAndA32BitWindowsNoRetry) {
    for (Problem p : {Problem::NotShipped, Problem::ShippedMissing, Problem::PackageChanged, Problem::PackageMissing,
                      Problem::PackageExtra}) {
        Failures failures;
        failures.Add(p, L"x", ERROR_INVALID_DATA);
        String text = FailureReport(failures, FilesState::Unchanged);
        SCOPED_TRACE(static_cast<int>(p));
        EXPECT_TRUE(Has(text, L"noch einmal vollständig vom Originaldatenträger oder aus dem Download") ||
                    Has(text, L"noch einmal vom Originaldatenträger oder aus dem Download"))
            << text.c_str();
        EXPECT_TRUE(Has(text, L"und wählen Sie dann „Wiederholen“.") || Has(text, L"dann wählen Sie „Wiederholen“."))
            << text.c_str();
    }
    Failures failures;
    failures.Add(Problem::Needs64Bit, L"tool.exe", ERROR_NOT_SUPPORTED);
    String text = FailureReport(failures, FilesState::Complete);
    EXPECT_TRUE(Has(text, L"Installieren Sie den Treiber auf einem Computer mit 64-Bit-Windows")) << text.c_str();
    EXPECT_FALSE(Has(text, L"Wählen Sie „Wiederholen“")) << text.c_str();
    EXPECT_FALSE(Has(text, L"wählen Sie dann „Wiederholen“")) << text.c_str();
    EXPECT_FALSE(Has(text, L"Ordner des Treibers vollständig")) << text.c_str();
}

TEST(Report, SaysWhetherTheInstalledFilesAreUnchangedOrComplete) {
    Failures tool;
    tool.Add(Problem::ToolNotStarted, L"tool.exe", ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Has(FailureReport(tool, FilesState::Complete), L"Die Dateien sind vollständig installiert."));
    EXPECT_TRUE(Has(FailureReport(tool, FilesState::Unchanged), L"in C:\\Torvex sind unverändert."));
    EXPECT_TRUE(Has(FailureReport(tool, FilesState::Unfinished), L"noch nicht wieder vollständig (siehe oben)"));

    Failures missing;
    missing.Add(Problem::SourceMissing, L"E:\\Kudor_Settings.dat", ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Has(FailureReport(missing, FilesState::Complete), L"Die übrigen Dateien sind vollständig installiert."));
}

// Each file a run or a recovery could not put back is named, with the name
// its old copy lies under where there is one; and only then does the report
// speak of a previous version.
TEST(Report, NamesEveryFileThatWasNotPutBackAndWhereItLies) {
    Leftovers left;
    left.items[left.count++] = {LeftoverKind::OldCopyNotPutBack, L"C:\\Torvex\\Torvex.exe",
                                L"C:\\Torvex\\tvx12AB.tmp", ERROR_ACCESS_DENIED};
    left.items[left.count++] = {LeftoverKind::OldCopyNotPutBack, L"C:\\Torvex\\Kudor_Settings.dat",
                                L"C:\\Torvex\\tvx12AF.tmp", ERROR_ACCESS_DENIED};
    left.items[left.count++] = {LeftoverKind::NewFileNotRemoved, L"C:\\Torvex\\Torvex_Settings.dat", L"",
                                ERROR_SHARING_VIOLATION};
    left.items[left.count++] = {LeftoverKind::NotDeleted, L"C:\\Torvex\\tvx12B0.tmp", L"", ERROR_SHARING_VIOLATION};
    Failures failures;
    AddLeftovers(left, failures);
    String text = FailureReport(failures, FilesState::Unfinished);
    const wchar_t* expected[] = {
        L"zurückgelegt werden; sie liegt unter dem genannten vorläufigen Namen:\nC:\\Torvex\\Torvex.exe "
        L"(vorherige Fassung: C:\\Torvex\\tvx12AB.tmp)\n",
        L":\nC:\\Torvex\\Kudor_Settings.dat (vorherige Fassung: C:\\Torvex\\tvx12AF.tmp)\n",
        L"nicht wieder entfernt werden:\nC:\\Torvex\\Torvex_Settings.dat\n",
        L"nicht gelöscht werden:\nC:\\Torvex\\tvx12B0.tmp\n",
        L"noch nicht wieder vollständig (siehe oben)",
    };
    for (const wchar_t* part : expected) EXPECT_TRUE(Has(text, part)) << text.c_str();
    Failures onlyNew;
    Leftovers newFile;
    newFile.items[newFile.count++] = left.items[2];
    AddLeftovers(newFile, onlyNew);
    EXPECT_FALSE(Has(FailureReport(onlyNew, FilesState::Unfinished), L"vorherige Fassung")) << "no previous version to speak of";
}

// What the report says of the installed files when some that do not belong
// are left, after an interrupted first installation was undone, and when
// there are more failures than it shows one by one.
TEST(Report, TellsTheTruthAboutWhatIsLeft) {
    struct Row {
        const char* name;
        LeftoverKind left;
        FilesState files;
        Recovered recovered;
        const wchar_t* says;
        const wchar_t* never;
    };
    const Row rows[] = {
        {"complete, a temporary file held", LeftoverKind::NotDeleted, FilesState::Complete, Recovered::Nothing,
         L"Die Dateien sind vollständig installiert. Übrig sind nur die oben genannten Dateien", L"noch nicht wieder"},
        {"complete, a foreign journal held", LeftoverKind::NotOurs, FilesState::Complete, Recovered::Completed,
         L"Die Dateien sind vollständig installiert. Übrig sind nur", L"noch nicht wieder"},
        {"unchanged, a foreign journal held", LeftoverKind::NotOurs, FilesState::Unchanged, Recovered::Nothing,
         L"unverändert. Übrig sind nur", L"noch nicht wieder"},
        {"first installation undone", LeftoverKind::NotDeleted, FilesState::Unchanged, Recovered::Removed,
         L"Vor ihr war nichts installiert: ihre Dateien sind wieder entfernt.", L"die vor ihr installiert waren"},
        {"a set not yet whole", LeftoverKind::OldCopyNotPutBack, FilesState::Unfinished, Recovered::Undone,
         L"noch nicht wieder vollständig", L"Übrig sind nur"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Leftovers left;
        left.items[left.count++] = {r.left, L"C:\\Torvex\\x", L"C:\\Torvex\\tvx0001.tmp", ERROR_SHARING_VIOLATION};
        Failures failures;
        AddLeftovers(left, failures);
        String text = FailureReport(failures, r.files, r.recovered);
        EXPECT_TRUE(Has(text, r.says)) << text.c_str();
        EXPECT_FALSE(Has(text, r.never)) << text.c_str();
    }

    Failures many;
    for (int i = 0; i < 45; ++i) many.Add(Problem::NotDeleted, L"C:\\Torvex\\tvx0000.tmp", ERROR_SHARING_VIOLATION);
    String text = FailureReport(many, FilesState::Unchanged);
    EXPECT_TRUE(Has(text, L"… und 5 weitere Meldungen")) << "the list is cut short without saying so";
}

}  // namespace


namespace {

// Started from a drive letter that this program cannot see (a network drive
// mapped only in the user's non-elevated session): one failure that says so
// and how to start it instead, decided from the start folder, never "put the
// files there"; nothing is installed or started.
TEST(Report, AStartFolderOnADriveThisProgramCannotSee) {
    wchar_t letter = 0;
    DWORD drives = GetLogicalDrives();
    for (wchar_t c = L'Y'; c >= L'M' && !letter; --c)
        if (!(drives & (1u << (c - L'A')))) letter = c;
    ASSERT_TRUE(letter) << "no free drive letter";
    String folder = String(&letter, 1) + L":\\Setup\\";
    InstallationRun run;
    Failures failures;
    run.Try(folder, folder + L"McphCdcDriverInstallationTool.exe", failures);
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_EQ(static_cast<int>(failures[0].problem), static_cast<int>(Problem::DriveNotConnected));
    EXPECT_STREQ(failures[0].path.c_str(), (String(&letter, 1) + L":\\").c_str());
    String text = FailureReport(failures, run.Files());
    EXPECT_TRUE(Has(text, L"für Programme, die als Administrator laufen, nicht verbunden")) << text.c_str();
    EXPECT_TRUE(Has(text, L"\\\\Server\\Freigabe\\")) << text.c_str();
    EXPECT_TRUE(Has(text, L"C:\\Torvex sind unverändert")) << text.c_str();
    EXPECT_FALSE(Has(text, L"Legen Sie die Datei")) << text.c_str();
    EXPECT_TRUE(run.FilesToDo() && run.ToolToDo());
}

// Which start folders lie on a drive letter that this program cannot see.
TEST(StartFolder, OnADriveThisProgramCannotSee) {
    EXPECT_TRUE(OnMissingDrive(L"N:\\Setup\\", DRIVE_NO_ROOT_DIR));
    EXPECT_TRUE(OnMissingDrive(L"n:\\", DRIVE_NO_ROOT_DIR));
    EXPECT_FALSE(OnMissingDrive(L"N:\\Setup\\", DRIVE_REMOTE)) << "a network drive this program sees";
    EXPECT_FALSE(OnMissingDrive(L"C:\\\\", DRIVE_FIXED));
    EXPECT_FALSE(OnMissingDrive(L"\\\\Server\\Freigabe\\Setup\\", DRIVE_NO_ROOT_DIR)) << "a network path has no letter";
    EXPECT_STREQ(DriveRoot(L"E:\\Setup\\").c_str(), L"E:\\");
    EXPECT_TRUE(DriveRoot(L"\\\\?\\E:\\Setup\\").IsEmpty());
}

}  // namespace
