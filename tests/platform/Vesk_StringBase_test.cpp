#include "Vesk_StringBase.h"

#include <gtest/gtest.h>

namespace {

using Str = Vesk::StringBase<char>;

// Null is empty and every byte is kept; order is bytewise, unsigned and case-sensitive; Replace
// substitutes every occurrence once (the inserted text is not searched again). Trim and the
// formatting are checked through the tracer's variable (Qmx_CorrDbg_test).
TEST(VeskStringBase, BytesAreKeptComparedUnsignedAndReplacedOnce) {
    EXPECT_EQ(Str(static_cast<const char*>(nullptr)), "");
    const struct {
        Str a, b;
        int sign;
    } cases[] = {{"ab", "abc", -1},
                 {"abc", "abc", 0},
                 {"Z", "a", -1},
                 {"\x80", "a", 1},  // a high byte sorts after ASCII
                 {Str("a\0a", 3), Str("a\0b", 3), -1}};
    for (const auto& c : cases) {
        const int got = c.a.Compare(c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " " << c.b;
    }
    Str text = "aa";
    EXPECT_EQ(text.Replace("a", "aa"), 2u);
    EXPECT_EQ(text, "aaaa");
    EXPECT_EQ(text.Replace("", "x"), 0u);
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
