// Qmx_CorrObjMgrT: the pool manager of one kind of pooled object (items, explicit
// relationships). Objects live in pools of 128 (Qmx_ObjectPoolT); each is known by a 32-bit
// handle, (pool index + 1) * 128 + slot, 0 being the null handle. Every pool has a fixed place
// in the manager's pool stream, so that it is loaded when a handle into it is followed and
// stays in memory until it is flushed with the unload flag; pointers to objects are valid only
// while their pool is in memory. Pools hold the objects of one container id each; pools
// emptied by Destroy are reused for any container.
//
// The data manager owns the manager; the archive attaches it to a database (OpenDb), commits
// it and detaches it (CloseDb). The manager owns its pools, its objects and the storage over
// its pool stream; the database owns the streams. One thread at a time.
//
// Pool stream (internal; 4-byte integers least significant byte first; R = the pool record
// size, recordSize * 128 + 20, layout in Qmx_ObjectPoolT.h):
//   offset       size  field
//   0            4     format version, 0
//   4            4     R
//   8            4     pool count P
//   12 + i * R   R     the record of pool i, i = 0 to P - 1
// A pool emptied and not reused keeps its old record; only the free-pool stream says it is
// free. Commit pads the stream with zero bytes to 12 + P * R where pools were never written.
//
// Free-pool stream (portable; 4-byte integers):
//   version 0, entry count N, then N entries in strictly ascending key order, each: key
//   (a container id, or kReuseKey for emptied pools that any container may reuse), count M,
//   M pool indices (the last one is used first). Every index is below P and occurs once.
//
// Damaged streams are refused with Qmx_CorrException::InvalidDatabaseFormat carrying the
// database name and what is wrong (which stream, pool or entry); GetPtr of a handle that names no
// live object gives null and a trace.
#ifndef QMX_CORROBJMGRT_H
#define QMX_CORROBJMGRT_H
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Qmx_CorrBlockArena.h"
#include "Qmx_CorrBlockPipeline.h"
#include "Qmx_CorrDb.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrPoolStreams.h"
#include "Qmx_CorrPtrSwizzlerT.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Qmx_CorrStream_Buffer.h"
#include "Qmx_ObjectPoolT.h"
#include "Vesk_Endian.h"
#include "Vesk_IOException.h"

class Qmx_CorrObjectOwner;

namespace Qmx_CorrObjMgrTData {

// What the manager's traces and exceptions name as their source.
inline constexpr const char* kSourceFile = "correlation/i/Qmx_CorrObjMgrT";
inline constexpr const char* kRevision = "1";

// The key of the pools that were emptied and may be reused by any container.
inline constexpr unsigned int kReuseKey = Qmx_CorrPoolStreams::kReuseKey;
// The index of the reusable pools beside the free-pool stream.
inline constexpr const char* kReusableSuffix = "_Reusable";

// A sequence of pool indices used from its end, with a membership set beside it so that
// "append unless present" and "is it listed" do not scan the sequence.
class PoolIndexStack {
public:
    bool Empty() const { return m_order.empty(); }
    std::size_t Size() const { return m_order.size(); }
    unsigned int Back() const { return m_order.back(); }
    const std::vector<unsigned int>& Indices() const { return m_order; }
    bool Contains(unsigned int index) const {
        if (m_order.size() <= kSearched)
            return std::find(m_order.begin(), m_order.end(), index) != m_order.end();
        return m_members.count(index) != 0;
    }
    // Appends `index` unless it is listed already; false when it was.
    bool PushUnique(unsigned int index) {
        if (Contains(index)) return false;
        m_order.push_back(index);
        if (m_order.size() == kSearched + 1) {
            m_members.insert(m_order.begin(), m_order.end());
        } else if (m_order.size() > kSearched) {
            m_members.insert(index);
        }
        return true;
    }
    void PopBack() { Remove(m_order.back()); }
    // Removes `index` wherever it stands; the order of the others is kept.
    void Remove(unsigned int index) {
        for (auto it = m_order.end(); it != m_order.begin();) {
            if (*--it == index) {
                m_order.erase(it);
                m_members.erase(index);
                if (m_order.size() <= kSearched) m_members.clear();
                return;
            }
        }
    }

private:
    // Most containers list a pool or two, searched faster than a set is filled; a long list
    // (the reusable pools) keeps a set beside it.
    static constexpr std::size_t kSearched = 16;

    std::vector<unsigned int> m_order;
    std::unordered_set<unsigned int> m_members;  // filled only beyond kSearched indices
};

// T: the pooled class (see Qmx_ObjectPoolT.h for what it provides); H: the handle type,
// unsigned int; PoolT: a class derived from Qmx_ObjectPoolT<T, 128>.
template <class T, class H, class PoolT>
class Qmx_CorrObjMgrT {
    static_assert(std::is_same<H, unsigned int>::value, "handles are unsigned 32-bit");

public:
    static constexpr unsigned int kPoolSize = Qmx_CorrPoolStreams::kPoolSize;
    static constexpr unsigned int kHeaderSize = Qmx_CorrPoolStreams::kHeaderSize;
    // Pools a commit archives at a time: enough to keep a thread busy, few enough to keep
    // little memory.
    static constexpr std::size_t kEmitBlockPools = 32;
    // At most this many pools, so that every handle fits in 32 bits.
    static constexpr unsigned int kMaxPoolCount = 0xFFFFFFFFu / kPoolSize;

    // Turns handles into pointers and back for Qmx_CorrStorage, through its manager, which
    // must outlive it.
    class ManagedSwizzler : public Qmx_CorrPtrSwizzlerT<T, unsigned int> {
    public:
        explicit ManagedSwizzler(Qmx_CorrObjMgrT* manager) : m_manager(manager) {}
        unsigned int GetHandle(T* object) override { return m_manager->GetHandle(object); }
        T* GetPtr(unsigned int handle) override { return m_manager->GetPtr(handle); }

    private:
        Qmx_CorrObjMgrT* m_manager;  // not owned
    };

