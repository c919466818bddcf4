// The pieces of the object model that hold no database: the default dump and the container
// data block. (The deletion events, parents first when a database closes:
// ManagedContainerTest.DeleteAndCloseNotifyWithTheTreeWhole.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Bytes.h"
#include "Capture.h"
#include "FakeOwner.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrObjectData.h"
#include "RecordIo.h"

namespace {

using qmxtest::DataItem;
using qmxtest::FakeOwner;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::ThrowsMessage;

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
