/*
 * Tests how Qmx_CorrStorage turns object references into 32-bit words and back. Containers and
 * implicit relationships become ordinals into the tables in Qmx_CorrStorageData, and items and
 * explicit relationships become handles from the swizzlers installed in that data. The fixture
 * writes through a Qmx_CorrStream_Internal over a string stream named "db.cpd" and rewinds it to
 * read the words back. Damaged bytes must throw InvalidDatabaseFormat naming "db.cpd".
 */
#include "Qmx_CorrStorage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream_Internal.h"

namespace {

using ::testing::ThrowsMessage;

// Stand-ins for managed objects: only their addresses are used, never their contents.
template <class T>
T* Fake(std::uintptr_t n) {
    // Multiplying by 16 gives each nonzero n a distinct, non-null address, so null still means no
    // object.
    return reinterpret_cast<T*>(n * 16);
}

// A pool manager's swizzler in miniature: a fixed map between objects and handles.
template <class T>
class MapSwizzler : public Qmx_CorrPtrSwizzlerT<T, unsigned int> {
public:
    void Add(T* object, unsigned int handle) {
        m_handles[object] = handle;
        m_objects[handle] = object;
    }
    // Null maps to handle 0, and an object never added makes at() throw std::out_of_range.
    unsigned int GetHandle(T* object) override { return object ? m_handles.at(object) : 0; }
    // An unknown handle yields null rather than throwing, so the storage decides what that means.
    T* GetPtr(unsigned int handle) override {
        ++m_lookups;
        const auto found = m_objects.find(handle);
        return found == m_objects.end() ? nullptr : found->second;
    }

    // Counts GetPtr calls, so a test can show that a read was refused before any handle reached
    // the swizzler.
    int m_lookups = 0;

private:
    std::map<T*, unsigned int> m_handles;
    std::map<unsigned int, T*> m_objects;
};

class CorrStorageTest : public ::testing::Test {
protected:
    CorrStorageTest() : m_stream(&m_bytes, "db.cpd"), m_storage("db.cpd", &m_stream, m_data) {
        // Entry 0 stays out of the sort. The expected ordinals (5 written as 2, a table of 0 to 3)
        // put 3, 5 and 9 at 1 to 3 in address order.
        for (std::uintptr_t n : {9, 3, 5})
            m_data.containers.push_back(Fake<Qmx_CorrManagedContainer>(n));
        std::sort(m_data.containers.begin() + 1, m_data.containers.end(),
                  std::less<Qmx_CorrManagedContainer*>());
        m_data.implicitRelationships.push_back(Fake<Qmx_CorrManagedImplicitRelationship>(7));
        m_data.IndexTables();
        m_items.Add(Fake<Qmx_CorrManagedItem>(1), 258);
        m_relationships.Add(Fake<Qmx_CorrManagedExplicitRelationship>(2), 0x01020304);
        m_data.itemSwizzler = &m_items;
        m_data.expRelSwizzler = &m_relationships;
    }
    void Rewind() { m_stream.SeekPos(0); }
    void Load(const std::string& bytes) {
        m_bytes.str(bytes);
        // clear() drops the end-of-file and fail flags that an earlier read may have left, which
        // would otherwise fail every later read.
        m_bytes.clear();
        Rewind();
    }

    // Members initialize in declaration order, and the constructor hands m_bytes to m_stream and
    // both m_stream and m_data to m_storage.
    std::stringstream m_bytes;
    Qmx_CorrStream_Internal m_stream;
    Qmx_CorrStorageData m_data;
    Qmx_CorrStorage m_storage;
    MapSwizzler<Qmx_CorrManagedItem> m_items;
    MapSwizzler<Qmx_CorrManagedExplicitRelationship> m_relationships;
};

TEST_F(CorrStorageTest, ReferencesBecomeOrdinalsAndHandlesAndReadBack) {
    m_storage.WriteContainerPtr(Fake<Qmx_CorrManagedContainer>(5));
    m_storage.WriteContainerPtr(nullptr);
    m_storage.WriteImpRelPtr(Fake<Qmx_CorrManagedImplicitRelationship>(7));
    m_storage.WriteItemPtr(Fake<Qmx_CorrManagedItem>(1));
    m_storage.WriteExpRelPtr(Fake<Qmx_CorrManagedExplicitRelationship>(2));
    // Container 5 is ordinal 2, null is 0 and implicit 7 is ordinal 1; the item and the explicit
    // relationship are written as their handles.
    EXPECT_EQ(m_bytes.str(), qmxtest::Words({2, 0, 1, 258, 0x01020304}));
    Rewind();
    EXPECT_EQ(m_storage.ReadManagedContainerPtr(), Fake<Qmx_CorrManagedContainer>(5));
    EXPECT_EQ(m_storage.ReadManagedContainerPtr(), nullptr);
    EXPECT_EQ(m_storage.ReadManagedImpRelPtr(), Fake<Qmx_CorrManagedImplicitRelationship>(7));
    EXPECT_EQ(m_storage.ReadManagedItemPtr(), Fake<Qmx_CorrManagedItem>(1));
    EXPECT_EQ(m_storage.ReadManagedExpRelPtr(), Fake<Qmx_CorrManagedExplicitRelationship>(2));
}

// Ordinals beyond the tables, handles without pools, cut values and counts the bytes left
// cannot hold; a cut handle is refused before the swizzler is asked.
TEST_F(CorrStorageTest, OrdinalsBeyondTheTablesHandlesWithoutPoolsAndShortBytesAreDamage) {
    // With no item swizzler, handle 77 cannot resolve, yet handle 0 still reads as null at the
    // end.
    m_data.itemSwizzler = nullptr;
    const struct {
        const char* label;
        std::string bytes;
        std::function<void()> read;
    } cases[] = {
        {"cut handle", "\x01\x02\x03", [&] { m_storage.ReadManagedExpRelPtr(); }},
        {"cut ordinal", "\x01\x02\x03", [&] { m_storage.ReadManagedContainerPtr(); }},
        // The container table has entries 0 to 3, the implicit-relationship table 0 and 1.
        {"container ordinal", qmxtest::U32(4), [&] { m_storage.ReadManagedContainerPtr(); }},
        {"implicit ordinal", qmxtest::U32(2), [&] { m_storage.ReadManagedImpRelPtr(); }},
        {"item handle without pools", qmxtest::U32(77), [&] { m_storage.ReadManagedItemPtr(); }},
        {"count", qmxtest::Words({0, 1, 2}), [&] { m_storage.CheckCount(4, 4); }},
        // A product that would overflow 64 bits must not pass as small.
        {"overflowing count", qmxtest::Words({0, 1, 2}),
         [&] { m_storage.CheckCount(0x4000000000000001ull, 4); }},
    };
    for (const auto& c : cases) {
        Load(c.bytes);
        EXPECT_THAT(c.read, ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                                qmxtest::InvalidFormat("db.cpd")))
            << c.label;
    }
    EXPECT_EQ(m_relationships.m_lookups, 0);
    Load(qmxtest::Words({0, 1, 2}));
    // Twelve bytes hold exactly three 4-byte records, so this passes where 4 of 4 (16 bytes)
    // failed; 0x4000000000000001 times 4 would wrap to 4.
    EXPECT_NO_THROW(m_storage.CheckCount(3, 4));
    // The count check left the position at word 0, so handle 0 is read and gives null.
    EXPECT_EQ(m_storage.ReadManagedItemPtr(), nullptr);
}

}  // namespace