    // `name` is the pool stream, `dataName` the free-pool stream; `recordSize` the exact
    // size of one object's Archive record. REQUIRES: recordSize * 128 + 20 fits in 32 bits.
    Qmx_CorrObjMgrT(const Vesk::StringBase<char>& name, const Vesk::StringBase<char>& dataName,
                    unsigned int recordSize)
        : m_recordSize(recordSize),
          m_poolRecordSize(recordSize * kPoolSize + PoolT::kRecordHeadSize),
          m_usedStreamSize(0),
          m_poolArena({sizeof(PoolT)}),
          m_name(name),
          m_dataName(dataName),
          m_db(nullptr),
          m_owner(nullptr),
          m_streamEnd(0),
          m_zeros(recordSize, '\0') {
        assert(recordSize <= (0xFFFFFFFFu - PoolT::kRecordHeadSize) / kPoolSize);
        static_assert(PoolT::kCapacity == kPoolSize, "pools hold 128 objects");
        static_assert(PoolT::kBitBytes == Qmx_CorrPoolStreams::kLiveBitBytes,
                      "a pool record opens with its live bits");
        static_assert(alignof(PoolT) <= 8, "the pool arena aligns its blocks to 8 bytes");
    }
    // Deletes every pool in memory, destroying its objects; writes nothing.
    virtual ~Qmx_CorrObjMgrT() {
        for (PoolT* pool : m_pools) DeletePool(pool);
    }
    Qmx_CorrObjMgrT(const Qmx_CorrObjMgrT&) = delete;
    Qmx_CorrObjMgrT& operator=(const Qmx_CorrObjMgrT&) = delete;

    // A new swizzler over this manager; the caller owns it.
    ManagedSwizzler* GetNewSwizzler() { return new ManagedSwizzler(this); }

    // Attaches to `db` and reads the free-pool stream and the pool stream header; no pool is
    // loaded. Creates the pool stream when it is missing. Throws CannotWriteDatabase (with
    // the pool stream name) when the pool stream cannot be opened, InvalidDatabaseFormat
    // (with the database name) when a stream is damaged; after a throw the manager is
    // detached and empty, as constructed. REQUIRES: not attached.
    void OpenDb(Qmx_CorrDb* db, Qmx_CorrStorageData& data, Qmx_CorrObjectOwner* owner) {
        m_db = db;
        m_owner = owner;
        m_data = &data;
        try {
            if (!ReadReusableIndex()) ReadFreePools();
            OpenPoolStream(data);
            ReadHeader();
            CheckFreePools();
        } catch (...) {
            Detach();
            throw;
        }
    }

    // The object of `handle`, loading its pool when needed. Null, with a trace, for 0, for a
    // handle beyond the pools, in an emptied pool, or of a free slot. Throws
    // InvalidDatabaseFormat when the pool's record is damaged.
    T* GetPtr(unsigned int handle) {
        if (handle == 0) return nullptr;
        const unsigned int index = GetPoolIndex(handle);
        if (index >= m_pools.size()) {
            QMX_CORR_TRACE("POOL", 1,
                           "ERROR: Request to get item for handle but handle is out of range. "
                           "Returning NULL.");
            return nullptr;
        }
        PoolT* pool = LoadPool(index);
        T* object = pool ? pool->GetObject(handle % kPoolSize) : nullptr;
        if (!object) {
            QMX_CORR_TRACE("POOL", 2,
                           "Attempt to get pointer by offset but given offset is not in use "
                           "currently.");
        }
        return object;
    }

    // For a search that compares one field of many objects without constructing them: the
    // stored record of the object of `handle` when its pool holds one not constructed yet,
    // else null with `object` set to the object (null for no object). Loads the pool.
    const char* PeekRecord(unsigned int handle, T*& object) {
        object = nullptr;
        const unsigned int index = handle == 0 ? 0 : GetPoolIndex(handle);
        PoolT* pool = handle == 0 || index >= m_pools.size() ? nullptr : LoadPool(index);
        if (!pool) return nullptr;
        if (const char* record = pool->GetStoredRecord(handle % kPoolSize)) return record;
        object = pool->GetObject(handle % kPoolSize);
        return nullptr;
    }

    // 0 for null or for an address in no pool in memory. Throws std::invalid_argument for an
    // address inside a pool's object storage that is not the start of a slot.
    unsigned int GetHandle(const T* object) const {
        const LoadedRange* range = FindRange(object);
        if (!range) return 0;
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(object) - range->begin;
        if (offset % sizeof(T) != 0) {
            throw std::invalid_argument("GetPtrOffset called with invalid pointer");
        }
        return range->baseHandle + static_cast<unsigned int>(offset / sizeof(T));
    }

    // Destroys `object` and gives its slot back; an emptied pool is deleted and its index
    // reused, or dropped when it is the last pool. Null, or an address in no pool in memory,
    // does nothing. Throws the int 1, changing nothing, for an address in a pool that is not a
    // live object.
    void Destroy(T* object) {
        const LoadedRange* range = FindRange(object);
        if (!range) return;
        FreePoolLists& lists = FreePools();
        const unsigned int index = GetPoolIndex(range->baseHandle);
        PoolT* pool = m_pools[index];
        pool->Destroy(object);
        if (!pool->IsEmpty()) {
            lists[pool->GetContainerId()].PushUnique(index);
            return;
        }
        ForgetFreePool(pool->GetContainerId(), index);
        if (index + 1 == m_pools.size()) {
            m_pools.pop_back();
        } else {
            lists[kReuseKey].PushUnique(index);
            m_pools[index] = nullptr;
        }
        Unregister(pool, index);
        DeletePool(pool);
    }

