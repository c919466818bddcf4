// The pieces of the object model that hold no database: the link list type, direction texts,
// the deletion events, the default dump and the container data block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "Capture.h"
#include "CountedNew.h"
#include "FakeOwner.h"
#include "Qmx_CorrEvent.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrImplicitRelationship.h"
#include "Qmx_CorrItem.h"
#include "Qmx_CorrObjectData.h"
#include "Qmx_SingleOptContainerT.h"
#include "RecordIo.h"

namespace {

using qmxtest::DataItem;
using qmxtest::FakeOwner;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::ElementsAre;
using ::testing::ThrowsMessage;
using Items = Qmx_SingleOptContainerT<const Qmx_CorrItem*>;

// What happened to the heap since construction; read it into locals before asserting, as
// the assertions allocate too.
class HeapCount {
public:
    std::size_t Allocations() const { return qmxtest::g_allocations - m_allocations; }
    std::size_t Releases() const { return qmxtest::g_releases - m_releases; }
    void Restart() { *this = HeapCount(); }

private:
    std::size_t m_allocations = qmxtest::g_allocations;
    std::size_t m_releases = qmxtest::g_releases;
};

template <class T>
T* Fake(std::uintptr_t n) {
    return reinterpret_cast<T*>(n * 16);
}
const Qmx_CorrItem* Item(std::uintptr_t n) { return Fake<const Qmx_CorrItem>(n); }

// Through range-for, as callers walk the lists.
std::vector<const Qmx_CorrItem*> Elements(const Items& list) {
    std::vector<const Qmx_CorrItem*> elements;
    for (const Qmx_CorrItem* item : list) elements.push_back(item);
    return elements;
}

TEST(SingleOptContainer, NoneAndOneLiveInline) {
    const HeapCount heap;
    Items none;
    none.Reserve(1);
    std::size_t iterations = 0;
    for ([[maybe_unused]] const Qmx_CorrItem* item : none) ++iterations;
    Items one;
    one.PushBack(Item(1));
    one.Reserve(4);  // only an empty list is prepared
    Items copy(one);
    const Items moved(std::move(copy));
    const std::size_t allocated = heap.Allocations();

    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(iterations, 0u);
    EXPECT_EQ(none.GetMode(), 0u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(moved.GetMode(), 1u);
    EXPECT_THAT(Elements(moved), ElementsAre(Item(1)));
    EXPECT_EQ(copy.GetMode(), 0u);
    EXPECT_EQ(copy.size(), 0u);
}

TEST(SingleOptContainer, TwoOrMoreAreAVectorThatEachCopyOwns) {
    Items list;
    list.PushBack(Item(1));
    list.PushBack(Item(2));
    HeapCount heap;
    Items copy(list);
    const std::size_t copyAllocations = heap.Allocations();
    copy.PushBack(Item(3));
    list[0] = Item(9);
    EXPECT_EQ(copyAllocations, 1u);
    EXPECT_EQ(copy.GetMode(), 2u);
    EXPECT_THAT(Elements(list), ElementsAre(Item(9), Item(2)));
    EXPECT_THAT(Elements(copy), ElementsAre(Item(1), Item(2), Item(3)));

    heap.Restart();
    list = copy;  // its own vector goes, a copy of the other comes
    const std::size_t assignAllocations = heap.Allocations();
    const std::size_t assignReleases = heap.Releases();
    copy = Items();
    const std::size_t clearReleases = heap.Releases() - assignReleases;
    EXPECT_EQ(assignAllocations, 1u);
    EXPECT_EQ(assignReleases, 1u);
    EXPECT_EQ(clearReleases, 1u);
    EXPECT_THAT(Elements(list), ElementsAre(Item(1), Item(2), Item(3)));
}

TEST(ImplicitRelationshipDirection, EveryValueHasADisplayText) {
    const std::pair<unsigned int, const char*> texts[] = {
        {Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST, "SRC -> DST"},
        {Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC, "SRC <- DST"},
        {Qmx_CorrImplicitRelationship::DIR_BOTH, "SRC <-> DST"},
        {3, "ERROR!"},
        {0xFFFFFFFF, "ERROR!"},
    };
    for (const auto& t : texts)
        EXPECT_STREQ(Qmx_CorrImplicitRelationship::GetDirectionText(t.first), t.second) << t.first;
}

template <class T>
class RecordingListener : public Qmx_CorrEvent::Listener1<T> {
public:
    RecordingListener(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}
    void Notify(T subject) override {
        m_log.push_back(m_name + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(subject)));
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(CorrEvent, EmittersNotifyEveryEntryFrontToBack) {
    auto& containers = Qmx_CorrEvent::GetCorrContainerDeletedEmitter();
    auto& managers = Qmx_CorrEvent::GetCorrMgrDeletedEmitter();
    std::vector<std::string> log;
    RecordingListener<Qmx_CorrContainer*> a(log, "a");
    RecordingListener<Qmx_CorrContainer*> b(log, "b");
    RecordingListener<Qmx_CorrMgr*> m(log, "m");
    containers.AddListener(&a);
    containers.AddListener(&b);
    containers.AddListener(&a);
    managers.AddListener(&m);

    containers.Fire(Fake<Qmx_CorrContainer>(1));
    EXPECT_THAT(log, ElementsAre("a@16", "b@16", "a@16"));
    log.clear();
    containers.RemoveListener(&a);  // the first entry only
    containers.Fire(Fake<Qmx_CorrContainer>(2));
    EXPECT_THAT(log, ElementsAre("b@32", "a@32"));
    log.clear();
    containers.RemoveListener(&b);
    containers.RemoveListener(&b);  // no longer there: ignored
    managers.Fire(Fake<Qmx_CorrMgr>(3));
    containers.Fire(Fake<Qmx_CorrContainer>(4));
    EXPECT_THAT(log, ElementsAre("m@48", "a@64"));

    containers.RemoveListener(&a);
    managers.RemoveListener(&m);
    EXPECT_TRUE(containers.GetListeners().empty());
    EXPECT_TRUE(managers.GetListeners().empty());
}

// A name is text, never a format.
TEST(CorrObject, DumpPrintsTheNameAsText) {
    FakeOwner owner;
    DataItem odd(*owner.GetItemDataMgr(), nullptr, "100% %s%n");
    EXPECT_EQ(qmxtest::DumpOf(odd, 2), "      Qmx_CorrObject: '100% %s%n'\n      {\n      }\n");
}

class ContainerObjectDataTest : public ::testing::Test {
protected:
    ~ContainerObjectDataTest() override {
        Qmx_CorrObjectData::ReleaseDefaultObjectData(&m_owner);
        Qmx_CorrObjectData::ReleaseDefaultObjectData(&m_other);
    }
    void Rewind() { m_io.stream.SeekPos(0); }

    qmxtest::RecordIo m_io{"store.cpd", "stream.cpd"};
    Qmx_CorrStorageData& m_data = m_io.data;
    Qmx_CorrStorage& m_storage = m_io.storage;
    FakeOwner m_owner;
    FakeOwner m_other;
};

TEST_F(ContainerObjectDataTest, PrivateRecordsAreWrittenAndSharedOnesComeBackAsTheDefault) {
    const auto shared = Qmx_CorrObjectData::GetDefaultObjectData(&m_owner);
    const auto own = Qmx_CorrObjectData::CreateObjectData(&m_owner);
    own->GetPropertiesForWrite()["n"].SetINT32(7);
    m_data.objectDataVersion = 0;
    Qmx_CorrObjectData::ArchiveObjectData(m_storage, shared);
    EXPECT_EQ(m_data.objectDataVersion, 1u);
    Qmx_CorrObjectData::ArchiveObjectData(m_storage, own);
    Qmx_CorrObjectData::ArchiveObjectData(m_storage, shared);
    // Not private; private with one property "n", INT32 7; not private.
    const std::string notPrivate(1, '\0'), isPrivate = "\x01";
    EXPECT_EQ(m_io.bytes.str(),
              notPrivate + isPrivate + U32(1) + Str("n") + U32(0) + U32(7) + notPrivate);

    Rewind();
    EXPECT_EQ(Qmx_CorrObjectData::RestoreObjectData(m_storage, &m_owner), shared);
    const auto back = Qmx_CorrObjectData::RestoreObjectData(m_storage, &m_other);
    EXPECT_NE(back, Qmx_CorrObjectData::GetDefaultObjectData(&m_other));
    EXPECT_EQ(back->GetOwner(), &m_other);
    EXPECT_EQ(back->GetProperties().at("n").GetINT32(), 7);
    // Each owner has a default of its own.
    const auto otherDefault = Qmx_CorrObjectData::RestoreObjectData(m_storage, &m_other);
    EXPECT_EQ(otherDefault, Qmx_CorrObjectData::GetDefaultObjectData(&m_other));
    EXPECT_NE(otherDefault, shared);
    EXPECT_EQ(m_storage.BytesLeft(), 0);
}

TEST_F(ContainerObjectDataTest, OtherObjectDataVersionsAreRefusedBeforeAnyRead) {
    m_io.Load(std::string("\x01\x00\x00\x00\x00", 5));
    for (unsigned int version : {0u, 2u}) {
        m_data.objectDataVersion = version;
        EXPECT_THAT([&] { Qmx_CorrObjectData::RestoreObjectData(m_storage, &m_owner); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(qmxtest::InvalidFormat(
                        "store.cpd", "object data records version " + std::to_string(version))))
            << version;
        EXPECT_EQ(m_storage.BytesLeft(), 5);
    }
}

}  // namespace
