// What the installer trusts in C:\Torvex, decided directly: the rights the
// folder is made with, whether a folder that is there is taken, secured or
// refused, the names a journal may hold, and the bound of the search for a
// free temporary name. (Wine neither stores nor enforces the access lists of
// files: these decisions are tested here, on descriptors made from SDDL.)
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "FolderTrust.h"
#include "Journal.h"

using namespace setup;

namespace {

std::string Sid(PSID sid) {
    char* s = nullptr;
    if (!ConvertSidToStringSidA(sid, &s)) return "?";
    std::string out = s;
    LocalFree(s);
    return out;
}

struct Ace {
    std::string sid;
    DWORD mask;
    BYTE flags;  // inheritance
    bool operator==(const Ace& o) const { return sid == o.sid && mask == o.mask && flags == o.flags; }
};
void PrintTo(const Ace& a, std::ostream* os) {
    *os << a.sid << " mask " << std::hex << a.mask << " flags " << int(a.flags) << std::dec;
}

constexpr DWORD kFull = FILE_ALL_ACCESS;  // 0x1f01ff
constexpr DWORD kReadExecute = 0x1200a9;
constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The descriptors the folder and a settings file are given: the owner,
// protection from what lies above, and each entry. Nobody but SYSTEM and the
// administrators may add, delete, or change rights or owner; Users may read
// and write a settings file's contents (read, write data, append, write
// extended attributes and attributes: 0x12019f), nothing more.
TEST(FolderSecurity, AdministratorsOwnAndChangeEveryoneElseReadsAndExecutes) {
    struct Row {
        const char* name;
        const wchar_t* sddl;
        BYTE flags;
        DWORD users;
    };
    for (const Row& row : {Row{"folder", kFolderSecurity, kInherited, kReadExecute},
                           Row{"settings file", kSettingsSecurity, 0, 0x12019f}}) {
        SCOPED_TRACE(row.name);
        PSECURITY_DESCRIPTOR sd = MakeDescriptor(row.sddl);
        ASSERT_TRUE(sd) << "the system does not take the descriptor: " << GetLastError();
        PSID owner = nullptr;
        BOOL defaulted = FALSE, present = FALSE;
        ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
        EXPECT_EQ(Sid(owner), "S-1-5-32-544");
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits from C:\\";
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl);
        std::vector<Ace> aces;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            GetAce(dacl, i, reinterpret_cast<void**>(&ace));
            ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            aces.push_back({Sid(&ace->SidStart), ace->Mask, ace->Header.AceFlags});
        }
        EXPECT_EQ(aces, (std::vector<Ace>{{"S-1-5-18", kFull, row.flags},
                                          {"S-1-5-32-544", kFull, row.flags},
                                          {"S-1-5-32-545", row.users, row.flags},
                                          {"S-1-15-2-1", kReadExecute, row.flags},
                                          {"S-1-15-2-2", kReadExecute, row.flags}}));
        EXPECT_FALSE(row.users & (DELETE | WRITE_DAC | WRITE_OWNER))
            << "Users may delete, rename or change the rights";
        bool trusted = false, others = true;
        JudgeDescriptor(sd, nullptr, trusted, others);
        EXPECT_TRUE(trusted);
        EXPECT_EQ(others, row.users != kReadExecute) << "the installer's own folder would be replaced again";
        LocalFree(sd);
    }
}

// --- A folder that is there already ----------------------------------------

constexpr wchar_t kSelf[] = L"S-1-5-21-1-2-3-1001";   // the account the installer runs as
#define OTHER L"S-1-5-21-1-2-3-1002"                  // a standard user
#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define OURS L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