    // The pool of `index`, read from the pool stream when it is not in memory. Null when
    // `index` names no pool, names an emptied pool waiting for reuse, or the pool is not in
    // memory and the manager is detached. Throws InvalidDatabaseFormat for a damaged record;
    // the pool then stays unloaded.
    PoolT* LoadPool(unsigned int index) {
        if (index >= m_pools.size()) return nullptr;
        if (m_pools[index]) return m_pools[index];  // a reusable pool is never in memory
        if (IsReusable(index) || !m_storage) return nullptr;
        QMX_CORR_TRACE("POOL", 8, "Pool " << m_name << ": Loading pool " << index << " from disk.");
        std::unique_ptr<PoolT, PoolDeleter> pool(NewPool(), PoolDeleter{this});
        m_pools[index] = pool.get();
        Register(pool.get(), index);
        try {
            RestorePool(*pool, index);
        } catch (...) {
            m_pools[index] = nullptr;
            Unregister(pool.get(), index);
            throw;
        }
        m_loadedByContainer[pool->GetContainerId()].insert(index);
        QMX_CORR_TRACE("POOL", 11,
                       "Pool " << m_name << ": " << m_loadedPools.size() << " out of "
                               << m_pools.size() << " pools are currently in memory.");
        return pool.release();
    }

    // Writes pool `index` to its place in the pool stream if it is in memory; with `unload`
    // also deletes it (destroying its objects). Detached, nothing is written or unloaded.
    void FlushPool(unsigned int index, bool unload) {
        if (WritePool(index) && unload) UnloadPool(index);
    }

    // Marks the slot of `object` (see Qmx_ObjectPoolT::MarkForDestruction); an address in no
    // pool in memory does nothing.
    void MarkForDestruction(const T* object) {
        const LoadedRange* range = FindRange(object);
        if (!range) return;
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(object) - range->begin;
        m_pools[GetPoolIndex(range->baseHandle)]->MarkForDestruction(
            static_cast<unsigned int>(offset / sizeof(T)));
    }

    // For a database that is closing with nothing left to watch its objects go: deletes every
    // pool in memory without writing it, destroying only the objects of marked slots
    // (Qmx_ObjectPoolT::DiscardObjects). The manager is to be destroyed next.
    void DiscardAllPools() {
        m_lastRange = nullptr;
        m_loadedPools.clear();
        m_loadedByContainer.clear();
        for (PoolT*& pool : m_pools) {
            if (!pool) continue;
            pool->DiscardObjects();
            DeletePool(pool);
            pool = nullptr;
        }
    }

    // Deletes every pool in memory without writing it, for a manager whose pools all equal
    // what the pool stream holds. Detached, nothing is unloaded: it could not be read back.
    void DropAllPools() {
        if (!m_storage) return;
        TraceFlushAll(true);
        for (unsigned int index = 0; index < m_pools.size(); ++index)
            if (m_pools[index]) UnloadPool(index);
    }

    // FlushPool for every pool in memory whose container id is `containerId`.
    void FlushPools(unsigned int containerId, bool unload) {
        QMX_CORR_TRACE("POOL", 11,
                       "Pool " << m_name << ": "
                               << "Flushing all pools with ID " << containerId);
        unsigned int flushed = 0;
        auto loaded = m_loadedByContainer.find(containerId);
        if (loaded != m_loadedByContainer.end() && m_storage) {
            const std::vector<unsigned int> indices(loaded->second.begin(), loaded->second.end());
            for (unsigned int index : indices) {
                FlushPool(index, unload);
                ++flushed;
            }
        }
        QMX_CORR_TRACE("POOL", 11,
                       "Pool " << m_name << ": "
                               << "Flushed " << flushed << " pools"
                               << (unload ? " and removed them from memory." : "."));
    }

    // FlushPool for every pool, in index order.
    void FlushAllPools(bool unload) {
        TraceFlushAll(unload);
        for (unsigned int index = 0; index < m_pools.size(); ++index) FlushPool(index, unload);
    }

    // Writes the free-pool stream (from scratch), and the pool stream: its header and every
    // pool in memory, which stays in memory. Where the database can, the pool stream is
    // written by its commit, straight from the pools in memory and the stream's bytes of the
    // others; AfterCommit then reads on from what was committed. Throws CannotWriteDatabase
    // (with the free-pool stream name) when the free-pool stream cannot be opened or the
    // manager is detached; nothing is written then.
    void Commit() const {
        if (!m_db) QMX_CORR_THROW(CannotWriteDatabase, m_dataName.c_str());
        WriteFreePools();
        const std::uint64_t size = UsedSize(m_pools.size());
        for (const PoolT* pool : m_pools) {
            if (pool) pool->PrepareArchive();
        }
        m_usedStreamSize = 0;
        m_reopenAfterCommit =
            size <= 0xFFFFFFFFu &&
            m_db->WriteAtCommit(m_name, static_cast<std::uint32_t>(size),
                                [this](const Qmx_CorrDb::ByteEmitter& emit) { EmitStream(emit); });
        if (m_reopenAfterCommit) return;
        WriteHeader();
        TraceFlushAll(false);
        for (unsigned int index = 0; index < m_pools.size(); ++index) WritePool(index);
        m_usedStreamSize = static_cast<unsigned int>(UsedSize(m_pools.size()));
        PadStreamTo(m_usedStreamSize);
    }

    // After the database committed: the pool stream is opened again, on the committed bytes
    // that the commit wrote from memory. Throws CannotReadDatabase (with the pool stream name)
    // when it cannot be opened; the manager then reads on from the stream it had.
    void AfterCommit() {
        if (!m_reopenAfterCommit || !m_db) return;
        m_reopenAfterCommit = false;
        Qmx_CorrStream* fresh = m_db->OpenStream(m_name, Qmx_CorrDb::kRead | Qmx_CorrDb::kWrite);
        if (!fresh) {
            QMX_CORR_THROW(CannotReadDatabase, m_name.c_str(),
                           "the stream cannot be opened again after the commit");
        }
        Qmx_CorrStream* old = m_storage->GetStream();
        m_storage.reset(new Qmx_CorrStorage(DbName(), fresh, m_storage->GetData()));
        m_db->CloseStream(old);
        fresh->SeekEnd();
        m_streamEnd = fresh->GetPos();
    }

