// The pooled item: its record with the inline handles and the overflow lists, the refusal of
// damaged records, deletion under every relMode and validation. (A deleted item's slots taken
// by new items that inherit nothing: archive_roundtrip_test, DeletedObjectsLeaveNoGhosts.)
#include "Qmx_CorrManagedItem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Capture.h"
#include "CountedNew.h"
#include "PooledRecordTest.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItemDataMgr.h"
#include "Qmx_CorrItemRelOverflowMgr.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrName_Basic.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "TreeBuilder.h"

namespace {

using qmxtest::AllocationsOf;
using qmxtest::DebugOutputOf;
using qmxtest::InvalidFormat;
using qmxtest::Listed;
using qmxtest::U32;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;
using Item = Qmx_CorrManagedItem;
using Rel = Qmx_CorrManagedExplicitRelationship;
using Handles = std::vector<unsigned int>;

// The file name that every InvalidDatabaseFormat message in these tests carries, so kRefused
// matches only refusals that name this storage.
constexpr const char* kStorageName = "items.cpd";
const auto kRefused =
    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(InvalidFormat(kStorageName));

// One database without a file, with a vocabulary for items, relationships and records.
class CorrManagedItemTest : public qmxtest::PooledRecordTest<Item> {
protected:
    CorrManagedItemTest() : PooledRecordTest(kStorageName) {}

