// The pieces of the object model that hold no database: the link list type, the deletion
// events, the default dump and the container data block.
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
#include "Qmx_CorrItem.h"
#include "Qmx_CorrObjectData.h"
#include "Qmx_SingleOptContainerT.h"
#include "RecordIo.h"
#include "TreeBuilder.h"

namespace {

using qmxtest::DataItem;
using qmxtest::FakeOwner;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::ElementsAre;
using ::testing::ThrowsMessage;
using Items = Qmx_SingleOptContainerT<const Qmx_CorrItem*>;

template <class T>
T* Fake(std::uintptr_t n) {
    return reinterpret_cast<T*>(n * 16);
}
const Qmx_CorrItem* Item(std::uintptr_t n) { return Fake<const Qmx_CorrItem>(n); }

std::vector<const Qmx_CorrItem*> Elements(const Items& list) { return qmxtest::Listed(list); }

// None and one element live inline (OneRelationshipEachWayStaysInlineAndCostsNothing in
// the item test counts that); two or more are a vector that each copy owns.
TEST(SingleOptContainer, TwoOrMoreElementsAreAVectorThatEachCopyOwns) {
    Items list;
    list.PushBack(Item(1));
    list.PushBack(Item(2));
    Items copy(list);
    const std::size_t allocations = qmxtest::g_allocations;
    list = copy;  // its own vector goes, a copy of the other comes
    const std::size_t assigned = qmxtest::g_allocations - allocations;
    copy.PushBack(Item(3));
    list[0] = Item(9);
    EXPECT_EQ(assigned, 1u);
    EXPECT_THAT(Elements(list), ElementsAre(Item(9), Item(2)));
    EXPECT_THAT(Elements(copy), ElementsAre(Item(1), Item(2), Item(3)));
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

// A listener added twice hears twice; removal takes its first entry only; one emitter's
// listeners never hear the other's.
TEST(CorrEvent, EmittersNotifyEveryEntryFrontToBack) {
    auto& containers = Qmx_CorrEvent::GetCorrContainerDeletedEmitter();
    auto& managers = Qmx_CorrEvent::GetCorrMgrDeletedEmitter();
    std::vector<std::string> log;
    RecordingListener<Qmx_CorrContainer*> a(log, "a"), b(log, "b");
    RecordingListener<Qmx_CorrMgr*> m(log, "m");
    for (auto* listener : {&a, &b, &a}) containers.AddListener(listener);
    managers.AddListener(&m);
    containers.Fire(Fake<Qmx_CorrContainer>(1));
    containers.RemoveListener(&a);
    containers.Fire(Fake<Qmx_CorrContainer>(2));
    containers.RemoveListener(&b);
    containers.RemoveListener(&b);  // no longer there: ignored
    managers.Fire(Fake<Qmx_CorrMgr>(3));
    containers.Fire(Fake<Qmx_CorrContainer>(4));
    EXPECT_THAT(log, ElementsAre("a@16", "b@16", "a@16", "b@32", "a@32", "m@48", "a@64"));
    containers.RemoveListener(&a);
    managers.RemoveListener(&m);
    EXPECT_TRUE(containers.GetListeners().empty() && managers.GetListeners().empty());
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

    m_io.stream.SeekPos(0);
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
    // Another version is refused before anything is read.
    m_io.Load(std::string("\x01\x00\x00\x00\x00", 5));
    m_data.objectDataVersion = 2;
    EXPECT_THAT([&] { Qmx_CorrObjectData::RestoreObjectData(m_storage, &m_owner); },
                ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                    qmxtest::InvalidFormat("store.cpd", "object data records version 2")));
    EXPECT_EQ(m_storage.BytesLeft(), 5);
}

}  // namespace