    // Detaches from the database: closes the pool stream and, after a commit, cuts it to the
    // size that commit used. Pools in memory stay; others can no longer be loaded.
    void CloseDb() {
        if (!m_db) return;
        Qmx_CorrStream* stream = m_storage->GetStream();
        m_storage.reset();
        m_db->CloseStream(stream);
        // SetStreamSize takes an int; a longer stream keeps its stale tail, which no reader
        // looks at.
        if (m_usedStreamSize != 0 && m_usedStreamSize <= static_cast<unsigned int>(INT_MAX)) {
            m_db->SetStreamSize(m_name, static_cast<int>(m_usedStreamSize));
        }
        m_db = nullptr;
    }

    unsigned int GetNumPools() const { return static_cast<unsigned int>(m_pools.size()); }
    unsigned int GetNumLoadedPools() const {
        return static_cast<unsigned int>(m_loadedPools.size());
    }
    bool PoolInMemory(unsigned int index) const {
        return index < m_pools.size() && m_pools[index] != nullptr;
    }
    // Handles below 128 give an index beyond every pool.
    static unsigned int GetPoolIndex(unsigned int handle) { return handle / kPoolSize - 1; }

    // Writes version 0, the pool record size and the pool count at the start of the pool
    // stream. REQUIRES: attached.
    void WriteHeader() const {
        assert(m_storage);
        Qmx_CorrStream* stream = m_storage->GetStream();
        stream->SeekPos(0);
        stream->WriteUINT32(0);
        stream->WriteUINT32(m_poolRecordSize);
        stream->WriteUINT32(static_cast<unsigned int>(m_pools.size()));
        if (m_streamEnd < kHeaderSize) m_streamEnd = kHeaderSize;
    }

    void DbgDump(std::ostream& out, unsigned int indent) const {
        Qmx_CorrDbg::Println(out, indent, "%s", Qmx_CorrDbg::GetDumpName(typeid(*this)).c_str());
        Qmx_CorrDbg::Println(out, indent, "{");
        Qmx_CorrDbg::Println(out, indent + 1, "Contains %d object pools",
                             static_cast<int>(m_pools.size()));
        Qmx_CorrDbg::Println(out, indent + 1, "%d pools are currently loaded",
                             static_cast<int>(m_loadedPools.size()));
        for (unsigned int index = 0; index < m_pools.size(); ++index) {
            if (m_pools[index]) {
                Qmx_CorrDbg::Println(out, indent + 1, "Pool %d:", static_cast<int>(index));
                m_pools[index]->DbgDump(out, indent + 1);
            } else {
                Qmx_CorrDbg::Println(out, indent + 1, "Pool %d is not loaded.",
                                     static_cast<int>(index));
            }
        }
        Qmx_CorrDbg::Println(out, indent, "}");
    }
    void DbgDump() const { DbgDump(std::cerr, 0); }

    // False, without a message, when a pool in memory fails its own check or its address
    // registration, or a registered range belongs to no pool in memory.
    bool DbgValidateState() const {
        for (unsigned int index = 0; index < m_pools.size(); ++index) {
            const PoolT* pool = m_pools[index];
            if (!pool) continue;
            if (!pool->DbgValidateState()) return false;
            auto range = m_loadedPools.find(pool->StorageBegin());
            if (range == m_loadedPools.end() || range->second.baseHandle != BaseHandle(index)) {
                return false;
            }
        }
        for (const auto& entry : m_loadedPools) {
            const unsigned int index = GetPoolIndex(entry.second.baseHandle);
            if (index >= m_pools.size() || !m_pools[index] ||
                m_pools[index]->StorageBegin() != entry.first) {
                return false;
            }
        }
        return true;
    }

protected:
    // A pool of `containerId` with a free slot: the last listed pool of that container that
    // is not full, else a new pool at the last reusable index or at the end. Null when no new
    // pool can be had (the handle space is used up, or the pool is not in memory and the
    // manager is detached). Throws InvalidDatabaseFormat when a listed pool belongs to another
    // container. REQUIRES: containerId != kReuseKey.
    PoolT* GetNextPoolWithFreeSlot(unsigned int containerId) {
        FreePoolLists& lists = FreePools();
        PoolIndexStack& listed = lists[containerId];
        while (!listed.Empty()) {
            PoolT* pool = LoadPool(listed.Back());
            if (!pool) return nullptr;
            if (pool->GetContainerId() != containerId) {
                Refuse(Qmx_CorrException::Reason(
                    "%s belongs to container %u but is listed for container %u",
                    DescribePool(listed.Back()).c_str(), pool->GetContainerId(), containerId));
            }
            if (!pool->IsFull()) return pool;
            listed.PopBack();
        }
        PoolIndexStack& reusable = lists[kReuseKey];
        unsigned int index;
        if (reusable.Empty()) {
            if (m_pools.size() >= MaxPoolCount()) return nullptr;
            m_pools.push_back(nullptr);
            index = static_cast<unsigned int>(m_pools.size() - 1);
        } else {
            index = reusable.Back();
            reusable.PopBack();
        }
        return CreateNewPool(listed, index, containerId);
    }

    // Makes an empty pool of `containerId` at `index` (in memory only until it is flushed)
    // and lists it in `listed`. REQUIRES: entry `index` of the pools exists and is null.
    PoolT* CreateNewPool(PoolIndexStack& listed, unsigned int index, unsigned int containerId) {
        QMX_CORR_TRACE(
            "POOL", 5,
            "Pool " << m_name << ": Creating a new pool for container Id " << containerId);
        PoolT* pool = NewPool();
        pool->SetContainerId(containerId);
        m_pools[index] = pool;
        Register(pool, index);
        m_loadedByContainer[containerId].insert(index);
        listed.PushUnique(index);
        return pool;
    }

