// The failure report: each failure with what happened, what to do and the
// system's reason; then the state of the installed files.
#include <gtest/gtest.h>

#include <string>

#include "Install.h"
#include "Paths.h"
#include "Report.h"
#include "winlib/System.h"

using namespace setup;

namespace {

bool Has(const String& text, const wchar_t* part) { return std::wstring(text.c_str()).find(part) != std::wstring::npos; }

struct ProblemCase {
    Problem problem;
    const wchar_t* says;  // what happened, or what to do
};

TEST(Report, EachFailureSaysWhatHappenedWhatToDoAndTheSystemsReason) {
    const ProblemCase cases[] = {
        {Problem::FolderNotCreated, L"Verzeichnis konnte nicht angelegt werden"},
        {Problem::FolderRefused, L"Lassen Sie einen Administrator den Verweis C:\\Torvex entfernen"},
        {Problem::FolderNotChecked, L"ließ sich nicht feststellen"},
        {Problem::FolderHeld, L"Programm es oder eine Datei darin geöffnet hält. Es wurde nichts verändert"},
        {Problem::FolderTaken, L"hat jemand anderes dort ein neues Verzeichnis angelegt"},
        {Problem::DriveNotConnected, L"über seinen Netzwerkpfad (\\\\Server\\Freigabe\\...)"},
        {Problem::FolderMoved, L"durch einen Verweis ersetzt"},
        {Problem::NoTemporaryName, L"kein vorläufiger Dateiname"},
        {Problem::NotOurs, L"nicht von einer Installation stammt; sie wurde nicht befolgt"},
        {Problem::JournalNotRead, L"ließ sich nicht lesen"},
        {Problem::SourceMissing, L"fehlt"},
        {Problem::CopyFailed, L"nicht vollständig kopiert"},
        {Problem::WriteProtected, L"Schreibschutz"},
        {Problem::FolderInTheWay, L"steht ein Verzeichnis"},
        {Problem::InUse, L"Schließen Sie dieses Programm"},
        {Problem::ReplaceFailed, L"nicht ersetzt"},
        {Problem::NotPutBack, L"nicht zurückgelegt"},
        {Problem::NewNotRemoved, L"nicht wieder entfernt"},
        {Problem::NotDeleted, L"nicht gelöscht"},
        {Problem::NotPrepared, L"nicht vorbereitet"},
        {Problem::AnotherRun, L"andere Installation"},
        {Problem::LockFailed, L"Es ließ sich nicht feststellen, ob eine andere Installation"},
        {Problem::ToolNotStarted, L"Treiberinstallation konnte nicht gestartet werden"},
        {Problem::NotShipped, L"nicht die, die mit diesem Installationsprogramm ausgeliefert wurde"},
        {Problem::ShippedMissing, L"fehlt im aktuellen Verzeichnis; es wurde keine Datei installiert"},
        {Problem::PackageChanged, L"Treiberpakets ist beschädigt"},
        {Problem::PackageMissing, L"Treiberpakets fehlt"},
        {Problem::PackageNotRead, L"Treiberpakets konnte nicht gelesen werden"},
        {Problem::PackageExtra, L"nicht zum Treiberpaket gehört"},
        {Problem::Needs64Bit, L"braucht ein 64-Bit-Windows"},
    };
    for (const ProblemCase& c : cases) {
        Failures failures;
        failures.Add(c.problem, L"C:\\some\\path.dat", ERROR_SHARING_VIOLATION);
        String text = FailureReport(failures, FilesState::Unchanged);
        SCOPED_TRACE(static_cast<int>(c.problem));
        EXPECT_TRUE(Has(text, c.says)) << text.c_str();
        EXPECT_TRUE(Has(text, L":\nC:\\some\\path.dat\n")) << text.c_str();
        EXPECT_TRUE(Has(text, (String(L"Meldung des Systems: ") + winlib::SystemErrorText(ERROR_SHARING_VIOLATION)).c_str()))
            << text.c_str();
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
