// What the report says for every outcome of an exchange of folders that did
// not end with the new folder at C:\Torvex: where each folder lies, whether
// anything was changed, and never a folder called a file.
#include <gtest/gtest.h>

#include <string>

#include "Exchange.h"
#include "Report.h"

using namespace setup;

namespace {

bool Has(const String& text, const wchar_t* part) { return std::wstring(text.c_str()).find(part) != std::wstring::npos; }

const wchar_t kMade[] = L"C:\\Torvex.tvx1A2B.tmp";
const wchar_t kAside[] = L"C:\\Torvex (vorher 2027-01-03 00.40)";

TEST(PlacingReport, SaysWhatLiesWhereForEveryOutcome) {
    struct Row {
        const char* name;
        bool held, newHeld, taken;
        DWORD error;
        const wchar_t* aside;  // where the old folder lies, if it was moved
        FilesState files;      // as the run leaves it
        Problem problem;
        const wchar_t* says[3];
        const wchar_t* never;
    };
    const Row rows[] = {
        {"the old folder held", true, false, false, ERROR_SHARING_VIOLATION, L"", FilesState::Unchanged,
         Problem::FolderHeld, {L"ließ sich aber nicht beiseitelegen", L"Es wurde nichts verändert:\nC:\\Torvex\n",
                               L"C:\\Torvex sind unverändert."}, L"neuen Dateien"},
        {"the new folder held, nothing moved", false, true, false, ERROR_ACCESS_DENIED, L"", FilesState::Unchanged,
         Problem::NewFolderHeld, {L"C:\\Torvex ist unverändert:\nC:\\Torvex (die neuen Dateien: C:\\Torvex.tvx1A2B.tmp)",
                                  L"„Wiederholen“", L"sonst beim nächsten Start"}, L"kein C:\\Torvex"},
        {"the new folder held, the old one aside", false, true, false, ERROR_ACCESS_DENIED, kAside,
         FilesState::Unfinished, Problem::FolderNotPlaced,
         {L"Bis dahin gibt es kein C:\\Torvex:\nC:\\Torvex (die neuen Dateien: C:\\Torvex.tvx1A2B.tmp; das bisherige "
          L"Verzeichnis: C:\\Torvex (vorher 2027-01-03 00.40))",
          L"„Wiederholen“", L"sonst beim nächsten Start"},
         L"nichts verändert"},
        {"a refusal of another kind, the old one aside", false, false, false, ERROR_DISK_FULL, kAside,
         FilesState::Unfinished, Problem::FolderNotPlaced,
         {L"das bisherige Verzeichnis: C:\\Torvex (vorher 2027-01-03 00.40)", L"Bis dahin gibt es kein C:\\Torvex", L""},
         L"nichts verändert"},
        {"someone made a new C:\\Torvex meanwhile", false, false, true, ERROR_ALREADY_EXISTS, kAside,
         FilesState::Unfinished, Problem::FolderTaken,
         {L"aber noch nicht unter C:\\Torvex", L"die neuen Dateien: C:\\Torvex.tvx1A2B.tmp",
          L"das bisherige Verzeichnis: C:\\Torvex (vorher 2027-01-03 00.40)"},
         L"nichts verändert"},
        {"a refusal of another kind, nothing moved", false, false, false, ERROR_DISK_FULL, L"", FilesState::Unchanged,
         Problem::NotPrepared, {L"nicht vorbereitet werden:\nC:\\Torvex\n", L"genug Platz frei", L"C:\\Torvex sind unverändert."},
         L"neuen Dateien"},
        {"C:\\Torvex moved or a link", false, false, false, ERROR_BAD_PATHNAME, L"", FilesState::Unfinished,
         Problem::FolderMoved, {L"verschoben oder durch einen Verweis ersetzt", L"", L""}, L"neuen Dateien"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Placing p;
        p.error = r.error;
        p.held = r.held;
        p.newHeld = r.newHeld;
        p.taken = r.taken;
        p.made = kMade;
        Failures failures;
        AddPlacingFailure(p, r.aside, failures);
        ASSERT_EQ(failures.Count(), 1u);
        EXPECT_EQ(static_cast<int>(failures[0].problem), static_cast<int>(r.problem));
        String text = FailureReport(failures, r.files);
        for (const wchar_t* part : r.says) EXPECT_TRUE(Has(text, part)) << part << "\n" << text.c_str();
        EXPECT_FALSE(Has(text, r.never)) << text.c_str();
        // A folder is never called a file, nor said to be installed.
        EXPECT_FALSE(Has(text, L"Datei konnte nicht ersetzt werden")) << text.c_str();
        EXPECT_FALSE(Has(text, L"vollständig installiert")) << text.c_str();
    }
}

}  // namespace