    // A new object T(args...) in a free slot of a pool of `containerId`; null when no slot
    // can be had. What the managers of items and explicit relationships create with.
    template <class... Args>
    T* CreateObject(unsigned int containerId, Args&&... args) {
        PoolT* pool = GetNextPoolWithFreeSlot(containerId);
        return pool ? pool->Create(std::forward<Args>(args)...) : nullptr;
    }

private:
    using FreePoolLists = std::map<unsigned int, PoolIndexStack>;
    // The free-pool stream as ReadFreePools read and CheckFreePools checked it.
    struct StoredFreePools {
        std::string bytes;                   // the whole stream
        std::vector<unsigned int> reusable;  // the kReuseKey list, sorted
        bool unread = false;                 // `reusable` came from the index, `bytes` empty
    };
    struct PoolDeleter {
        Qmx_CorrObjMgrT* manager;
        void operator()(PoolT* pool) const { manager->DeletePool(pool); }
    };
    struct LoadedRange {
        std::uintptr_t begin;  // the pool's object storage, [begin, end)
        std::uintptr_t end;
        unsigned int baseHandle;  // handle of slot 0
    };

    static unsigned int BaseHandle(unsigned int index) { return (index + 1) * kPoolSize; }

    // Pools come from an arena of their own: a pool unloaded leaves its block to the next one,
    // and a closing database lets go of a few large chunks rather than of every pool.
    PoolT* NewPool() {
        void* block = m_poolArena.Allocate(0);
        try {
            return ::new (block) PoolT();
        } catch (...) {
            m_poolArena.Release(block, 0);
            throw;
        }
    }
    // Null does nothing.
    void DeletePool(PoolT* pool) {
        if (!pool) return;
        pool->~PoolT();
        m_poolArena.Release(pool, 0);
    }

    Vesk::StringBase<char> DbName() const { return m_db->GetName(); }

    // Refusals of the manager's streams: InvalidDatabaseFormat with the database name and
    // `reason`, built only once the damage is found.
    static std::string Printable(const Vesk::StringBase<char>& name) {
        return Qmx_CorrException::Printable(name);
    }
    std::string DescribePool(unsigned int index) const {
        return Qmx_CorrException::Reason("pool %u of stream '%s'", index,
                                         Printable(m_name).c_str());
    }
    [[noreturn]] void Refuse(const std::string& reason) const {
        QMX_CORR_THROW(InvalidDatabaseFormat, DbName().c_str(), reason.c_str());
    }
    [[noreturn]] void RefuseListed(const std::string& list, unsigned int index) const {
        Refuse(Qmx_CorrException::Reason("%s lists pool %u, stream '%s' has %zu", list.c_str(),
                                         index, Printable(m_name).c_str(), m_pools.size()));
    }

    std::uint64_t UsedSize(std::uint64_t poolCount) const {
        return kHeaderSize + poolCount * m_poolRecordSize;
    }

    // The most pools whose handles fit in 32 bits and whose records end within a 32-bit
    // stream position.
    std::size_t MaxPoolCount() const {
        const std::uint64_t bySize = (0xFFFFFFFFull - kHeaderSize) / m_poolRecordSize;
        return static_cast<std::size_t>(bySize < kMaxPoolCount ? bySize : kMaxPoolCount);
    }

    bool IsReusable(unsigned int index) const {
        if (m_storedFreePools) {
            const std::vector<unsigned int>& stored = m_storedFreePools->reusable;
            return std::binary_search(stored.begin(), stored.end(), index);
        }
        auto reusable = m_poolsWithFreeSlots.find(kReuseKey);
        return reusable != m_poolsWithFreeSlots.end() && reusable->second.Contains(index);
    }

    // Objects are mostly looked up near the one before (a container's items, a chain of
    // relationships), so the last range found is tried before the map.
    const LoadedRange* FindRange(const T* object) const {
        if (!object || m_loadedPools.empty()) return nullptr;
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
        if (m_lastRange && address >= m_lastRange->begin && address < m_lastRange->end)
            return m_lastRange;
        auto next = m_loadedPools.upper_bound(address);
        if (next == m_loadedPools.begin()) return nullptr;
        const LoadedRange& range = (--next)->second;
        if (address >= range.end) return nullptr;
        m_lastRange = &range;
        return &range;
    }

    void Register(const PoolT* pool, unsigned int index) {
        m_loadedPools[pool->StorageBegin()] =
            LoadedRange{pool->StorageBegin(), pool->StorageEnd(), BaseHandle(index)};
    }

    void Unregister(const PoolT* pool, unsigned int index) {
        m_lastRange = nullptr;
        m_loadedPools.erase(pool->StorageBegin());
        auto loaded = m_loadedByContainer.find(pool->GetContainerId());
        if (loaded == m_loadedByContainer.end()) return;
        loaded->second.erase(index);
        if (loaded->second.empty()) m_loadedByContainer.erase(loaded);
    }

    // An emptied pool leaves its container's list; the key goes with its last pool.
    void ForgetFreePool(unsigned int containerId, unsigned int index) {
        FreePoolLists& lists = FreePools();
        auto listed = lists.find(containerId);
        if (listed == lists.end()) return;
        listed->second.Remove(index);
        if (listed->second.Empty()) lists.erase(listed);
    }

    // Back to the state of construction, after an OpenDb that failed.
    void Detach() {
        for (PoolT* pool : m_pools) DeletePool(pool);
        m_pools.clear();
        m_loadedPools.clear();
        m_lastRange = nullptr;
        m_loadedByContainer.clear();
        m_poolsWithFreeSlots.clear();
        m_storedFreePools.reset();
        if (m_storage) {
            Qmx_CorrStream* stream = m_storage->GetStream();
            m_storage.reset();
            m_db->CloseStream(stream);
        }
        m_streamEnd = 0;
        m_db = nullptr;
        m_owner = nullptr;
    }

    // No stream means no free pools. The stream is read whole and kept, and only checked:
    // its lists are parsed when a change first needs them (FreePools), since a reader asks no
    // more than whether a pool is reusable.
    void ReadFreePools() const {
        m_storedFreePools.reset();
        Qmx_CorrStream* stream =
            m_db->OpenStream(m_dataName, Qmx_CorrDb::kRead | Qmx_CorrDb::kPortable);
        if (!stream) return;
        Qmx_CorrStreamCloser closer(m_db, stream);
        auto stored = std::make_unique<StoredFreePools>();
        stored->bytes = Qmx_CorrPoolStreams::ReadFreeLists(*stream, DbName(), m_dataName);
        stored->reusable = Qmx_CorrPoolStreams::ReusablePools(stored->bytes);
        m_storedFreePools = std::move(stored);
    }

