// The UTF-16 string of the class library, where its own buffer is involved.
#include "winlib/String.h"

#include <gtest/gtest.h>

#include <string>

using winlib::String;

namespace {

// Appending a string to itself (or a part of itself) reads the buffer that
// the append may move; the result must be as if a copy had been appended.
TEST(StringSelf, AppendOfItselfAndOfItsOwnTail) {
    for (size_t len : {1u, 7u, 8u, 100u, 1000u}) {  // across growth steps
        SCOPED_TRACE(len);
        std::wstring text;
        for (size_t i = 0; i < len; ++i) text += static_cast<wchar_t>(i % 3 ? L'a' + i % 26 : 0x0410 + i % 32);

        String whole(text.c_str());
        whole += whole;
        EXPECT_EQ(std::wstring(whole.c_str()), text + text);
        EXPECT_EQ(whole.Length(), 2 * len);

        String tail(text.c_str());
        tail += tail.c_str() + len / 2;
        EXPECT_EQ(std::wstring(tail.c_str()), text + text.substr(len / 2));

        String sum(text.c_str());
        sum = sum + sum;
        EXPECT_EQ(std::wstring(sum.c_str()), text + text);
    }
}

TEST(StringSelf, AssignToItselfKeepsTheText) {
    String s = L"C:\\Torvex\\";
    String& same = s;
    s = same;
    EXPECT_STREQ(s.c_str(), L"C:\\Torvex\\");
    s = static_cast<String&&>(same);
    EXPECT_STREQ(s.c_str(), L"C:\\Torvex\\");
}

TEST(StringBasics, EmptyAndMovedFromAreUsableEmptyStrings) {
    String empty;
    EXPECT_STREQ(empty.c_str(), L"");
    EXPECT_TRUE(empty.IsEmpty());
    String from = L"Edit1";
    String to = static_cast<String&&>(from);
    EXPECT_STREQ(to.c_str(), L"Edit1");
    EXPECT_STREQ(from.c_str(), L"");
    from += L"x";
    EXPECT_TRUE(from == L"x");
}

// Characters of any script, one outside the basic plane (two code units),
// and an explicit length that cuts the text short.
TEST(StringBasics, KeepsAnyCharacterAndExplicitLengths) {
    String s(L"Łódź \U0001F527\\rest", 7);
    EXPECT_EQ(s.Length(), 7u);
    EXPECT_TRUE(s == L"Łódź \U0001F527");
    wchar_t* buf = s.Buffer(40);
    buf[7] = L'安';
    s.Resize(8);
    EXPECT_TRUE(s == L"Łódź \U0001F527安");
}

}  // namespace