    // Creates the relationship with no source and the first destination, then adds every listed
    // source and destination; `destinations` must not be empty, since its first element is read.
    Rel* Relate(std::initializer_list<Item*> sources, std::initializer_list<Item*> destinations) {
        auto* rel =
            static_cast<Rel*>(m_mgr.CreateExplicitRelationship(nullptr, *destinations.begin()));
        for (Item* src : sources) rel->AddSrcItem(src);
        for (Item* dst : destinations) rel->AddDstItem(dst);
        return rel;
    }
    // The item's slot in the item data manager's table; the first word of its record holds this
    // value.
    unsigned int DataIndexOf(const Item* item) {
        return Data().GetItemDataMgr()->GetIndex(
            static_cast<const Qmx_CorrItemData*>(item->GetObjectData()));
    }
    static unsigned int NameIndexOf(const Item* item) {
        return static_cast<const Qmx_CorrName_Basic*>(item->GetNameHandle().GetRecord())
            ->GetIndex();
    }
    // Selector 0 reads the incoming overflow list and 1 the outgoing one, as the expectations on
    // both lists below show.
    Handles Overflow(const Item* item, int selector) {
        return Data().GetItemRelOverflowMgr()->GetList(item, selector);
    }
};

// Twenty-eight bytes: the data record, the name, and each way a count and one inline handle.
TEST_F(CorrManagedItemTest, OneRelationshipEachWayStaysInlineAndCostsNothing) {
    Item* x = MakeItem("x");
    // The item's record is seven 32-bit words: these three (the data slot, a 1, and the name slot)
    // fill the first 12 bytes, then come the incoming count and handle and the outgoing count and
    // handle, 7 × 4 = 28 bytes.
    const std::string head = U32(DataIndexOf(x)) + U32(1) + U32(NameIndexOf(x));
    EXPECT_EQ(Item::GetArchiveSize(&Data()), 28u);
    EXPECT_EQ(RoundTrip(x), head + U32(0) + U32(0) + U32(0) + U32(0));
    Rel* out = Relate({x}, {MakeItem("d")});
    Rel* in = Relate({MakeItem("s")}, {x});
    // The incoming pair comes before the outgoing pair, and a count of 1 keeps its handle in the
    // record itself.
    EXPECT_EQ(RoundTrip(x), head + U32(1) + U32(HandleOf(in)) + U32(1) + U32(HandleOf(out)));
    EXPECT_THAT(Overflow(x, 0), IsEmpty());
    EXPECT_THAT(Overflow(x, 1), IsEmpty());
    // With one relationship each way, both lists are read from the inline handles without a heap
    // allocation.
    EXPECT_EQ(AllocationsOf([&] {
                  const auto outgoing = x->GetOutgoingRelationships();
                  const auto incoming = static_cast<const Item*>(x)->GetIncomingRelationships();
                  EXPECT_EQ(outgoing[0], out);
                  EXPECT_EQ(incoming[0], in);
              }),
              0u);
    EXPECT_LE(sizeof(Item), 48u);
}

TEST_F(CorrManagedItemTest, LongListsGoToTheOverflowListsAndComeBackInOrder) {
    Item* x = MakeItem("x");
    std::vector<Rel*> in;
    Handles incoming, outgoing;
    for (const char* name : {"s1", "s2", "s3"}) {
        in.push_back(Relate({MakeItem(name)}, {x}));
        incoming.push_back(HandleOf(in.back()));
    }
    for (const char* name : {"d1", "d2"})
        outgoing.push_back(HandleOf(Relate({x}, {MakeItem(name)})));
    const std::string record = RoundTrip(x);
    // After the 12-byte head, counts of 3 and 2 are above one, so both inline handles are written
    // as 0 and the handles live in the overflow lists.
    EXPECT_EQ(record.substr(12), U32(3) + U32(0) + U32(2) + U32(0));
    EXPECT_EQ(Overflow(x, 0), incoming);
    EXPECT_EQ(Overflow(x, 1), outgoing);
    EXPECT_THAT(Listed(x->GetIncomingRelationships()), ::testing::ElementsAreArray(in));
    EXPECT_EQ(Archive(x), record);
    EXPECT_TRUE(x->DbgValidateState());
    // The record and its lists are written together: a list longer than the count is as
    // damaged as a shorter one.
    Relate({MakeItem("s4")}, {x});
    const std::string four = Archive(x);
    // The item is destroyed and rebuilt in its own memory from the loaded record, so the overflow
    // lists are still keyed by the same item address.
    x->~Item();
    // The three-relationship record now meets an incoming list of four handles, so the count no
    // longer matches the list and the record is refused.
    m_io.Load(record);
    EXPECT_THAT(
        [&] { new (x) Item(m_io.storage, &Data()); },
        ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(InvalidFormat(kStorageName)));
    m_io.Load(four);
    new (x) Item(m_io.storage, &Data());
    EXPECT_EQ(x->GetIncomingHandles().Size(), 4u);
}

TEST_F(CorrManagedItemTest, DamagedRecordsAreRefused) {
    Item* gone = MakeItem("gone");
    gone->SetProperty_INT32("p", 1, nullptr);
    const unsigned int freedSlot = DataIndexOf(gone);
    gone->Delete(0);
    // Slot indices run from 0 to slots − 1, so an index equal to `slots` is one past the table's
    // end.
    const unsigned int slots = static_cast<unsigned int>(Data().GetItemDataMgr()->GetSlotCount());
    Item* x = MakeItem("x");
    const std::string name = U32(1) + U32(NameIndexOf(x));
    const std::string fine = U32(DataIndexOf(x)) + name + U32(0) + U32(0) + U32(0) + U32(0);
    // Each record changes one thing in `fine`: the data slot, the null incoming handle under a
    // count of 1, an outgoing count of 3 with no list behind it, or a length of 27 bytes instead
    // of 28.
    const std::vector<std::string> damaged = {
        U32(slots) + name + U32(0) + U32(0) + U32(0) + U32(0),           // beyond the table
        U32(freedSlot) + name + U32(0) + U32(0) + U32(0) + U32(0),       // a free slot
        U32(DataIndexOf(x)) + name + U32(1) + U32(0) + U32(0) + U32(0),  // the null handle
        U32(DataIndexOf(x)) + name + U32(0) + U32(0) + U32(3) + U32(0),  // no overflow list
        fine.substr(0, 27),                                              // cut short
    };
    for (const std::string& record : damaged) {
        EXPECT_THAT([&] { ReadAlone(record); }, kRefused);
    }
    // An item version of 1 makes even the undamaged record a refusal.
    m_storageData.itemVersion = 1;
    EXPECT_THAT([&] { ReadAlone(fine); }, kRefused);
}

TEST_F(CorrManagedItemTest, DeleteTakesTheRelationshipsThatRelModeNames) {
    struct Case {
        unsigned relMode;
        bool soleSourceSurvives;       // x -> d
        bool soleDestinationSurvives;  // s -> x
    };
    const Case cases[] = {
        {0, true, true}, {1, false, false}, {2, false, true}, {3, true, false}, {7, true, true}};
    auto* repo = static_cast<Qmx_CorrNameRepo_Basic*>(Data().GetNameRepo());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relMode);
        Qmx_CorrContainer* in = Top()->CreateContainer("c" + std::to_string(c.relMode));
        Item *x = MakeItem("x", in), *d = MakeItem("d", in), *s = MakeItem("s", in);
        Item *y = MakeItem("y", in), *e = MakeItem("e", in), *z = MakeItem("z", in);
        Relate({x}, {d});
        Rel* twoSources = Relate({x, y}, {e});
        Relate({s}, {x});
        Rel* twoDestinations = Relate({s}, {x, z});
        // Taken before the delete, so the checks below can show that x's handle resolves to
        // nothing and that exactly one name slot was freed.
        const unsigned int handle = HandleOf(x), freeNames = repo->GetFreeCount();
        x->Delete(c.relMode);
        EXPECT_EQ(repo->GetFreeCount(), freeNames + 1);
        EXPECT_EQ(in->GetItem("x"), nullptr);
        EXPECT_EQ(Data().GetItemPtr(handle), nullptr);
        EXPECT_EQ(d->GetIncomingRelationships().size(), c.soleSourceSurvives ? 1u : 0u);
        // s always keeps s -> {x, z}; it has 2 outgoing relationships only while s -> x survives.
        EXPECT_EQ(s->GetOutgoingRelationships().size(), c.soleDestinationSurvives ? 2u : 1u);
        // The relationships with two sources or two destinations survive every mode, losing only
        // x.
        EXPECT_THAT(Listed(twoSources->GetSrcItems()), ElementsAre(y));
        EXPECT_THAT(Listed(twoDestinations->GetDstItems()), ElementsAre(z));
        for (Rel* rel : {twoSources, twoDestinations}) EXPECT_TRUE(rel->DbgValidateState());
        for (Item* item : {d, s, y, e, z}) EXPECT_TRUE(item->DbgValidateState());
    }
}