    static unsigned int Word(const std::string& bytes, std::size_t at) {
        return Qmx_CorrPoolStreams::Word(bytes, at);
    }
    template <class Visit>
    static void ForEachFreeList(const std::string& bytes, Visit visit) {
        Qmx_CorrPoolStreams::ForEachFreeList(bytes, visit);
    }

    // Every listed index names a pool of the stream, and no pool is listed twice: a pool
    // listed for two containers, or also as reusable, would be handed out twice. Checked at
    // opening, a bit for each pool, beside which the lists cost nothing to walk: a reader
    // trusts the reusable pools, and a damaged list is refused where it always was.
    void CheckFreePools() const {
        if (!m_storedFreePools) return;
        if (m_storedFreePools->unread) {
            const std::vector<unsigned int>& reusable = m_storedFreePools->reusable;
            if (!reusable.empty() && reusable.back() >= m_pools.size())
                RefuseListed("stream '" + Printable(m_dataName + kReusableSuffix) + "'",
                             reusable.back());
            return;
        }
        const std::string& bytes = m_storedFreePools->bytes;
        std::vector<bool> seen(m_pools.size(), false);
        ForEachFreeList(bytes, [&](unsigned int, std::size_t at, unsigned int count) {
            for (; count > 0; --count, at += 4) {
                const unsigned int index = Word(bytes, at);
                if (index >= m_pools.size()) {
                    RefuseListed("stream '" + Printable(m_dataName) + "'", index);
                }
                if (seen[index]) {
                    Refuse(Qmx_CorrException::Reason("stream '%s' lists pool %u twice",
                                                     Printable(m_dataName).c_str(), index));
                }
                seen[index] = true;
            }
        });
    }

    // The free-pool lists, parsed on first need from the stream that opening checked.
    FreePoolLists& FreePools() {
        ParseFreePools();
        return m_poolsWithFreeSlots;
    }
    const FreePoolLists& FreePools() const {
        ParseFreePools();
        return m_poolsWithFreeSlots;
    }

    void ParseFreePools() const {
        if (!m_storedFreePools) return;
        if (m_storedFreePools->unread) {
            // The index gave the reusable pools; the lists are read now, and must agree.
            const std::vector<unsigned int> indexed = m_storedFreePools->reusable;
            ReadFreePools();
            CheckFreePools();
            if (!m_storedFreePools || m_storedFreePools->reusable != indexed) {
                Refuse(Qmx_CorrException::Reason("stream '%s' disagrees with its index '%s'",
                                                 Printable(m_dataName).c_str(),
                                                 Printable(m_dataName + kReusableSuffix).c_str()));
            }
        }
        const std::string& bytes = m_storedFreePools->bytes;
        FreePoolLists lists;
        ForEachFreeList(bytes, [&](unsigned int key, std::size_t at, unsigned int count) {
            PoolIndexStack& listed = lists.emplace_hint(lists.end(), key, PoolIndexStack())->second;
            for (; count > 0; --count, at += 4) listed.PushUnique(Word(bytes, at));
        });
        m_poolsWithFreeSlots = std::move(lists);
        m_storedFreePools.reset();
    }

    void OpenPoolStream(Qmx_CorrStorageData& data) {
        QMX_CORR_TRACE("POOL", 10, "Opening data stream " << m_name);
        const bool exists = m_db->StreamExists(m_name);
        const int mode =
            Qmx_CorrDb::kRead | Qmx_CorrDb::kWrite | (exists ? 0 : Qmx_CorrDb::kTruncate);
        Qmx_CorrStream* stream = m_db->OpenStream(m_name, mode);
        if (!stream) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        m_storage.reset(new Qmx_CorrStorage(DbName(), stream, data));
        if (!exists) WriteHeader();
        stream->SeekEnd();
        m_streamEnd = stream->GetPos();
    }

    // The pool records must fit in what follows the header: a damaged count must not lead
    // to reads beyond the data, and records of another size cannot be ours.
    void ReadHeader() {
        const Qmx_CorrPoolStreams::Header header =
            Qmx_CorrPoolStreams::ReadHeader(*m_storage->GetStream(), DbName(), m_name);
        const unsigned int poolRecordSize = header.recordSize;
        const unsigned int poolCount = header.poolCount;
        if (poolRecordSize != m_poolRecordSize) {
            Refuse(Qmx_CorrException::Reason("stream '%s' has pool records of %u bytes, not %u",
                                             Printable(m_name).c_str(), poolRecordSize,
                                             m_poolRecordSize));
        }
        if (poolCount > MaxPoolCount()) {
            Refuse(Qmx_CorrException::Reason("stream '%s' counts %u pools, more than %zu",
                                             Printable(m_name).c_str(), poolCount, MaxPoolCount()));
        }
        m_storage->CheckCount(poolCount, poolRecordSize);
        QMX_CORR_TRACE("POOL", 11,
                       "Data stream " << m_name << " contains " << poolCount << " pools.");
        m_pools.assign(poolCount, nullptr);
    }

    // The record is read from the file in one piece and parsed in memory.
    void RestorePool(PoolT& pool, unsigned int index) {
        Qmx_CorrStream* stream = m_storage->GetStream();
        const std::uint64_t start = UsedSize(index);
        stream->SeekPos(static_cast<unsigned int>(start));
        m_storage->CheckCount(1, m_poolRecordSize);
        std::string bytes(m_poolRecordSize, '\0');
        stream->read(&bytes[0], m_poolRecordSize);
        Qmx_CorrStream_Buffer buffer(DbName());
        buffer.Assign(std::move(bytes));
        buffer.SetDescriber([this, index] { return DescribePool(index); });
        Qmx_CorrStorage storage(m_storage->GetName(), &buffer, m_storage->GetData());
        pool.Restore(storage, m_owner, m_recordSize);
        pool.SetOrigin(&m_name, index);
        // Each record must take exactly its size, or the slots after it are misread.
        if (buffer.BytesLeft() != 0) {
            Refuse(Qmx_CorrException::Reason(
                "%s leaves %lld of its %u bytes unread", DescribePool(index).c_str(),
                static_cast<long long>(buffer.BytesLeft()), m_poolRecordSize));
        }
    }

