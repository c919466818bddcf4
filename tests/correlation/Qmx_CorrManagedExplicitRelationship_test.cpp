// The pooled explicit relationship: the invariants its add and remove operations keep, the
// link mirrored on the items, its record with two inline handles a side and the overflow
// lists beyond, damaged records, deletion and validation.
#include "Qmx_CorrManagedExplicitRelationship.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Capture.h"
#include "PooledRecordTest.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "TreeBuilder.h"

namespace {

using qmxtest::DebugOutputOf;
using qmxtest::InvalidFormat;
using qmxtest::Listed;
using qmxtest::U32;
using qmxtest::Words;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Item = Qmx_CorrManagedItem;
using Rel = Qmx_CorrManagedExplicitRelationship;
using Handles = std::vector<unsigned int>;

constexpr const char* kStorageName = "rels.cpd";
const auto kRefused =
    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(InvalidFormat(kStorageName));
constexpr const char* kIdentical =
    "Qmx_CorrException::SrcAndDstIdentical. Both the source and correlation items provided are "
    "the same item.\n";

class CorrManagedExplicitRelationshipTest : public qmxtest::PooledRecordTest<Rel> {
protected:
    CorrManagedExplicitRelationshipTest() : PooledRecordTest(kStorageName) {}

    Rel* Relate(Item* src, Item* dst) {
        return static_cast<Rel*>(m_mgr.CreateExplicitRelationship(src, dst));
    }
    Handles Overflow(const Rel* rel, int selector) {
        return Data().GetRelItemOverflowMgr()->GetList(rel, selector);
    }
};

// Every refusal with its message; a refused item leaves the relationship and itself unlinked.
TEST_F(CorrManagedExplicitRelationshipTest, AddingKeepsEachItemOnOneSideOnce) {
    Item *s = MakeItem("s"), *d = MakeItem("d");
    Rel* rel = Relate(s, d);
    Qmx_CorrMgr other("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    Qmx_CorrItem* far = other.GetTopContainer()->CreateItem("far");
    const std::string src = "Qmx_CorrException::InvalidSrcItem.";
    const std::string dst = "Qmx_CorrException::InvalidDstItem.";
    const std::string foreign = " The correlation item '/far' is not a valid relationship ";
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { rel->AddSrcItem(d); }, kIdentical},
        {[&] { rel->AddDstItem(s); }, kIdentical},
        {[&] { rel->AddSrcItem(nullptr); }, src},
        {[&] { rel->AddDstItem(nullptr); }, dst},
        {[&] { rel->AddSrcItem(far); }, src + foreign + "source for the attempted operation."},
        {[&] { rel->AddDstItem(far); }, dst + foreign + "destination for the attempted operation."},
    };
    for (const auto& [add, what] : refusals)
        EXPECT_THAT(add, ThrowsMessage<std::exception>(StrEq(what)));
    EXPECT_TRUE(far->GetOutgoingRelationships().empty() && far->GetIncomingRelationships().empty());
    rel->AddSrcItem(s);  // already there
    rel->AddDstItem(d);
    EXPECT_THAT(rel->GetSrcHandles().ToVector(), ElementsAre(HandleOf(s)));
    EXPECT_THAT(rel->GetDstHandles().ToVector(), ElementsAre(HandleOf(d)));
    EXPECT_TRUE(rel->DbgValidateState());
}

// Up to two items a side sit in the record's own slots, unused slots zero; a third sends
// the whole side to the overflow lists. Each record reads back to the same record.
TEST_F(CorrManagedExplicitRelationshipTest, RecordKeepsTwoItemsASideAndOverflowsBeyond) {
    Item *a = MakeItem("a"), *b = MakeItem("b"), *c = MakeItem("c");
    Item *p = MakeItem("p"), *q = MakeItem("q"), *r = MakeItem("r");
    Rel* rel = Relate(b, q);
    EXPECT_EQ(RoundTrip(rel), Words({0, 1, HandleOf(b), 0, 1, HandleOf(q), 0}));
    rel->AddSrcItem(a);
    rel->AddDstItem(r);
    EXPECT_EQ(Archive(rel), Words({0, 2, HandleOf(b), HandleOf(a), 2, HandleOf(q), HandleOf(r)}));
    EXPECT_THAT(Overflow(rel, 0), IsEmpty());
    EXPECT_THAT(Overflow(rel, 1), IsEmpty());
    rel->AddSrcItem(c);
    rel->AddDstItem(p);
    const Handles sources = {HandleOf(b), HandleOf(a), HandleOf(c)};
    const Handles destinations = {HandleOf(q), HandleOf(r), HandleOf(p)};
    const std::string record = RoundTrip(rel);
    EXPECT_EQ(record, Words({0, 3, 0, 0, 3, 0, 0}));
    EXPECT_EQ(Overflow(rel, 0), sources);
    EXPECT_EQ(Overflow(rel, 1), destinations);
    EXPECT_THAT(Listed(rel->GetSrcItems()), ElementsAre(b, a, c));
    EXPECT_EQ(Archive(rel), record);
    EXPECT_TRUE(rel->DbgValidateState());
    // The record and its lists are written together: a list longer than the count is as
    // damaged as a shorter one.
    rel->AddSrcItem(MakeItem("e"));
    const std::string four = Archive(rel);
    rel->~Rel();
    m_io.Load(record);
    EXPECT_THAT([&] { new (rel) Rel(m_io.storage, &Data()); }, kRefused);
    m_io.Load(four);
    new (rel) Rel(m_io.storage, &Data());
    EXPECT_EQ(rel->GetSrcHandles().Size(), 4u);
}

