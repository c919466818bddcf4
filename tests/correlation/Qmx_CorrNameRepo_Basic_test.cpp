// The name repository in memory: slot placement and reuse, references and holders, byte-wise
// order, invalid handles, and the two values of a name inside an object record.
#include "Qmx_CorrNameRepo_Basic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrName_Basic.h"
#include "RecordIo.h"

namespace {

using Handle = Qmx_CorrNameHandle;

class ForeignName : public Qmx_CorrName {};  // a record of some other repository kind

const Qmx_CorrName_Basic& Record(Handle h) {
    return *dynamic_cast<const Qmx_CorrName_Basic*>(h.GetRecord());
}

using qmxtest::U32;

class NameRepo : public ::testing::Test {
protected:
    // Every handle a test still holds is given back at the end, so that a record destroyed
    // too early shows up under the address sanitizer and one never destroyed as a leak.
    void TearDown() override {
        for (Handle h : m_held) m_repo.ReleaseName(h);
    }

    Handle Create(const std::string& text) { return Hold(m_repo.CreateName(text)); }
    Handle Copy(Handle h) { return Hold(m_repo.CopyName(h)); }
    void Release(Handle h) { m_repo.ReleaseName(Forget(h)); }
    void Discard(Handle h) { m_repo.DiscardName(Forget(h)); }
    unsigned int IndexOf(Handle h) { return Record(h).GetIndex(); }

    // A record read from an object record holding `refCount` and `index`.
    Handle Restored(unsigned int refCount, unsigned int index) {
        m_io.Load(U32(refCount) + U32(index));
        return Hold(m_repo.RestoreName(m_io.storage));
    }
    // What ArchiveName writes for `h` into an object record.
    std::string Archived(Handle h) {
        return m_io.Written([&](Qmx_CorrStorage& storage) {
            m_repo.ArchiveName(storage, h);
            m_io.stream.Flush();
        });
    }
    void ExpectCounters(std::size_t size, unsigned int firstFree, unsigned int freeCount) {
        EXPECT_EQ(m_repo.GetTableSize(), size);
        EXPECT_EQ(m_repo.GetFirstFreeSlot(), firstFree);
        EXPECT_EQ(m_repo.GetFreeCount(), freeCount);
    }

    Qmx_CorrNameRepo_Basic m_repo;

private:
    Handle Hold(Handle h) {
        m_held.push_back(h);
        return h;
    }
    Handle Forget(Handle h) {
        auto it = std::find_if(m_held.begin(), m_held.end(),
                               [h](Handle held) { return held.GetRecord() == h.GetRecord(); });
        if (it != m_held.end()) m_held.erase(it);
        return h;
    }

