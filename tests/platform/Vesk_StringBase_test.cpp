#include "Vesk_StringBase.h"

#include <gtest/gtest.h>

namespace {

using Str = Vesk::StringBase<char>;

// Null is empty and every byte is kept; Format replaces the content whatever its length.
TEST(VeskStringBase, ContentIsKeptAndFormatted) {
    EXPECT_EQ(Str(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Str("a\0b", 3).size(), 3u);
    Str text;
    const std::string longName(1000, 'x');
    text.Format("%s:%u:%d<%s>", "POOL", 5u, -2, longName.c_str());
    EXPECT_EQ(text, "POOL:5:-2<" + longName + ">");
}

TEST(VeskStringBase, CompareIsBytewiseUnsignedAndCaseSensitive) {
    const struct {
        Str a, b;
        int sign;
    } cases[] = {{"a", "b", -1},
                 {"ab", "abc", -1},
                 {"abc", "abc", 0},
                 {"Z", "a", -1},
                 {"\x80", "a", 1},  // a high byte sorts after ASCII
                 {Str("a\0a", 3), Str("a\0b", 3), -1}};
    for (const auto& c : cases) {
        const int got = c.a.Compare(c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " " << c.b;
    }
}

// Replace substitutes every occurrence once (the inserted text is not searched again); Trim
// may empty.
TEST(VeskStringBase, ReplaceAndTrim) {
    const struct {
        const char *text, *from, *to, *result;
        unsigned count;
    } replaced[] = {{"a.b.c", ".", "::", "a::b::c", 2},
                    {"aa", "a", "aa", "aaaa", 2},
                    {"aaa", "aa", "b", "ba", 1},
                    {"ba", "", "x", "ba", 0}};
    for (const auto& r : replaced) {
        Str text = r.text;
        EXPECT_EQ(text.Replace(r.from, r.to), r.count) << r.text;
        EXPECT_EQ(text, r.result);
    }
    for (const auto& [text, trimmed] :
         {std::pair<Str, Str>{" \t name = 1 \t", "name = 1"}, {"x ", "x"}, {" \t ", ""}}) {
        Str copy = text;
        copy.Trim();
        EXPECT_EQ(copy, trimmed);
    }
}

// GetUINT32 takes exactly the decimal range and leaves the value alone when it refuses.
TEST(VeskStringBase, UINT32ParseTakesExactlyTheDecimalRange) {
    std::uint32_t value = 7;
    EXPECT_TRUE(Str("4294967295").GetUINT32(value));
    EXPECT_EQ(value, 4294967295u);
    for (const char* bad : {"4294967296", "", "12a", "-1", " 5", "99999999999999999999"}) {
        value = 7;
        EXPECT_FALSE(Str(bad).GetUINT32(value)) << bad;
        EXPECT_EQ(value, 7u) << bad;
    }
}

}  // namespace
