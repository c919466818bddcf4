#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FakeOwner.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrObject.h"
#include "RecordIo.h"

namespace {

using qmxtest::DataItem;
using qmxtest::FakeOwner;
using qmxtest::RecordIo;
using qmxtest::Str;
using qmxtest::U32;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Throws;

const char* const kRestricted = "Qmx_CorrMgrTest_Data";
const char* const kCode = "kqzva";

template <class E>
auto ThrowsNaming(const std::string& name) {
    return Throws<E>(Property(&E::what, HasSubstr("'" + name + "'")));
}

std::vector<std::string> Names(const Qmx_CorrPropertyMap& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    return names;
}

class CorrObjectPropertiesTest : public ::testing::Test {
protected:
    FakeOwner m_owner;
    Qmx_CorrItemDataMgr& m_mgr = *m_owner.GetItemDataMgr();
    DataItem m_item{m_mgr, nullptr, "u1"};
};

// Every call with an accessor the name does not take is refused, naming the property, and
// changes nothing; so is reading a property as the other type.
TEST_F(CorrObjectPropertiesTest, UnrestrictedNamesDemandANullAccessor) {
    m_item.SetProperty_INT32("width", 8, nullptr);
    using Refusal = Qmx_CorrException::IncorrectPropertyAccessor;
    EXPECT_THAT([&] { m_item.GetProperty_INT32("width", kCode); }, ThrowsNaming<Refusal>("width"));
    EXPECT_THAT([&] { m_item.GetProperty_String("width", ""); }, ThrowsNaming<Refusal>("width"));
    EXPECT_THAT([&] { m_item.SetProperty_INT32("width", 9, "x"); }, ThrowsNaming<Refusal>("width"));
    EXPECT_THAT([&] { m_item.SetProperty_String("width", "9", "x"); },
                ThrowsNaming<Refusal>("width"));
    EXPECT_THAT([&] { m_item.DestroyProperty("width", "x"); }, ThrowsNaming<Refusal>("width"));
    EXPECT_THAT([&] { m_item.GetProperty_String("width", nullptr); },
                ThrowsNaming<Qmx_CorrException::IncorrectPropertyType>("width"));
    EXPECT_EQ(m_item.GetProperty_INT32("width", nullptr), 8);
    m_item.DestroyProperty("width", nullptr);
    EXPECT_FALSE(m_item.HasProperty("width"));
}

TEST_F(CorrObjectPropertiesTest, RestrictedNameDemandsItsCodeBeforeAnythingElse) {
    EXPECT_THAT([&] { m_item.GetProperty_INT32(kRestricted, nullptr); },
                ThrowsNaming<Qmx_CorrException::IncorrectPropertyAccessor>(kRestricted));
    EXPECT_THAT([&] { m_item.GetProperty_INT32(kRestricted, kCode); },
                ThrowsNaming<Qmx_CorrException::PropertyDoesNotExist>(kRestricted));
    for (const char* wrong : {"kqzv", "kqzvaa", "KQZVA", ""}) {
        EXPECT_THROW(m_item.SetProperty_String(kRestricted, "v", wrong),
                     Qmx_CorrException::IncorrectPropertyAccessor)
            << wrong;
    }
    EXPECT_FALSE(m_item.HasProperty(kRestricted));
    m_item.SetProperty_String(kRestricted, "secret", kCode);
    EXPECT_EQ(m_item.GetProperty_String(kRestricted, kCode), "secret");
    EXPECT_THROW(m_item.DestroyProperty(kRestricted, nullptr),
                 Qmx_CorrException::IncorrectPropertyAccessor);
    m_item.DestroyProperty(kRestricted, kCode);
    EXPECT_FALSE(m_item.HasProperty(kRestricted));
}

TEST_F(CorrObjectPropertiesTest, RemovingAnAbsentPropertyNeverChecksTheAccessor) {
    EXPECT_FALSE(m_item.HasProperty("none"));
    EXPECT_NO_THROW(m_item.DestroyProperty("none", "any accessor"));
    EXPECT_NO_THROW(m_item.DestroyProperty(kRestricted, nullptr));
    // And it leaves a shared record shared.
    EXPECT_EQ(m_item.GetRecord(), m_mgr.GetDefaultData(nullptr));
    EXPECT_THAT([&] { m_item.GetProperty_String("none", nullptr); },
                ThrowsNaming<Qmx_CorrException::PropertyDoesNotExist>("none"));
}

TEST_F(CorrObjectPropertiesTest, StringSetFromItsOwnValueIsKept) {
    m_item.SetProperty_String("a", "same", nullptr);
    m_item.SetProperty_String("a", m_item.GetProperty_String("a", nullptr), nullptr);
    EXPECT_EQ(m_item.GetProperty_String("a", nullptr), "same");
}

TEST_F(CorrObjectPropertiesTest, RecordKeepsByteOrderAndTheIntegersBitPattern) {
    for (const char* name : {"abc", "a", "\xC3\xA9", "B", "ab"})
        m_item.SetProperty_INT32(name, -1, nullptr);
    m_item.SetProperty_String("ab", std::string("x\0y", 3), nullptr);
    EXPECT_EQ(Names(m_item.GetProperties()),
              (std::vector<std::string>{"B", "a", "ab", "abc", "\xC3\xA9"}));

    RecordIo io("db.cpd");
    const std::string minusOne = U32(0) + U32(0xFFFFFFFF);  // INT32, -1
    EXPECT_EQ(io.Written([&](Qmx_CorrStorage& storage) {
        Qmx_CorrObjectData::WritePropertyMap(storage, m_item.GetProperties());
    }),
              U32(5) + Str("B") + minusOne + Str("a") + minusOne + Str("ab") + U32(1) +
                  Str(std::string("x\0y", 3)) + Str("abc") + minusOne + Str("\xC3\xA9") + minusOne);

    io.stream.SeekPos(0);
    Qmx_CorrPropertyMap back;
    Qmx_CorrObjectData::ReadPropertyMap(io.storage, back);
    EXPECT_EQ(Names(back), Names(m_item.GetProperties()));
    EXPECT_EQ(back.at("a").GetINT32(), -1);
    EXPECT_EQ(back.at("ab").GetString(), std::string("x\0y", 3));
}

TEST_F(CorrObjectPropertiesTest, DamagedPropertyRecordsAreRefused) {
    RecordIo io("db.cpd");
    Qmx_CorrPropertyMap map;
    // A stored tag of 2.
    io.Load(U32(1) + Str("n") + U32(2) + U32(0));
    EXPECT_THROW(Qmx_CorrObjectData::ReadPropertyMap(io.storage, map),
                 Qmx_CorrException::IncorrectPropertyType);
    // A count that the stream cannot hold is refused before anything is read.
    io.Load(U32(0x7FFFFFFF) + U32(0));
    EXPECT_THROW(Qmx_CorrObjectData::ReadPropertyMap(io.storage, map),
                 Qmx_CorrException::InvalidDatabaseFormat);
    // A name stored twice keeps the later value.
    io.Load(U32(2) + Str("n") + U32(0) + U32(1) + Str("n") + U32(0) + U32(2));
    Qmx_CorrObjectData::ReadPropertyMap(io.storage, map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("n").GetINT32(), 2);
    // Writing a value with a tag that is neither 0 nor 1.
    map.at("n").SetType(5);
    EXPECT_THROW(Qmx_CorrObjectData::WritePropertyMap(io.storage, map),
                 Qmx_CorrException::IncorrectPropertyType);
}

TEST_F(CorrObjectPropertiesTest, RefusedWriteMayLeaveAPrivateEmptyRecord) {
    m_item.SetProperty_INT32("kept", 1, nullptr);
    DataItem other(m_mgr, nullptr, "u2");
    EXPECT_THROW(other.SetProperty_INT32("p", 1, "wrong"),
                 Qmx_CorrException::IncorrectPropertyAccessor);
    EXPECT_NE(other.GetRecord(), m_mgr.GetDefaultData(nullptr));
    EXPECT_TRUE(other.GetProperties().empty());
    EXPECT_EQ(m_item.GetProperty_INT32("kept", nullptr), 1);
}

}  // namespace