// An item that lists a relationship which does not list it, or lists one twice, in either
// list.
TEST_F(CorrManagedItemTest, ValidationReportsTheFirstBrokenRule) {
    Item* x = MakeItem("x");
    const unsigned int unrelated = HandleOf(Relate({MakeItem("s")}, {MakeItem("d")}));
    const unsigned int out = HandleOf(Relate({x}, {MakeItem("d2")}));
    const unsigned int in = HandleOf(Relate({MakeItem("s2")}, {x}));
    const auto report = [&] { return DebugOutputOf([&] { EXPECT_FALSE(x->DbgValidateState()); }); };
    // x now lists an incoming relationship whose destinations do not include x, and the validator
    // reports this mismatch first.
    x->AddIncomingRelationship(unrelated);
    EXPECT_EQ(report(),
              "Item '/x' thinks it is a destination for a relationship but the "
              "relationship does not have it listed.\n");
    x->RemoveIncomingRelationship(unrelated);
    // `in` already lists x, so adding it again makes it appear twice in x's incoming list.
    x->AddIncomingRelationship(in);
    EXPECT_EQ(report(),
              "Item '/x' has an individual incoming relationship in its list more than once.\n");
    x->RemoveIncomingRelationship(in);
    x->AddOutgoingRelationship(out);
    EXPECT_EQ(report(),
              "Item '/x' has an individual outgoing relationship in its list more than "
              "once.\n");
    x->RemoveOutgoingRelationship(out);
    // Once each added handle is removed again, the item validates.
    EXPECT_TRUE(x->DbgValidateState());
}

}  // namespace
