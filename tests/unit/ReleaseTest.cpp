// The release data a release build carries, and the comparison of what was
// read with it (src/Release.h); the decision on a Windows that cannot run
// the x64 driver tool.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Release.h"

using namespace setup;

namespace {

const char kA[] = "05378ce4ed31558b2ed9837f7e5ce7dd7b04df2c276b6868ffb5d6bfdb2080a4";
const char kB[] = "ece403bd7b80e4eeb5ea25d5f6848dd2631e905c31e03036c3f0de538b6fdf3b";

std::string Line(const char* hash, const char* size, const char* name) {
    return std::string(hash) + " " + size + " " + name + "\n";
}

bool Parse(Release& r, const std::string& text) { return r.Parse(text.data(), text.size()); }

TEST(Release, ReadsEachFileWithItsSizeDigestAndName) {
    Release r;
    std::string text = Line(kA, "1052672", "Torvex.exe") +
                       Line(kB, "0", "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64\\Tool.exe") +
                       std::string(kA) + " 18446744073709551615 Stra\xc3\x9f" "e \xf0\x9f\x98\x80.dat\r\n";
    ASSERT_TRUE(Parse(r, text));
    ASSERT_TRUE(r.IsRelease());
    ASSERT_EQ(r.Count(), 3u);
    EXPECT_STREQ(r[0].name.c_str(), L"Torvex.exe");
    EXPECT_EQ(r[0].size, 1052672u);
    EXPECT_EQ(r[0].digest[0], 0x05);
    EXPECT_EQ(r[0].digest[31], 0xa4);
    EXPECT_EQ(r[1].size, 0u);
    EXPECT_EQ(r[1].digest[1], 0xe4);
    EXPECT_STREQ(r[2].name.c_str(), L"Straße \U0001F600.dat");  // CR LF, a name outside the basic plane
    EXPECT_EQ(r[2].size, 18446744073709551615ull);
    // The last line may lack its line break.
    Release last;
    ASSERT_TRUE(Parse(last, Line(kA, "5", "a") + std::string(kB) + " 7 b"));
    ASSERT_EQ(last.Count(), 2u);
    EXPECT_STREQ(last[1].name.c_str(), L"b");
    EXPECT_EQ(last[1].size, 7u);
}

TEST(Release, RefusesAnyOtherTextWhole) {
    const std::string good = Line(kA, "5", "Torvex.exe");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"an empty line", good + "\n"},
        {"a digest too short", Line(std::string(kA).substr(1).c_str(), "5", "a")},
        {"a digest in capitals", Line("05378CE4ED31558B2ED9837F7E5CE7DD7B04DF2C276B6868FFB5D6BFDB2080A4", "5", "a")},
        {"no size", std::string(kA) + "  a\n"},
        {"a size with a letter", Line(kA, "5x", "a")},
        {"a size too large", Line(kA, "18446744073709551616", "a")},
        {"no name", std::string(kA) + " 5 \n"},
        {"two spaces", std::string(kA) + "  5 a\n"},
        {"a forward slash", Line(kA, "5", "MCP2221/x64/Tool.exe")},
        {"a leading backslash", Line(kA, "5", "\\Torvex.exe")},
        {"a drive", Line(kA, "5", "C:\\Torvex.exe")},
        {"a part that leads out", Line(kA, "5", "MCP2221\\..\\..\\Windows\\x.dll")},
        {"a part that is the folder itself", Line(kA, "5", "MCP2221\\.\\x.dll")},
        {"an empty part", Line(kA, "5", "MCP2221\\\\x.dll")},
        {"a name twice, in other letters", good + Line(kB, "6", "TORVEX.EXE")},
        {"a good line, then a bad one", good + "garbage\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release r;
        EXPECT_FALSE(Parse(r, c.text));
        EXPECT_FALSE(r.IsRelease());
        EXPECT_EQ(r.Count(), 0u);
    }
    // Refused data after good data leaves nothing of the good.
    Release r;
    ASSERT_TRUE(Parse(r, good));
    EXPECT_FALSE(Parse(r, "x"));
    EXPECT_EQ(r.Find(L"Torvex.exe"), nullptr);
}

TEST(Release, FindsFilesAndTheFoldersThatHoldThem) {
    Release r;
    ASSERT_TRUE(Parse(r, Line(kA, "1", "Torvex.exe") + Line(kB, "2", "Pkg\\Tool\\x64\\Tool.exe") +
                             Line(kB, "3", "Pkg\\Tool\\x64\\Sub\\data.bin")));
    ASSERT_NE(r.Find(L"torvex.EXE"), nullptr);  // Windows' names, letter case aside
    EXPECT_EQ(r.Find(L"torvex.EXE")->size, 1u);
    EXPECT_EQ(r.Find(L"Torvex.ex"), nullptr);
    EXPECT_EQ(r.Find(L"Pkg\\Tool\\x64"), nullptr);  // a folder is no file
    const struct {
        const wchar_t* name;
        bool named;
    } cases[] = {
        {L"Pkg\\Tool\\x64\\Tool.exe", true},  {L"pkg\\tool\\X64\\TOOL.EXE", true}, {L"Pkg\\Tool\\x64\\Sub", true},
        {L"Pkg\\Tool\\x64", true},            {L"Pkg\\Tool\\x64\\version.dll", false},
        {L"Pkg\\Tool\\x64\\Tool.exe.local", false},  // a folder that would redirect the tool's DLLs
        {L"Pkg\\Tool\\x64\\Tool", false},     {L"Pkg\\Tool\\x64\\Su", false},   {L"Pkg\\Tool\\x6", false},
    };
    for (const auto& c : cases) EXPECT_EQ(r.Names(c.name), c.named) << std::wstring(c.name).c_str();
}

