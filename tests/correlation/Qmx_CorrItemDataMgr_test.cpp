// The item record table: its stream bytes, the kinds that decide which records come back as
// container defaults, and damaged streams. (A deleted container's default and slots that new
// objects take: ArchiveRoundTrip.DeletedObjectsLeaveNoGhosts.)
#include "Qmx_CorrItemDataMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../support/FakeOwner.h"
#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "RecordIo.h"

namespace {

using qmxtest::DataItem;
using qmxtest::FakeOwner;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::ThrowsMessage;
using Record = boost::shared_ptr<Qmx_CorrItemData>;

std::string U8(unsigned char v) { return std::string(1, static_cast<char>(v)); }
// A property map record holding one INT32 property, or none.
std::string NoProps() { return U32(0); }
std::string IntProp(const std::string& name, unsigned int value) {
    return U32(1) + Str(name) + U32(0) + U32(value);
}

// Stand-ins for containers: only their addresses are stored and compared.
Qmx_CorrManagedContainer* Managed(std::uintptr_t n) {
    return reinterpret_cast<Qmx_CorrManagedContainer*>(n * 16);
}
Qmx_CorrContainer* Container(std::uintptr_t n) {
    return reinterpret_cast<Qmx_CorrContainer*>(Managed(n));
}

// The storage's name, not the stream's: the reader's own check refused.
const auto kRefused = qmxtest::InvalidFormat("store.cpd");

class CorrItemDataMgrTest : public ::testing::Test {
protected:
    CorrItemDataMgrTest() {
        m_data.containers = {nullptr, Managed(1), Managed(2)};
        m_data.IndexTables();
    }

    std::string Archived(const Qmx_CorrItemDataMgr& mgr) {
        return m_io.Written([&](Qmx_CorrStorage& storage) { mgr.Archive(storage); });
    }
    void RestoreFrom(Qmx_CorrItemDataMgr& mgr, const std::string& bytes) {
        m_io.Load(bytes);
        mgr.Restore(m_io.storage);
    }
    // Restoring into another database whose containers came back at new addresses.
    Qmx_CorrItemDataMgr& Reopened() {
        m_data.containers = {nullptr, Managed(101), Managed(102)};
        m_data.IndexTables();
        return *m_reopened.GetItemDataMgr();
    }

    qmxtest::RecordIo m_io{"store.cpd", "stream.cpd"};
    Qmx_CorrStorageData& m_data = m_io.data;
    FakeOwner m_owner;
    FakeOwner m_reopened;
    Qmx_CorrItemDataMgr& m_mgr = *m_owner.GetItemDataMgr();
};

// Slot 0 the default of container 1 (an item holds it), slot 1 the default of container 2 (no
// item holds it any more), slot 2 a private record whose item was unloaded, slot 3 freed.
const std::string kTable = U32(0) + U32(1) + U32(4) +                   //
                           U8(1) + NoProps() + U32(1) +                 //
                           U8(1) + NoProps() + U32(2) +                 //
                           U8(2) + IntProp("w", 0xFFFFFFFB) + U32(1) +  //
                           U8(0);

// The kinds follow the defaults, not the holder counts; restored into a database whose
// containers came back elsewhere, only kind 1 records become defaults, and the table is written
// as the same bytes again.
TEST_F(CorrItemDataMgrTest, KindsFollowTheDefaultsAndComeBackAsTheyWere) {
    DataItem a1(m_mgr, Container(1), "a1");
    auto b1 = std::make_unique<DataItem>(m_mgr, Container(2), "b1");
    auto a2 = std::make_unique<DataItem>(m_mgr, Container(1), "a2");
    a2->SetProperty_INT32("w", -5, nullptr);
    DataItem a3(m_mgr, Container(1), "a3");
    a3.SetProperty_String("s", "gone", nullptr);
    a3.Release();
    b1.reset();
    a2.reset();
    EXPECT_EQ(Archived(m_mgr), kTable);

    Qmx_CorrItemDataMgr& mgr = Reopened();
    RestoreFrom(mgr, kTable);
    ASSERT_EQ(mgr.GetSlotCount(), 4u);
    EXPECT_EQ(mgr.GetData(3), Record());
    EXPECT_EQ(mgr.GetDefaultData(Container(101)), mgr.GetData(0));
    EXPECT_EQ(mgr.GetDefaultData(Container(102)), mgr.GetData(1));
    // The private record keeps its properties for its own item only.
    EXPECT_EQ(mgr.GetData(2)->GetContainer(), Container(101));
    EXPECT_EQ(mgr.GetData(2)->GetProperties().at("w").GetINT32(), -5);
    DataItem newcomer(mgr, Container(101), "a4");
    EXPECT_FALSE(newcomer.HasProperty("w"));
    EXPECT_EQ(Archived(mgr), kTable);
}

TEST_F(CorrItemDataMgrTest, DamagedStreamsAreRefusedWithTheStorageName) {
    const struct {
        const char* what;
        std::string bytes;
        std::size_t slotsKept;
    } cases[] = {
        {"format 1", U32(1) + U32(0) + U32(0), 0},
        {"kind 3", U32(0) + U32(0) + U32(2) + U8(0) + U8(3) + NoProps() + U32(0), 1},
        {"kind 255", U32(0) + U32(0) + U32(1) + U8(255) + NoProps() + U32(0), 0},
        // Checked before the loop: reading would run out at the second slot.
        {"two slots, one byte", U32(0) + U32(0) + U32(2) + U8(0), 0},
        // 64 GiB of slots if it were reserved.
        {"absurd slot count", U32(0) + U32(0) + U32(0xFFFFFFFF) + U8(0), 0},
    };
    for (const auto& c : cases) {
        Qmx_CorrItemDataMgr mgr(&m_owner);
        EXPECT_THAT([&] { RestoreFrom(mgr, c.bytes); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(kRefused))
            << c.what;
        EXPECT_EQ(mgr.GetSlotCount(), c.slotsKept) << c.what;
    }
}

}  // namespace