    std::vector<Handle> m_held;
    qmxtest::RecordIo m_io{"names.cpd"};
};

TEST_F(NameRepo, SlotsAreAppendedThenReusedLowestFirst) {
    ExpectCounters(1, 0, 0);
    std::vector<Handle> names = {Create("a"), Create("a")};
    EXPECT_EQ(IndexOf(names[1]), 2u);
    for (const char* text : {"n3", "n4", "n5", "n6"}) names.push_back(Create(text));
    Release(names[4]);
    Release(names[2]);
    ExpectCounters(7, 3, 2);
    Release(names[0]);  // below the first free slot
    ExpectCounters(7, 1, 3);
    for (unsigned int slot : {1u, 3u, 5u, 7u}) EXPECT_EQ(IndexOf(Create("x")), slot);
    ExpectCounters(8, 0, 0);
}

// A copy shares the record, whose slot stays until its last reference goes; the empty text is
// the null record, which no copy, release or discard counts.
TEST_F(NameRepo, SlotStaysUntilItsLastReferenceGoesAndTheNullRecordIsNeverCounted) {
    Handle original = Create("top");
    Handle copy = Copy(original);
    EXPECT_EQ(copy.GetRecord(), original.GetRecord());
    Release(original);
    EXPECT_EQ(m_repo.GetString(copy), "top");
    EXPECT_EQ(Record(copy).GetRefCount(), 1u);
    Release(copy);
    ExpectCounters(2, 1, 1);
    Handle empty = Create("");
    EXPECT_EQ(empty.GetRecord(), m_repo.GetNullName().GetRecord());
    EXPECT_EQ(Copy(empty).GetRecord(), empty.GetRecord());
    Release(empty);
    Discard(empty);
    EXPECT_EQ(Record(m_repo.GetNullName()).GetRefCount(), 0u);
    EXPECT_EQ(Archived(m_repo.GetNullName()), U32(0) + U32(0));
    ExpectCounters(2, 1, 1);
}

// An item made from another item's name shares its record; unloading one of them used to
// destroy the record under the other.
TEST_F(NameRepo, SharedRecordOutlivesTheHolderThatLeavesMemory) {
    for (Handle first : {Create("u1"), Restored(1, 1)}) {
        Handle second = Copy(first);
        Discard(first);
        EXPECT_EQ(m_repo.GetString(second), "u1");
        EXPECT_EQ(Record(second).GetHolderCount(), 1u);
        // The unloaded holder still names the text in the database.
        EXPECT_EQ(Archived(second), U32(2) + U32(1));
    }
}

TEST_F(NameRepo, OrderIsByUnsignedBytesWithPrefixFirst) {
    struct Case {
        std::string left, right;
        bool less, greater;
    };
    const std::vector<Case> cases = {
        {"ab", "abc", true, false},
        {"B", "a", true, false},
        {"z", "\xE9", true, false},
        {std::string("a\0b", 3), std::string("a\0c", 3), true, false},
        {std::string("a\0", 2), "a", false, true},
        {"same", "same", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left + " / " + c.right);
        Handle left = Create(c.left);
        Handle right = Create(c.right);
        EXPECT_EQ(m_repo.IsLess(left, right), c.less);
        EXPECT_EQ(m_repo.IsLess(right, left), c.greater);
        EXPECT_EQ(m_repo.IsEqual(left, right), !c.less && !c.greater);
    }
    EXPECT_TRUE(m_repo.IsLess(m_repo.GetNullName(), Create("a")));
}

TEST_F(NameRepo, InvalidHandlesReadEmptyAndChangeNothing) {
    Qmx_CorrNameRepo_Basic other;
    Handle fromOther = other.CreateName("a");
    ForeignName foreign;
    Handle valid = Create("a");
    const std::vector<Handle> invalid = {Handle(), Handle(&foreign), Restored(1, 7), fromOther};
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        SCOPED_TRACE(i);
        Handle h = invalid[i];
        EXPECT_EQ(m_repo.GetString(h), "");
        EXPECT_FALSE(m_repo.IsEqual(h, valid));
        EXPECT_FALSE(m_repo.IsLess(h, valid) || m_repo.IsLess(valid, h));
        EXPECT_EQ(Archived(h), std::string(8, '\0'));
    }
    EXPECT_EQ(m_repo.CopyName(Handle(&foreign)).GetRecord(), m_repo.GetNullName().GetRecord());
    m_repo.ReleaseName(Handle());
    m_repo.DiscardName(Handle(&foreign));
    // A name of another repository must not free the slot of the same index here.
    m_repo.ReleaseName(fromOther);
    ExpectCounters(2, 0, 0);
    EXPECT_EQ(other.GetFreeCount(), 0u);
    // A slot a stored record names is looked up only within the table.
    std::string_view text;
    EXPECT_TRUE(m_repo.GetSlotText(1, text) && text == "a");
    EXPECT_FALSE(m_repo.GetSlotText(2, text));
}

// Object records written at different times may carry stale counts. A slot freed twice must
// be counted once, or the stored counters disagree with the table and the database cannot be
// opened again; a damaged count of 0 must not free a slot still in use.
TEST_F(NameRepo, StaleRecordsKeepTheFreeListTrue) {
    Create("a");
    Create("b");
    Release(Restored(1, 2));
    Release(Restored(1, 2));
    ExpectCounters(3, 2, 1);
    Release(Restored(0, 1));
    ExpectCounters(3, 2, 1);
    EXPECT_EQ(m_repo.GetString(Restored(1, 1)), "a");
}

}  // namespace