TEST_F(CorrManagedExplicitRelationshipTest, DamagedRecordsAreRefused) {
    Rel* gone = Relate(MakeItem("s"), MakeItem("d"));
    gone->SetProperty_INT32("p", 1, nullptr);
    const unsigned int freedSlot = Data().GetRelDataMgr()->GetIndex(
        static_cast<const Qmx_CorrRelData*>(gone->GetObjectData()));
    gone->Delete();
    const unsigned int slots = static_cast<unsigned int>(Data().GetRelDataMgr()->GetSlotCount());
    const unsigned int item = HandleOf(MakeItem("x"));
    const std::vector<std::string> damaged = {
        Words({slots, 0, 0, 0, 0, 0, 0}),      // beyond the table
        Words({freedSlot, 0, 0, 0, 0, 0, 0}),  // a free slot
        Words({0, 1, 5, 0, 0, 0, 0}),          // a handle of no pool
        Words({0, 0, 0, 0, 3, 0, 0}),          // no overflow list
        Words({0, 1, item, 0, 0, 0}),          // cut short
    };
    for (const std::string& record : damaged) {
        EXPECT_THAT([&] { ReadAlone(record); }, kRefused);
    }
    m_storageData.expRelVersion = 2;
    EXPECT_THAT([&] { ReadAlone(Words({0, 1, item, 0, 0, 0, 0})); }, kRefused);
}

TEST_F(CorrManagedExplicitRelationshipTest, DeleteUnlinksTheItemsAndFreesTheRecord) {
    Item* s = MakeItem("s");
    Item* d = MakeItem("d");
    Rel* keep = Relate(s, d);
    Rel* rel = Relate(s, d);
    rel->AddSrcItem(MakeItem("s2"));
    rel->AddSrcItem(MakeItem("s3"));
    rel->SetProperty_String("why", "copied", nullptr);
    const unsigned int handle = HandleOf(rel);
    const unsigned int slot =
        Data().GetRelDataMgr()->GetIndex(static_cast<const Qmx_CorrRelData*>(rel->GetObjectData()));
    EXPECT_EQ(Archive(rel).substr(0, 4), U32(slot));  // its own record, no longer the shared one
    rel->Delete();
    EXPECT_EQ(Data().GetExpRelPtr(handle), nullptr);
    EXPECT_EQ(Data().GetRelDataMgr()->GetData(slot), nullptr);
    EXPECT_THAT(Listed(s->GetOutgoingRelationships()), ElementsAre(keep));
    EXPECT_THAT(Listed(d->GetIncomingRelationships()), ElementsAre(keep));
    // The next relationship takes the freed slot, and must not inherit the old lists.
    Rel* next = Relate(MakeItem("n"), nullptr);
    EXPECT_EQ(HandleOf(next), handle);
    EXPECT_THAT(Overflow(next, 0), IsEmpty());
}

// An item that does not list the relationship; then records that break the invariants the
// operations keep, as a damaged file might hold them.
TEST_F(CorrManagedExplicitRelationshipTest, ValidationReportsTheFirstBrokenRule) {
    Item *s = MakeItem("s"), *d = MakeItem("d");
    Rel* rel = Relate(s, d);
    const unsigned int hs = HandleOf(s), hd = HandleOf(d), hr = HandleOf(rel);
    const auto reportOf = [&] {
        return DebugOutputOf([&] { EXPECT_FALSE(rel->DbgValidateState()); });
    };
    d->RemoveIncomingRelationship(hr);
    EXPECT_EQ(reportOf(),
              "Relationship has item '/d' as a destination but the item does not list this "
              "relationship.\n");
    d->AddIncomingRelationship(hr);
    const std::pair<std::vector<unsigned int>, std::string> records[] = {
        {{0, 2, hs, hs, 1, hd, 0}, "Relationship contains source item '/s' multiple times\n"},
        {{0, 1, hs, 0, 2, hd, hd}, "Relationship contains destination item '/d' multiple times\n"},
        {{0, 1, hs, 0, 2, hd, hs},
         "Relationship contains duplicate source and destination items.\n"},
    };
    for (const auto& [words, report] : records) {
        Replace(rel, Words(words));
        EXPECT_EQ(reportOf(), report);
    }
    Replace(rel, Words({0, 1, hs, 0, 1, hd, 0}));
    EXPECT_TRUE(rel->DbgValidateState());
}

}  // namespace
