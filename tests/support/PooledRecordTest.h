// PooledRecordTest<T>: a database without a file and one record stream, for the tests of a
// pooled object T (an item or an explicit relationship): its record written, read back where
// the object stands as reloading its pool does, or read into an object of its own.
#ifndef QMX_TESTS_POOLEDRECORDTEST_H
#define QMX_TESTS_POOLEDRECORDTEST_H
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrMgr.h"
#include "RecordIo.h"

namespace qmxtest {

template <class T>
class PooledRecordTest : public ::testing::Test {
protected:
    explicit PooledRecordTest(const char* storageName) : m_io(storageName) {}

    Qmx_CorrContainer* Top() { return m_mgr.GetTopContainer(); }
    Qmx_CorrDataMgr& Data() {
        return *static_cast<Qmx_CorrDataMgr*>(
            static_cast<Qmx_CorrManagedContainer*>(Top())->GetOwner());
    }
    Qmx_CorrManagedItem* MakeItem(const char* name, Qmx_CorrContainer* in = nullptr) {
        return static_cast<Qmx_CorrManagedItem*>((in ? in : Top())->CreateItem(name));
    }
    unsigned int HandleOf(const Qmx_CorrManagedItem* item) { return Data().GetItemHandle(item); }
    unsigned int HandleOf(const Qmx_CorrManagedExplicitRelationship* rel) {
        return Data().GetManagedExpRelMgr()->GetHandle(rel);
    }

    std::string Archive(const T* object) {
        object->PrepareArchive();
        return m_io.Written([&](Qmx_CorrStorage& storage) { object->Archive(storage); });
    }
    // Rebuilds `object` where it stands from `record`. REQUIRES: the record reads without an
    // exception.
    void Replace(T* object, const std::string& record) {
        Qmx_CorrObjectOwner* const owner = object->GetOwner();
        object->~T();
        m_io.Load(record);
        new (object) T(m_io.storage, owner);
        // As its pool marks an object built from a record: it is destroyed when the database
        // closes.
        owner->MarkForDestruction(object);
    }
    // Writes the object's record and rebuilds the object from it; returns the record.
    std::string RoundTrip(T* object) {
        const std::string record = Archive(object);
        Replace(object, record);
        EXPECT_EQ(m_io.stream.BytesLeft(), 0);
        return record;
    }
    // Reads `record` into an object of its own; what the reader throws passes on.
    void ReadAlone(const std::string& record) {
        m_io.Load(record);
        T object(m_io.storage, &Data());
    }

    Qmx_CorrMgr m_mgr{"", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr};
    RecordIo m_io;
    Qmx_CorrStorageData& m_storageData = m_io.data;
};

}  // namespace qmxtest

#endif