    // The records of pools first to end - 1, built in memory to be written in one piece: a
    // pool not in memory as zero bytes (an empty pool). REQUIRES: each pool's PrepareArchive
    // since it last changed.
    std::string ArchivePools(std::size_t first, std::size_t end) const {
        Qmx_CorrStream_Buffer buffer(DbName());
        buffer.Reserve((end - first) * m_poolRecordSize);
        Qmx_CorrStorage storage(m_storage->GetName(), &buffer, m_storage->GetData());
        const std::string emptyPool(m_poolRecordSize, '\0');
        for (std::size_t index = first; index < end; ++index) {
            if (m_pools[index]) {
                m_pools[index]->Archive(storage, m_recordSize, m_zeros.data());
            } else {
                buffer.write(emptyPool.data(), m_poolRecordSize);
            }
        }
        return buffer.TakeBytes();
    }

    // The pool stream as a commit writes it: the header, each pool in memory as it is now,
    // each other one as the stream holds it, zero bytes (an empty pool) where it holds none.
    // Pools in memory are archived in blocks on two threads: nothing else runs meanwhile,
    // and archiving only reads. The stream is read on this thread alone.
    void EmitStream(const Qmx_CorrDb::ByteEmitter& emit) const {
        std::string header;
        for (unsigned int word : {0u, m_poolRecordSize, static_cast<unsigned int>(m_pools.size())})
            Qmx_CorrIndexBytes::AppendUINT32(header, word);
        emit(header.data(), header.size());
        const auto blockPools = [this](std::size_t block) {
            const std::size_t first = block * kEmitBlockPools;
            return std::pair{first, std::min(first + kEmitBlockPools, m_pools.size())};
        };
        const auto archive = [this, &blockPools](std::size_t block, std::string& bytes) {
            const auto [first, end] = blockPools(block);
            bytes = ArchivePools(first, end);
        };
        const auto readStored = [this, &blockPools](std::size_t block, std::string& bytes) {
            const auto [first, end] = blockPools(block);
            Qmx_CorrStream* stream = m_storage->GetStream();
            for (std::size_t index = first; index < end; ++index) {
                const std::uint64_t start = UsedSize(index);
                if (m_pools[index] || start >= m_streamEnd) continue;
                stream->SeekPos(static_cast<unsigned int>(start));
                stream->read(&bytes[(index - first) * m_poolRecordSize],
                             static_cast<unsigned int>(
                                 std::min<std::uint64_t>(m_streamEnd - start, m_poolRecordSize)));
            }
        };
        Qmx_CorrBlockPipeline::Run((m_pools.size() + kEmitBlockPools - 1) / kEmitBlockPools,
                                   archive, readStored, emit);
    }

    // Writes pool `index` to its place; false when it is not in memory or the manager is
    // detached.
    bool WritePool(unsigned int index) const {
        if (index >= m_pools.size() || !m_pools[index] || !m_storage) return false;
        QMX_CORR_TRACE("ARCHIVE", 8,
                       "Pool " << m_name << ": Flushing pool " << index << " to disk.");
        const unsigned int start = static_cast<unsigned int>(UsedSize(index));
        PadStreamTo(start);
        m_pools[index]->PrepareArchive();
        const std::string record = ArchivePools(index, index + 1);
        Qmx_CorrStream* stream = m_storage->GetStream();
        stream->SeekPos(start);
        stream->write(record.data(), static_cast<unsigned int>(record.size()));
        if (m_streamEnd < start + m_poolRecordSize) m_streamEnd = start + m_poolRecordSize;
        return true;
    }

    // Fills the stream with zero bytes up to `size`, so that no pool record lies beyond its
    // end: a pool that was never written reads back as an empty pool.
    void PadStreamTo(unsigned int size) const {
        if (m_streamEnd >= size) return;
        Qmx_CorrStream* stream = m_storage->GetStream();
        stream->SeekPos(m_streamEnd);
        const std::vector<char> zeros(64 * 1024, '\0');
        while (m_streamEnd < size) {
            const unsigned int chunk = size - m_streamEnd < zeros.size()
                                           ? size - m_streamEnd
                                           : static_cast<unsigned int>(zeros.size());
            stream->write(zeros.data(), chunk);
            m_streamEnd += chunk;
        }
    }

    void WriteFreePools() const {
        const FreePoolLists& lists = FreePools();
        {
            Qmx_CorrStream* stream = m_db->OpenStream(
                m_dataName, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate | Qmx_CorrDb::kPortable);
            if (!stream) QMX_CORR_THROW(CannotWriteDatabase, m_dataName.c_str());
            Qmx_CorrStreamCloser closer(m_db, stream);
            stream->WriteUINT32(0);
            stream->WriteUINT32(static_cast<unsigned int>(lists.size()));
            for (const auto& entry : lists) {
                stream->WriteUINT32(entry.first);
                stream->WriteUINT32(static_cast<unsigned int>(entry.second.Size()));
                for (unsigned int index : entry.second.Indices()) stream->WriteUINT32(index);
            }
            // Closing cannot report a failure, so a write that fails must show here, before
            // the pool stream or the database is committed.
            stream->Flush();
        }
        WriteReusableIndex(lists);
    }

