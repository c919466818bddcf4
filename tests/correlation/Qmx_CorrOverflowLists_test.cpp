// The lists of an overflow manager against a plain map doing the same: keys set in and out of
// order, replaced by shorter and longer lists, removed and set again, across the rewrites
// that take the waiting keys in and the unnamed elements out.
#include "Qmx_CorrOverflowLists.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

using Key = Qmx_CorrOverflowLists::Key;
using Handles = Qmx_CorrOverflowLists::Handles;
using Model = std::map<Key, Handles>;

void ExpectSame(const Qmx_CorrOverflowLists& lists, const Model& model) {
    ASSERT_EQ(lists.Size(), model.size());
    Model seen;
    Key previous{0, -1};
    bool first = true;
    lists.ForEach([&](const Key& key, const unsigned int* handles, std::size_t count) {
        EXPECT_TRUE(first || previous < key) << "keys out of order at " << key.first;
        first = false;
        previous = key;
        seen[key].assign(handles, handles + count);
    });
    EXPECT_EQ(seen, model);
    for (const auto& entry : model) {
        Handles found{99};
        ASSERT_TRUE(lists.Find(entry.first, found))
            << entry.first.first << "/" << entry.first.second;
        EXPECT_EQ(found, entry.second);
    }
}

Handles DrawList(std::mt19937& random, std::size_t longest) {
    Handles list(std::uniform_int_distribution<std::size_t>(0, longest)(random));
    for (unsigned int& handle : list) handle = static_cast<unsigned int>(random());
    return list;
}

TEST(CorrOverflowListsTest, AgreesWithAMapThroughEveryKindOfChange) {
    std::mt19937 random(11);
    Qmx_CorrOverflowLists lists;
    Model model;
    // As a commit does: keys ascending.
    for (unsigned int handle = 1; handle <= 20000; handle += 2) {
        const Handles list = DrawList(random, 5);
        lists.Set({handle, static_cast<int>(handle % 2)}, list.data(), list.size());
        model[{handle, static_cast<int>(handle % 2)}] = list;
    }
    ExpectSame(lists, model);
    // Then anything, anywhere: new keys between the old ones (more than wait without a
    // rewrite), replacements, removals and keys set again after their removal.
    for (int step = 0; step < 30000; ++step) {
        const Key key{std::uniform_int_distribution<unsigned int>(1, 24000)(random),
                      static_cast<int>(random() % 2)};
        if (random() % 4 == 0) {
            lists.Remove(key);
            model.erase(key);
        } else {
            const Handles list = DrawList(random, 8);
            lists.Set(key, list.data(), list.size());
            model[key] = list;
        }
        if (step % 5000 == 0) ExpectSame(lists, model);
    }
    ExpectSame(lists, model);
    Handles untouched{7};
    EXPECT_FALSE(lists.Find({30000, 0}, untouched));
    EXPECT_EQ(untouched, Handles{7});
}

TEST(CorrOverflowListsTest, ListsThatGrowAgainAndAgainKeepTheirNeighbours) {
    Qmx_CorrOverflowLists lists;
    Model model;
    for (unsigned int handle = 1; handle <= 3; ++handle) {
        const Handles list(4, handle);
        lists.Set({handle, 0}, list.data(), list.size());
        model[{handle, 0}] = list;
    }
    // Each longer list of key 2 moves to the end and leaves its old place unnamed, until the
    // unnamed elements are rewritten away.
    for (unsigned int length = 5; length < 2000; ++length) {
        Handles list(length);
        for (unsigned int i = 0; i < length; ++i) list[i] = length * 10 + i;
        lists.Set({2, 0}, list.data(), list.size());
        model[{2, 0}] = list;
    }
    ExpectSame(lists, model);
    lists.Set({2, 0}, nullptr, 0);
    model[{2, 0}] = {};
    ExpectSame(lists, model);
}

}  // namespace