TEST(Release, ComparesWhatWasReadWithTheShippedFile) {
    ShippedFile shipped;
    shipped.size = 100;
    for (size_t i = 0; i < winlib::kSha256Size; ++i) shipped.digest[i] = static_cast<BYTE>(i * 3);
    BYTE same[winlib::kSha256Size], first[winlib::kSha256Size], last[winlib::kSha256Size];
    for (size_t i = 0; i < winlib::kSha256Size; ++i) same[i] = first[i] = last[i] = shipped.digest[i];
    first[0] ^= 1;
    last[31] ^= 0x80;
    const struct {
        const char* what;
        bool present;
        ULONGLONG size;
        const BYTE* digest;
        Verdict verdict;
    } cases[] = {
        {"the same", true, 100, same, Verdict::Same},
        {"missing", false, 0, nullptr, Verdict::Missing},
        {"cut short", true, 99, same, Verdict::Shorter},
        {"empty", true, 0, same, Verdict::Shorter},
        {"longer", true, 101, same, Verdict::Differs},
        {"its first byte of digest differs", true, 100, first, Verdict::Differs},
        {"its last byte of digest differs", true, 100, last, Verdict::Differs},
    };
    for (const auto& c : cases) EXPECT_EQ(Compare(shipped, c.present, c.size, c.digest), c.verdict) << c.what;
    EXPECT_EQ(ErrorOf(Verdict::Same), static_cast<DWORD>(ERROR_SUCCESS));
    for (Verdict v : {Verdict::Missing, Verdict::Shorter, Verdict::Differs}) EXPECT_NE(ErrorOf(v), 0u);
}

// The SHA-256 of the system's CNG, as the check computes it chunk by chunk.
TEST(Release, TheDigestIsSha256OverEveryChunk) {
    winlib::Sha256 hash;
    BYTE digest[winlib::kSha256Size];
    ASSERT_EQ(hash.Start(), 0u);
    ASSERT_EQ(hash.Add("ab", 2), 0u);
    ASSERT_EQ(hash.Add("c", 1), 0u);
    ASSERT_EQ(hash.Finish(digest), 0u);
    const BYTE abc[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(memcmp(digest, abc, sizeof abc), 0);
    // A check over the chunks of a copy: the same digest takes the file, one
    // byte more or less does not.
    ShippedFile shipped;
    shipped.size = 3;
    memcpy(shipped.digest, abc, sizeof abc);
    ShippedCheck check(shipped);
    ASSERT_EQ(check.Begin(), 0u);
    ASSERT_EQ(check.Read("a", 1), 0u);
    ASSERT_EQ(check.Read("bc", 2), 0u);
    EXPECT_EQ(check.End(), 0u);
    EXPECT_EQ(check.Wait(), 0u);
    EXPECT_EQ(check.Result(), Verdict::Same);
    // Other bytes of the same size pass the copy's end and are refused by
    // the verdict; a size that differs is refused at the end already.
    ASSERT_EQ(check.Begin(), 0u);  // begun again: nothing of the last one counts
    ASSERT_EQ(check.Read("abd", 3), 0u);
    EXPECT_EQ(check.End(), 0u);
    EXPECT_NE(check.Wait(), 0u);
    EXPECT_EQ(check.Result(), Verdict::Differs);
    ASSERT_EQ(check.Begin(), 0u);
    ASSERT_EQ(check.Read("ab", 2), 0u);
    EXPECT_NE(check.End(), 0u);
    EXPECT_NE(check.Wait(), 0u);
    EXPECT_EQ(check.Result(), Verdict::Shorter);
    // The copy reads each chunk into the same buffer as soon as Read has
    // returned: what is hashed is the chunk as it was handed over.
    char buf[1 << 16];
    std::string bytes(3 * sizeof buf, 'x');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    winlib::Sha256 whole;
    ASSERT_EQ(whole.Start(), 0u);
    ASSERT_EQ(whole.Add(bytes.data(), static_cast<DWORD>(bytes.size())), 0u);
    ASSERT_EQ(whole.Finish(shipped.digest), 0u);
    shipped.size = bytes.size();
    ASSERT_EQ(check.Begin(), 0u);
    for (size_t at = 0; at < bytes.size(); at += sizeof buf) {
        memcpy(buf, bytes.data() + at, sizeof buf);
        ASSERT_EQ(check.Read(buf, sizeof buf), 0u);
        memset(buf, 0, sizeof buf);
    }
    EXPECT_EQ(check.End(), 0u);
    EXPECT_EQ(check.Wait(), 0u);
    EXPECT_EQ(check.Result(), Verdict::Same);
}

// A check that is dropped in the middle of a file (its copy failed) ends
// its hashing and frees what it holds.
TEST(Release, ACheckEndedHalfWayIsDropped) {
    ShippedFile shipped;
    for (int i = 0; i < 3; ++i) {
        ShippedCheck check(shipped);
        ASSERT_EQ(check.Begin(), 0u);
        ASSERT_EQ(check.Read("some bytes", 10), 0u);
    }
}

TEST(Release, TheX64ToolIsNotStartedOnA32BitWindows) {
    EXPECT_FALSE(RunsX64Tool(PROCESSOR_ARCHITECTURE_INTEL));
    EXPECT_TRUE(RunsX64Tool(PROCESSOR_ARCHITECTURE_AMD64));
    EXPECT_TRUE(RunsX64Tool(PROCESSOR_ARCHITECTURE_ARM64));  // Windows 11 on ARM runs x64 programs
}

TEST(Release, APlainBuildCarriesNone) { EXPECT_FALSE(ShippedRelease().IsRelease()); }

}  // namespace