    // "<free-pool stream>_Reusable": the reusable pools alone, which is all a reader needs
    // of the free-pool stream, bound to that stream's stored bytes (see docs/file-format.md).
    void WriteReusableIndex(const FreePoolLists& lists) const {
        const std::shared_ptr<const Vesk::ByteSource> described = m_db->GetStoredBytes(m_dataName);
        if (!described) return;  // a database that cannot give stored bytes reads the stream
        std::string index;
        try {
            const std::string stored = Qmx_CorrIndexBytes::ReadAll(*described);
            Qmx_CorrIndexBytes::AppendUINT32(index, 0);
            Qmx_CorrIndexBytes::AppendUINT32(index, static_cast<std::uint32_t>(stored.size()));
            Qmx_CorrIndexBytes::AppendUINT64(
                index, Qmx_CorrIndexBytes::Hash64(stored.data(), stored.size()));
        } catch (const Vesk::IOException&) {
            QMX_CORR_THROW(CannotWriteDatabase, m_dataName.c_str());
        }
        std::vector<unsigned int> reusable;
        const auto listed = lists.find(kReuseKey);
        if (listed != lists.end()) reusable = listed->second.Indices();
        std::sort(reusable.begin(), reusable.end());
        Qmx_CorrIndexBytes::AppendUINT32(index, static_cast<std::uint32_t>(reusable.size()));
        for (unsigned int pool : reusable) Qmx_CorrIndexBytes::AppendUINT32(index, pool);
        Qmx_CorrIndexBytes::AppendUINT64(index,
                                         Qmx_CorrIndexBytes::Hash64(index.data(), index.size()));
        const Vesk::StringBase<char> name = m_dataName + kReusableSuffix;
        Qmx_CorrStreamCloser out(
            m_db, m_db->OpenStream(name, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
        if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, name.c_str());
        out.Get()->write(index.data(), static_cast<unsigned int>(index.size()));
        out.Get()->Flush();
    }

    // The reusable pools from the index, when it describes the free-pool stream as stored;
    // false (nothing read) otherwise, and the stream is read instead.
    bool ReadReusableIndex() {
        const std::shared_ptr<const Vesk::ByteSource> index =
            m_db->GetStoredBytes(m_dataName + kReusableSuffix);
        const std::shared_ptr<const Vesk::ByteSource> described = m_db->GetStoredBytes(m_dataName);
        if (!index || !described || index->size() < 28 || index->size() > 0xFFFFFFFFll)
            return false;
        std::string bytes;
        std::string stored;
        try {
            bytes = Qmx_CorrIndexBytes::ReadAll(*index);
            if (Word(bytes, 0) != 0 || Word(bytes, 4) != described->size()) return false;
            stored = Qmx_CorrIndexBytes::ReadAll(*described);
        } catch (const Vesk::IOException&) {
            return false;
        }
        const std::size_t count = Word(bytes, 16);
        if (bytes.size() != 28 + 4 * count ||
            Qmx_CorrIndexBytes::UINT64At(bytes.data() + 8) !=
                Qmx_CorrIndexBytes::Hash64(stored.data(), stored.size()) ||
            Qmx_CorrIndexBytes::UINT64At(bytes.data() + bytes.size() - 8) !=
                Qmx_CorrIndexBytes::Hash64(bytes.data(), bytes.size() - 8))
            return false;
        auto found = std::make_unique<StoredFreePools>();
        found->unread = true;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned int pool = Word(bytes, 20 + 4 * i);
            if (!found->reusable.empty() && found->reusable.back() >= pool) return false;
            found->reusable.push_back(pool);
        }
        m_storedFreePools = std::move(found);
        return true;
    }

    void UnloadPool(unsigned int index) {
        PoolT* pool = m_pools[index];
        m_pools[index] = nullptr;
        Unregister(pool, index);
        DeletePool(pool);
        QMX_CORR_TRACE("POOL", 11,
                       "Pool " << m_name << ": " << m_loadedPools.size() << " out of "
                               << m_pools.size() << " pools are currently in memory.");
    }

    void TraceFlushAll(bool unload) const {
        QMX_CORR_TRACE("POOL", 11,
                       "Pool " << m_name << ": " << m_loadedPools.size() << " out of "
                               << m_pools.size() << " pools are being flushed"
                               << (unload ? " and removed from memory." : "."));
    }

    unsigned int m_recordSize;                   // bytes of one object's record
    unsigned int m_poolRecordSize;               // m_recordSize * 128 + 20
    mutable unsigned int m_usedStreamSize;       // set by Commit; CloseDb cuts the stream to it
    // Set by a commit the database writes the pool stream for: the stream is stale after it.
    mutable bool m_reopenAfterCommit = false;
    Qmx_CorrBlockArena m_poolArena;              // of the pools, one block each
    std::vector<PoolT*> m_pools;                 // by pool index; null when not in memory; owned
    Vesk::StringBase<char> m_name;               // the pool stream
    Vesk::StringBase<char> m_dataName;           // the free-pool stream
    Qmx_CorrDb* m_db;                            // not owned; null when detached
    std::unique_ptr<Qmx_CorrStorage> m_storage;  // over the pool stream
    Qmx_CorrObjectOwner* m_owner;                // handed to every restored object
    // The nodes of the two indexes of the pools in memory, one or two for each pool: a
    // closing database lets go of them with a few chunks.
    std::pmr::unsynchronized_pool_resource m_nodes;
    // Object storage of each pool in memory, by its first address.
    std::pmr::map<std::uintptr_t, LoadedRange> m_loadedPools{&m_nodes};
    mutable const LoadedRange* m_lastRange = nullptr;  // into m_loadedPools, or null
    // Pools of each container id that may have a free slot; kReuseKey: emptied pools. Filled
    // from m_storedFreePools on first need (FreePools).
    mutable FreePoolLists m_poolsWithFreeSlots;
    // The free-pool stream as opening read it, until it is parsed; null then, and without a
    // stream.
    mutable std::unique_ptr<StoredFreePools> m_storedFreePools;
    Qmx_CorrStorageData* m_data = nullptr;  // of the attached database
    // The indices of the pools in memory, by container id, so that flushing one container's
    // pools does not walk every pool.
    std::pmr::map<unsigned int, std::pmr::set<unsigned int>> m_loadedByContainer{&m_nodes};
    mutable unsigned int m_streamEnd;  // length of the pool stream as far as written
    std::vector<char> m_zeros;         // m_recordSize zero bytes: a free slot's record
};

}  // namespace Qmx_CorrObjMgrTData

#endif
