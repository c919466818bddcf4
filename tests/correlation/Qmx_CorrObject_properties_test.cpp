/*
 * Tests property access on a data item from a fake owner: accessor codes, type checks, restricted
 * names and the byte layout of a written property map. The first test drives Set, Get and
 * DestroyProperty through refusals and checks that the exact exception text comes back and the
 * item keeps its properties. The second writes the map through a RecordIo and reads it back. The
 * last feeds ReadPropertyMap a count its stream cannot hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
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
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A restricted name takes only kCode as its accessor: the refusals show a null accessor and a
// shortened code are both refused.
const char* const kRestricted = "Qmx_CorrMgrTest_Data";
const char* const kCode = "kqzva";

// Keys in map iteration order, so comparing these vectors checks order as well as membership.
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
// changes nothing; so is reading a property as the other type. A restricted name demands its
// code before anything else; removing an absent property never checks the accessor and leaves
// a shared record shared.
TEST_F(CorrObjectPropertiesTest, AccessorsAndTypesAreCheckedAndRefusalsChangeNothing) {
    m_item.SetProperty_INT32("width", 8, nullptr);
    const auto text = [](const std::string& kind, const std::string& name) {
        return "Qmx_CorrException::" + kind + ". Accessing property '" + name + "'.\n";
    };
    const std::string accessor = "IncorrectPropertyAccessor", absent = "PropertyDoesNotExist";
    // Each call is paired with the exact message it must throw. "width" was set with a null
    // accessor, so any non-null accessor, even kCode, is refused. A restricted name read with
    // kCode yields PropertyDoesNotExist, so its accessor is checked before whether it exists.
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { m_item.GetProperty_INT32("width", kCode); }, text(accessor, "width")},
        {[&] { m_item.GetProperty_String("width", ""); }, text(accessor, "width")},
        {[&] { m_item.SetProperty_INT32("width", 9, "x"); }, text(accessor, "width")},
        {[&] { m_item.SetProperty_String("width", "9", "x"); }, text(accessor, "width")},
        {[&] { m_item.DestroyProperty("width", "x"); }, text(accessor, "width")},
        {[&] { m_item.GetProperty_String("width", nullptr); },
         text("IncorrectPropertyType", "width")},
        {[&] { m_item.GetProperty_INT32(kRestricted, nullptr); }, text(accessor, kRestricted)},
        {[&] { m_item.GetProperty_INT32(kRestricted, kCode); }, text(absent, kRestricted)},
        {[&] { m_item.SetProperty_String(kRestricted, "v", "kqzv"); }, text(accessor, kRestricted)},
        {[&] { m_item.GetProperty_String("none", nullptr); }, text(absent, "none")},
    };
    for (const auto& [call, message] : refusals)
        EXPECT_THAT(call, ThrowsMessage<Qmx_CorrException::Base>(StrEq(message)));
    // After all ten refusals only "width" remains, still holding 8.
    EXPECT_EQ(Names(m_item.GetProperties()), std::vector<std::string>{"width"});
    EXPECT_EQ(m_item.GetProperty_INT32("width", nullptr), 8);

    DataItem fresh(m_mgr, nullptr, "u2");
    // A fresh item still uses the manager's default record; removing absent names, with any
    // accessor, must not give it a private copy.
    fresh.DestroyProperty("none", "any accessor");
    fresh.DestroyProperty(kRestricted, nullptr);
    EXPECT_EQ(fresh.GetRecord(), m_mgr.GetDefaultData(nullptr));
    m_item.SetProperty_String(kRestricted, "secret", kCode);
    EXPECT_EQ(m_item.GetProperty_String(kRestricted, kCode), "secret");
    EXPECT_THROW(m_item.DestroyProperty(kRestricted, nullptr),
                 Qmx_CorrException::IncorrectPropertyAccessor);
    m_item.DestroyProperty(kRestricted, kCode);
    m_item.DestroyProperty("width", nullptr);
    EXPECT_TRUE(m_item.GetProperties().empty());
    // A string set from its own value is kept.
    m_item.SetProperty_String("a", "same", nullptr);
    // The new value is read from the very string the setter replaces.
    m_item.SetProperty_String("a", m_item.GetProperty_String("a", nullptr), nullptr);
    EXPECT_EQ(m_item.GetProperty_String("a", nullptr), "same");
}

TEST_F(CorrObjectPropertiesTest, RecordKeepsByteOrderAndTheIntegersBitPattern) {
    // Sorted by bytes: 'B' (0x42) comes before 'a' (0x61), and the two-byte UTF-8 name (0xC3 0xA9)
    // comes last. Setting "ab" again as a string containing a NUL replaces its INT32.
    for (const char* name : {"abc", "a", "\xC3\xA9", "B", "ab"})
        m_item.SetProperty_INT32(name, -1, nullptr);
    m_item.SetProperty_String("ab", std::string("x\0y", 3), nullptr);
    EXPECT_EQ(Names(m_item.GetProperties()),
              (std::vector<std::string>{"B", "a", "ab", "abc", "\xC3\xA9"}));

    RecordIo io("db.cpd");
    // Tag 0 marks INT32, and -1 is stored as its bit pattern 0xFFFFFFFF; the string entry below
    // uses tag 1.
    const std::string minusOne = U32(0) + U32(0xFFFFFFFF);  // INT32, -1
    // The count 5 comes first, then name, tag and value for each entry in key order.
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

// A count that the stream cannot hold is refused before anything is read. (Tags of neither
// type: ArchiveCorruption.PropertyTagsOfNeitherTypeAreRefused.)
TEST_F(CorrObjectPropertiesTest, AbsurdCountsAreRefused) {
    RecordIo io("db.cpd");
    Qmx_CorrPropertyMap map;
    // A count of 0x7FFFFFFF followed by one word cannot fit in four bytes, so the read is refused
    // before any entry is read.
    io.Load(U32(0x7FFFFFFF) + U32(0));
    EXPECT_THROW(Qmx_CorrObjectData::ReadPropertyMap(io.storage, map),
                 Qmx_CorrException::InvalidDatabaseFormat);
}

}  // namespace