struct FolderCase {
    const char* name;
    const wchar_t* sddl;
    DWORD attributes;
    bool elsewhere;
    FolderVerdict verdict;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

const FolderCase kFolders[] = {
    {"MadeByTheInstaller", kFolderSecurity, kDir, false, FolderVerdict::Take},
    {"OwnedByTheInstallersAccount", L"O:S-1-5-21-1-2-3-1001" OURS, kDir, false, FolderVerdict::Take},
    {"OwnedBySystem", L"O:SY" OURS, kDir, false, FolderVerdict::Take},
    {"OwnedByTrustedInstallerLikeProgramFiles",
     L"O:" TI L"D:PAI(A;;FA;;;" TI L")(A;OICIIO;GA;;;" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
     L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
     kDir, false, FolderVerdict::Take},
    {"AUserDeniedEverything", L"O:BAD:P(D;OICI;FA;;;" OTHER L")(A;OICI;FA;;;BA)", kDir, false, FolderVerdict::Take},
    // What Wine shows of a folder of Unix mode 0755.
    {"EveryoneMayReadUnderWine", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;0x1200a9;;;WD)",
     kDir, false, FolderVerdict::Take},
    // Made with the rights of C:\ (as an installer that passed none did).
    {"InheritedFromTheDriveRoot",
     L"O:BAD:AI(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;OICIID;0x1200a9;;;BU)"
     L"(A;OICIIOID;SDGXGWGR;;;AU)(A;ID;0x1301bf;;;AU)",
     kDir, false, FolderVerdict::Replace},
    {"ChildrenChangeableByUsers", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;0x1301bf;;;AU)", kDir, false,
     FolderVerdict::Replace},
    {"MadeByAStandardUser", L"O:" OTHER OURS, kDir, false, FolderVerdict::Replace},
    {"NoAccessListAtAll", nullptr, kDir, false, FolderVerdict::Replace},  // (Wine's SDDL makes an empty one)
    // What Wine shows of a folder of Unix mode 0777.
    {"EveryoneMayWriteUnderWine", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;0x1301ff;;;WD)", kDir, false, FolderVerdict::Replace},
    {"AUserMayAddFiles", L"O:BA" OURS L"(A;;0x2;;;" OTHER L")", kDir, false, FolderVerdict::Replace},
    {"AUserMayAddFolders", L"O:BA" OURS L"(A;;0x4;;;" OTHER L")", kDir, false, FolderVerdict::Replace},
    {"AUserMayDeleteChildren", L"O:BA" OURS L"(A;;0x40;;;" OTHER L")", kDir, false, FolderVerdict::Replace},
    {"AUserMayChangeRights", L"O:BA" OURS L"(A;;WD;;;" OTHER L")", kDir, false, FolderVerdict::Replace},
    {"AUserMayTakeOwnership", L"O:BA" OURS L"(A;;WO;;;" OTHER L")", kDir, false, FolderVerdict::Replace},
    {"UsersMayWriteGenerically", L"O:BA" OURS L"(A;OICI;GW;;;BU)", kDir, false, FolderVerdict::Replace},
    // A link is refused whoever made it and whatever it allows.
    {"Link", kFolderSecurity, kLink, false, FolderVerdict::Link},
    {"LinkThatAnyoneMayChange", L"O:" OTHER L"D:(A;OICI;FA;;;WD)", kLink, true, FolderVerdict::Link},
    {"LeadsElsewhere", kFolderSecurity, kDir, true, FolderVerdict::Elsewhere},
    {"AFileOfThatName", kFolderSecurity, FILE_ATTRIBUTE_ARCHIVE, false, FolderVerdict::NotFolder},
};

class ExistingFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ExistingFolder, IsTakenReplacedOrRefused) {
    const FolderCase& c = GetParam();
    PSECURITY_DESCRIPTOR sd = MakeDescriptor(c.sddl ? c.sddl : L"O:BA");
    ASSERT_TRUE(sd) << "SDDL not taken: " << GetLastError();
    SECURITY_DESCRIPTOR none;  // owned by the administrators, without an access list
    if (!c.sddl) {
        PSID owner = nullptr;
        BOOL defaulted;
        GetSecurityDescriptorOwner(sd, &owner, &defaulted);
        InitializeSecurityDescriptor(&none, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorOwner(&none, owner, FALSE);
        SetSecurityDescriptorDacl(&none, TRUE, nullptr, FALSE);
    }
    PSID self = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(kSelf, &self));
    FolderFacts facts;
    facts.attributes = c.attributes;
    facts.elsewhere = c.elsewhere;
    JudgeDescriptor(c.sddl ? sd : &none, self, facts.ownerTrusted, facts.othersMayChange);
    EXPECT_EQ(static_cast<int>(Judge(facts)), static_cast<int>(c.verdict));
    LocalFree(self);
    LocalFree(sd);
}

