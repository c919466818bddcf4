// The handle list of pooled objects: insertion order, one removal per occurrence, the return
// to the inline handle, that one handle costs no allocation, and the arrays of the arena
// growing across its classes and going back to it for the next list.
#include "Qmx_CorrHandleList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "CountedNew.h"

namespace {

using qmxtest::AllocationsOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class CorrHandleList : public ::testing::Test {
protected:
    void Fill(Qmx_CorrHandleList& list, const std::vector<unsigned int>& handles) {
        for (unsigned int handle : handles) list.Add(handle, m_arena);
    }

    Qmx_CorrBlockArena m_arena{Qmx_CorrHandleList::ArenaBlockSizes()};
    Qmx_CorrHandleList m_list;
};

TEST_F(CorrHandleList, OneHandleStaysInlineAndAllocatesNothing) {
    EXPECT_EQ(m_list.GetState(), Qmx_CorrHandleList::kEmpty);
    EXPECT_EQ(AllocationsOf([&] { m_list.Add(0xFFFFFFFFu, m_arena); }), 0u);
    EXPECT_EQ(m_list.GetState(), Qmx_CorrHandleList::kSingle);
    EXPECT_EQ(m_list.Get(0), 0xFFFFFFFFu);
    EXPECT_TRUE(m_list.Contains(0xFFFFFFFFu));
    EXPECT_FALSE(m_list.Contains(0x7FFFFFFFu));
    EXPECT_GT(AllocationsOf([&] { m_list.Add(128, m_arena); }), 0u);
    EXPECT_EQ(m_list.GetState(), Qmx_CorrHandleList::kArray);
    EXPECT_THAT(m_list.ToVector(), ElementsAre(0xFFFFFFFFu, 128u));
    EXPECT_EQ(sizeof(Qmx_CorrHandleList), 8u);
}

// Each removal takes the first occurrence only; the list goes back to the inline handle
// at one left and to empty at none.
TEST_F(CorrHandleList, RemovalTakesOneOccurrenceAndReturnsToTheInlineHandle) {
    const struct {
        std::vector<unsigned int> fill, remove, left;
        unsigned int state;
    } cases[] = {
        {{7, 3, 9}, {7}, {3, 9}, Qmx_CorrHandleList::kArray},
        {{7, 3, 9}, {7, 3}, {9}, Qmx_CorrHandleList::kSingle},
        {{7, 3, 9}, {7, 3, 9}, {}, Qmx_CorrHandleList::kEmpty},
        {{5, 5}, {5}, {5}, Qmx_CorrHandleList::kSingle},
        {{4, 8, 4, 8}, {8}, {4, 4, 8}, Qmx_CorrHandleList::kArray},
    };
    for (const auto& c : cases) {
        Qmx_CorrHandleList list;
        Fill(list, c.fill);
        for (unsigned int handle : c.remove) EXPECT_TRUE(list.Remove(handle, m_arena));
        EXPECT_EQ(list.ToVector(), c.left);
        EXPECT_EQ(list.GetState(), c.state);
        EXPECT_FALSE(list.Remove(1, m_arena));  // never listed
        list.Clear(m_arena);
    }
}

TEST_F(CorrHandleList, AssignReplacesTheContents) {
    Fill(m_list, {1000, 2000, 3000});
    m_list.Assign({11, 12, 13}, m_arena);
    EXPECT_THAT(m_list.ToVector(), ElementsAre(11u, 12u, 13u));
    const std::vector<unsigned int> one = {42};
    EXPECT_EQ(AllocationsOf([&] { m_list.Assign(one, m_arena); }), 0u);
    EXPECT_EQ(m_list.GetState(), Qmx_CorrHandleList::kSingle);
    EXPECT_EQ(m_list.Get(0), 42u);
    m_list.Assign({}, m_arena);
    EXPECT_EQ(m_list.GetState(), Qmx_CorrHandleList::kEmpty);
}

// 40 handles pass the arrays of 2, 6, 14 and 30; each move keeps every handle in its place, and
// every array given back serves the next list of its size without a new chunk.
TEST_F(CorrHandleList, ArraysGrowAcrossSizesAndServeTheNextList) {
    std::vector<unsigned int> handles;
    for (unsigned int h = 1000; h < 1040; ++h) handles.push_back(h);
    Fill(m_list, handles);
    EXPECT_THAT(m_list.ToVector(), ElementsAreArray(handles));
    EXPECT_TRUE(m_list.Remove(1013, m_arena));
    handles.erase(handles.begin() + 13);
    EXPECT_THAT(m_list.ToVector(), ElementsAreArray(handles));
    EXPECT_TRUE(m_list.Contains(1039));
    EXPECT_FALSE(m_list.Contains(1013));

    const std::size_t chunkBytes = m_arena.GetChunkBytes();
    m_list.Clear(m_arena);
    Qmx_CorrHandleList next;
    EXPECT_EQ(AllocationsOf([&] { Fill(next, handles); }), 0u);
    next.Assign(std::vector<unsigned int>(handles.begin(), handles.begin() + 14), m_arena);
    EXPECT_EQ(next.Size(), 14u);
    EXPECT_EQ(next.Get(13), 1014u);
    EXPECT_EQ(m_arena.GetChunkBytes(), chunkBytes);
}

}  // namespace
