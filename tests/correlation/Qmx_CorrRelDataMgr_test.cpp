// The relationship record table: the default that is never written, the kinds, freed slots
// and damaged streams. (The write rule that gives a relationship a record of its own:
// CorrManagedExplicitRelationshipTest.DeleteUnlinksTheItemsAndFreesTheRecord.)
#include "Qmx_CorrRelDataMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support/FakeOwner.h"
#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "RecordIo.h"

namespace {

using qmxtest::DataRelationship;
using qmxtest::FakeOwner;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::ThrowsMessage;
using Record = boost::shared_ptr<Qmx_CorrRelData>;

std::string U8(unsigned char v) { return std::string(1, static_cast<char>(v)); }

class CorrRelDataMgrTest : public ::testing::Test {
protected:
    std::string Archived(const Qmx_CorrRelDataMgr& mgr) {
        return m_io.Written([&](Qmx_CorrStorage& storage) { mgr.Archive(storage); });
    }
    void RestoreFrom(Qmx_CorrRelDataMgr& mgr, const std::string& bytes) {
        m_io.Load(bytes);
        mgr.Restore(m_io.storage);
    }

    qmxtest::RecordIo m_io{"store.cpd", "stream.cpd"};
    Qmx_CorrStorageData& m_data = m_io.data;
    FakeOwner m_owner;
    Qmx_CorrRelDataMgr& m_mgr = *m_owner.GetRelDataMgr();
};

// Slot 1 a named record two holders share, slot 2 a record its relationship holds, slot 3 a
// record whose relationship was unloaded, slot 4 freed.
const std::string kTable = U32(0) + U32(1) + U32(4) +                                 //
                           U8(1) + U32(0) + Str("derives") +                          //
                           U8(2) + U32(1) + Str("p") + U32(0) + U32(7) + Str("") +    //
                           U8(1) + U32(1) + Str("q") + U32(1) + Str("v") + Str("") +  //
                           U8(0);

// The default is never written; a record held by one relationship is kind 2. Restored, the
// table keeps the manager's own default in slot 0.
TEST_F(CorrRelDataMgrTest, TableIsWrittenByKindAndRestoredAroundTheDefault) {
    EXPECT_EQ(Archived(m_mgr), U32(0) + U32(0) + U32(0));
    const Record named = m_mgr.CreateData("derives");
    const Record sharer = named;
    DataRelationship held(m_mgr);
    held.SetProperty_INT32("p", 7, nullptr);
    auto unloaded = std::make_unique<DataRelationship>(m_mgr);
    unloaded->SetProperty_String("q", "v", nullptr);
    unloaded.reset();
    DataRelationship deleted(m_mgr);
    deleted.SetProperty_INT32("gone", 1, nullptr);
    deleted.Release();
    EXPECT_EQ(Archived(m_mgr), kTable);

    FakeOwner reopened;
    Qmx_CorrRelDataMgr& mgr = *reopened.GetRelDataMgr();
    const Record before = mgr.GetDefaultData();
    RestoreFrom(mgr, kTable);
    ASSERT_EQ(mgr.GetSlotCount(), 5u);
    EXPECT_EQ(mgr.GetDefaultData(), before);
    EXPECT_EQ(mgr.GetData(1)->GetName(), "derives");
    EXPECT_EQ(mgr.GetData(2)->GetProperties().at("p").GetINT32(), 7);
    EXPECT_EQ(mgr.GetData(3)->GetProperties().at("q").GetString(), "v");
    EXPECT_EQ(mgr.GetData(4), Record());
    // The freed slot is the next one used.
    DataRelationship r(mgr);
    r.SetProperty_INT32("n", 1, nullptr);
    EXPECT_EQ(mgr.GetIndex(r.GetRecord().get()), 4u);
    EXPECT_EQ(mgr.GetFreeSlots(), 0u);
}

TEST_F(CorrRelDataMgrTest, DamagedStreamsAreRefusedWithTheStorageName) {
    const auto refused = qmxtest::InvalidFormat("store.cpd");
    const std::string cases[] = {
        U32(1) + U32(0) + U32(0),
        U32(0) + U32(0) + U32(1) + U8(3) + U32(0) + Str(""),
        U32(0) + U32(0) + U32(0xFFFFFFFF) + U8(0),
    };
    for (const std::string& bytes : cases) {
        EXPECT_THAT([&] { RestoreFrom(m_mgr, bytes); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(refused));
        EXPECT_EQ(m_mgr.GetSlotCount(), 1u);
        EXPECT_EQ(m_mgr.GetData(0), m_mgr.GetDefaultData());
    }
}

}  // namespace