INSTANTIATE_TEST_SUITE_P(Trust, ExistingFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// --- The names a journal may hold -------------------------------------------

TEST(JournalNames, OnlyTheSetsNamesAndTemporaryNamesAsWindowsComparesThem) {
    struct Row {
        std::wstring name;
        bool allowed;
    };
    const Row rows[] = {
        {L"Torvex.exe", true},
        {L"TORVEX.EXE", true},
        {L"mcp2221dll-um_x86.dll", true},
        {L"Torvex_Settings.dat", true},
        {L"Kudor_Settings.dat", true},
        {L"tvx0000.tmp", true},
        {L"TVXABCD.TMP", true},
        {L"tvxffff.tmp", true},
        // Names Windows would take for one of ours, or for something else entirely.
        {L"Torvex.exe.", false},
        {L"Torvex.exe ", false},
        {L"Torvex.exe...", false},
        {L"tvx0000.tmp.", false},
        {L"Torvex.exe::$DATA", false},
        {L"Torvex.exe:hidden", false},
        {L"TORVEX~1.EXE", false},
        {L"CON", false},
        {L"NUL", false},
        {L"nul.tmp", false},
        {L"COM1", false},
        {L"...", false},
        {L"..", false},
        {L".", false},
        {L"x:", false},
        {L"C:Torvex.exe", false},
        {L"..\\Torvex.exe", false},
        {L"sub\\Torvex.exe", false},
        {L"tvx000G.tmp", false},
        {L"tvx00000.tmp", false},
        {L"tvx000.tmp", false},
        {L"TorvexSetup.journal", false},
        {L"", false},
        {std::wstring(300, L'a'), false},
        {L"Torvex.exe" + std::wstring(250, L' '), false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsJournalName(r.name.c_str()), r.allowed) << "\"" << std::string(r.name.begin(), r.name.end()) << "\"";
}

// A journal whose record names anything else ends with the last good record.
TEST(JournalNames, ARecordNamingAnotherFileEndsWhatIsRead) {
    String text = HeaderRecord() + FileRecord(0, {L"Torvex.exe", L"tvx0001.tmp", L"tvx0002.tmp"}) +
                  FileRecord(1, {L"CON", L"tvx0003.tmp", L""}) + CommitRecord();
    Journal j = ParseJournal(text.c_str(), text.Length());
    EXPECT_EQ(j.count, 1u);
    EXPECT_FALSE(j.committed);
    String foreign = HeaderRecord() + ForeignRecord(L"..\\elsewhere.txt");
    EXPECT_EQ(ParseJournal(foreign.c_str(), foreign.Length()).foreignCount, 0u);
}

// --- The search for a free temporary name ----------------------------------

TEST(TemporaryNames, TheSearchEndsAfterOnePassOverAllOfThem) {
    static TakenNames taken;  // 8 KB
    taken = TakenNames();
    for (unsigned n = 0; n < kTemporaryNames; ++n)
        if (n != 0x1234) taken.Mark(TemporaryName(n));
    unsigned next = 0x5000;
    String name;
    ASSERT_TRUE(taken.Pick(next, name));
    EXPECT_EQ(std::wstring(name.c_str()), L"tvx1234.tmp");
    EXPECT_FALSE(taken.Pick(next, name)) << "found a name where none is free";

    // Names in any letter case are taken; other names are not.
    TakenNames some;
    some.Mark(L"TVX00FF.TMP");
    some.Mark(L"tvx0100.tmp.");
    EXPECT_TRUE(some.Taken(0xFF));
    EXPECT_FALSE(some.Taken(0x100));
}

}  // namespace
