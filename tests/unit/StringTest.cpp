// The 8-bit string of the class library, where its own buffer is involved.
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
        std::string text;
        for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);

        String whole(text.c_str());
        whole += whole;
        EXPECT_EQ(std::string(whole.c_str()), text + text);
        EXPECT_EQ(whole.Length(), 2 * len);

        String tail(text.c_str());
        tail += tail.c_str() + len / 2;
        EXPECT_EQ(std::string(tail.c_str()), text + text.substr(len / 2));

        String sum(text.c_str());
        sum = sum + sum;
        EXPECT_EQ(std::string(sum.c_str()), text + text);
    }
}

TEST(StringSelf, AssignToItselfKeepsTheText) {
    String s = "C:\\Torvex\\";
    String& same = s;
    s = same;
    EXPECT_STREQ(s.c_str(), "C:\\Torvex\\");
    s = static_cast<String&&>(same);
    EXPECT_STREQ(s.c_str(), "C:\\Torvex\\");
}

TEST(StringBasics, EmptyAndMovedFromAreUsableEmptyStrings) {
    String empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(empty.IsEmpty());
    String from = "Edit1";
    String to = static_cast<String&&>(from);
    EXPECT_STREQ(to.c_str(), "Edit1");
    EXPECT_STREQ(from.c_str(), "");
    from += "x";
    EXPECT_TRUE(from == "x");
}

// Bytes above 127 (code page 1252) and an embedded length given explicitly.
TEST(StringBasics, KeepsEightBitCharactersAndExplicitLengths) {
    String s("Trennverstärker\\rest", 15);
    EXPECT_EQ(s.Length(), 15u);
    EXPECT_TRUE(s == "Trennverstärker");
    char* buf = s.Buffer(40);
    buf[15] = '!';
    s.Resize(16);
    EXPECT_TRUE(s == "Trennverstärker!");
}

}  // namespace
