// The string table behind the name repository: every slot keeps its own text while others are
// replaced, cleared and compacted away, and texts may hold any byte.
#include "Qmx_CorrStringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the table should hold, slot by slot.
void ExpectSlots(const Qmx_CorrStringTable& table, const std::vector<std::string>& expected) {
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t slot = 0; slot < expected.size(); ++slot) {
        EXPECT_EQ(table.Get(slot), expected[slot]) << "slot " << slot;
        EXPECT_EQ(table.IsEmpty(slot), expected[slot].empty()) << "slot " << slot;
    }
}

TEST(CorrStringTableTest, SlotsKeepTheirTextsThroughReplacementsAndTheRewriteOfTheBuffer) {
    Qmx_CorrStringTable table;
    std::vector<std::string> expected{""};
    for (int i = 0; i < 1000; ++i) {
        expected.push_back("u_core/alu/add_" + std::to_string(i) + "_reg[" +
                           std::to_string(i % 32) + "]");
        table.Push(expected.back());
    }
    expected.push_back(std::string("nul\0inside", 10));
    table.Push(expected.back());
    ExpectSlots(table, expected);

    // Replacing slot 1 again and again wastes its old bytes each time; the table must rewrite
    // its buffer along the way without moving any other slot's text.
    const std::string large(4096, 'x');
    for (int round = 0; round < 600; ++round) {
        expected[1] = large + std::to_string(round);
        table.Set(1, expected[1]);
    }
    ExpectSlots(table, expected);
    EXPECT_LT(table.GetBufferSize(), 600 * large.size() / 2);

    table.Clear(2);
    expected[2].clear();
    table.Set(3, "");
    expected[3].clear();
    ExpectSlots(table, expected);
}

// A name made for one lookup takes the last free slot and gives it back at once; doing so
// again and again must not make the buffer grow.
TEST(CorrStringTableTest, ASlotFilledAndClearedAtTheEndCostsNoLastingBytes) {
    Qmx_CorrStringTable table;
    table.Push("first");
    table.Push("");
    const std::size_t before = table.GetBufferSize();
    for (int i = 0; i < 10000; ++i) {
        table.Set(2, "lookup_" + std::to_string(i));
        ASSERT_EQ(table.Get(2), "lookup_" + std::to_string(i));
        table.Clear(2);
    }
    EXPECT_EQ(table.GetBufferSize(), before);
    ExpectSlots(table, {"", "first", ""});
    // A longer text over the last one, then a shorter one: each reads back whole.
    table.Set(2, "abc");
    table.Set(2, "abcdefghijklmnop");
    table.Set(2, "x");
    ExpectSlots(table, {"", "first", "x"});
    EXPECT_EQ(table.GetBufferSize(), before + 1);
}

}  // namespace
