// A folder that others could change is replaced by a new one: the names the
// two folders are given, what an exchange journal may say, and what the next
// run does with a new folder that an exchange which did not end left.
#include <gtest/gtest.h>

#include <string>

#include "Journal.h"
#include "Paths.h"
#include "Recovery.h"

using namespace setup;

namespace {

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi) {
    SYSTEMTIME t{};
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi;
    return t;
}

TEST(AsideName, TellsWhenAndIsUniqueWithinTheMinute) {
    EXPECT_STREQ(AsideFolderName(At(2026, 12, 16, 9, 5), 1).c_str(), L"Torvex (vorher 2026-12-16 09.05)");
    EXPECT_STREQ(AsideFolderName(At(2026, 1, 2, 23, 59), 2).c_str(), L"Torvex (vorher 2026-01-02 23.59, 2)");
    EXPECT_STREQ(AsideFolderName(At(2026, 1, 2, 23, 59), 99).c_str(), L"Torvex (vorher 2026-01-02 23.59, 99)");
    for (unsigned n : {1u, 2u, 9u, 10u, 99u}) EXPECT_TRUE(IsAsideFolderName(AsideFolderName(At(2027, 3, 4, 5, 6), n)));
}

// An exchange journal may name only such a folder, beside the target: no
// path, no other folder, no name Windows would read as another.
TEST(AsideName, NoOtherNameIsTaken) {
    for (const wchar_t* name : {L"", L"Torvex", L"Torvex (vorher 2026-12-16 09.05", L"Torvex (vorher 2026-12-16 09.05) ",
                                L"Torvex (vorher 2026-12-16 09.05).", L"torvex (vorher 2026-12-16 09.05)",
                                L"Torvex (vorher 2026-12-16 9.05)", L"Torvex (vorher 2026-12-16 09.05, 1)",
                                L"Torvex (vorher 2026-12-16 09.05, 0)", L"Torvex (vorher 2026-12-16 09.05, 100)",
                                L"Torvex (vorher 2026-12-16 09.05)\\..\\Windows", L"..\\Torvex (vorher 2026-12-16 09.05)",
                                L"Torvex (vorher 2026-12-16 09.05):x", L"Windows"})
        EXPECT_FALSE(IsAsideFolderName(name)) << testing::PrintToString(std::wstring(name));
}

TEST(NewFolderName, OnlyTheInstallersOwnFolderNames) {
    unsigned n = 0;
    EXPECT_STREQ(NewFolderName(0x1A2B).c_str(), L"Torvex.tvx1A2B.tmp");
    EXPECT_TRUE(ParseNewFolderName(L"Torvex.tvx1A2B.tmp", n));
    EXPECT_EQ(n, 0x1A2Bu);
    EXPECT_TRUE(ParseNewFolderName(L"TORVEX.TVX1a2b.TMP", n)) << "names compare as Windows compares them";
    for (const wchar_t* name : {L"Torvex", L"Torvex.tvx1A2B.tmp.", L"Torvex.tvx1A2.tmp", L"Torvex.tvxG000.tmp",
                                L"TorvexXtvx1A2B.tmp", L"Torvex (vorher 2026-12-16 09.05)"})
        EXPECT_FALSE(ParseNewFolderName(name, n)) << testing::PrintToString(std::wstring(name));
}

Journal Parse(const String& text, const JournalKind& kind = kExchangeJournal) {
    return ParseJournal(text.c_str(), text.Length(), kind);
}

// What an exchange journal says: whether the new folder is whole, and where
// the old one went (the last record counts). A record of another kind, a
// name that is not an aside name, or a set journal's header ends what is read.
TEST(ExchangeJournal, SaysWhetherTheNewFolderIsWholeAndWhereTheOldWent) {
    const String head = HeaderRecord(kExchangeJournal);
    const String first = AsideRecord(L"Torvex (vorher 2026-12-16 09.05)");
    const String second = AsideRecord(L"Torvex (vorher 2026-12-16 09.05, 2)");
    setup::JournalEntry e;
    e.installed = L"Torvex.exe";
    e.staged = L"tvx0001.tmp";
    struct Row {
        const char* name;
        String text;
        bool header, committed;
        const wchar_t* aside;
    } rows[] = {
        {"just made", head, true, false, L""},
        {"whole", head + CommitRecord(), true, true, L""},
        {"whole, moving aside", head + CommitRecord() + first + second, true, true,
         L"Torvex (vorher 2026-12-16 09.05, 2)"},
        {"another folder named", head + CommitRecord() + AsideRecord(L"..\\Windows"), true, true, L""},
        {"a set's record", head + FileRecord(0, e) + CommitRecord(), true, false, L""},
        {"a set journal", HeaderRecord() + CommitRecord(), false, false, L""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Journal j = Parse(r.text);
        EXPECT_EQ(j.header, r.header);
        EXPECT_EQ(j.committed, r.committed);
        EXPECT_STREQ(j.aside.c_str(), r.aside);
    }
    // Nor does an exchange's record count in a set journal.
    EXPECT_FALSE(Parse(HeaderRecord() + first + CommitRecord(), kSetJournal).committed);
}

struct NewFolderCase {
    const char* name;
    bool committed;
    TargetSeen target;
    NewFolderAction action;
};

// A new folder that is not known to be whole never takes the target's
// place; one that is does, moving a folder there aside first; a link or a
// file in the target's place is never moved.
TEST(NewFolderLeft, IsRemovedOrPutInPlace) {
    const NewFolderCase cases[] = {
        {"made, not filled; the old folder in place", false, TargetSeen::Folder, NewFolderAction::Remove},
        {"not filled; nothing in place", false, TargetSeen::None, NewFolderAction::Remove},
        {"not filled; a link in place", false, TargetSeen::Other, NewFolderAction::Remove},
        {"whole; the old folder not yet moved", true, TargetSeen::Folder, NewFolderAction::MoveAsideAndPlace},
        {"whole; the old folder moved aside", true, TargetSeen::None, NewFolderAction::Place},
        {"whole; a link made in place meanwhile", true, TargetSeen::Other, NewFolderAction::Leave},
    };
    for (const NewFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(DecideNewFolder(c.committed, c.target)), static_cast<int>(c.action));
    }
}

}  // namespace
