// Qmx_CorrItemDataMgr: the shared data records of one database's items. Each container has a
// default record, which its items share until one of them first writes a property and gets a
// private record; every record sits in a table slot whose index the item archives. Owned by
// the database's Qmx_CorrObjectOwner. No locking.
//
// Stream "shared_item_data" (UINT8, UINT32 and strings as the storage writes them):
//   format      UINT32   0
//   free slots  UINT32   the table's free-slot counter
//   slot count  UINT32   N
//   then per slot, N times:
//     kind      UINT8    0 free slot; 1 its container's default record; 2 any other record
//     record    Qmx_CorrItemData record (properties, container), for kinds 1 and 2
// Restoring makes each kind-1 record its container's default (a later one wins). With the
// offsets of the records beside the stream (Qmx_CorrRecordOffsets), nothing is read at
// opening: each record is read when an item first asks for it, and the table and defaults are
// filled only once something needs them all (a change, a commit).
#ifndef QMX_CORRITEMDATAMGR_H
#define QMX_CORRITEMDATAMGR_H
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "QmxCorrExport.h"
#include "Qmx_CorrDataTableT.h"
#include "Qmx_CorrItemData.h"

class Qmx_CorrContainer;
class Qmx_CorrDb;
class Qmx_CorrObjectOwner;
class Qmx_CorrRecordOffsets;
class Qmx_CorrStorage;
struct Qmx_CorrStorageData;

class QMX_CORR_EXPORT Qmx_CorrItemDataMgr {
public:
    explicit Qmx_CorrItemDataMgr(Qmx_CorrObjectOwner* owner);
    ~Qmx_CorrItemDataMgr();
    Qmx_CorrItemDataMgr(const Qmx_CorrItemDataMgr&) = delete;
    Qmx_CorrItemDataMgr& operator=(const Qmx_CorrItemDataMgr&) = delete;

    // The container's default record, made and entered in the table on first request. The
    // manager keeps it until RemoveContainer or its own end, so that items made in memory
    // hold it without a share.
    boost::shared_ptr<Qmx_CorrItemData> GetDefaultData(Qmx_CorrContainer* container);
    // A new private record of the container, entered in the table.
    boost::shared_ptr<Qmx_CorrItemData> CreateData(Qmx_CorrContainer* container);
    // Null for a free slot; InvalidRequest for an index beyond the table.
    boost::shared_ptr<Qmx_CorrItemData> GetData(unsigned int index) const;
    // InvalidRequest when the record is in no slot.
    unsigned int GetIndex(const Qmx_CorrItemData* record) const;
    // Whether `record`, which one item holds, is that item's alone: no other item holds it,
    // none that is still in the file, and it is no container's default.
    bool IsOwnedByOneItem(const boost::shared_ptr<Qmx_CorrItemData>& record) const;
    // `record` is the one a deleted item held: its slot is freed when IsOwnedByOneItem; a
    // default or a record still in use stays.
    void ReleaseData(const boost::shared_ptr<Qmx_CorrItemData>& record);
    // Forgets the container's default and frees its slot whoever still holds it.
    void RemoveContainer(Qmx_CorrContainer* container);

    unsigned int GetFreeSlots() const;
    std::size_t GetSlotCount() const;

    // Throws InvalidRequest when a record's container is not in the storage's table.
    void Archive(Qmx_CorrStorage& storage) const;
    // Writes, beside the stream `stream` that Archive wrote last, where its records begin;
    // `end` is that stream's length.
    void WriteOffsets(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                      std::uint32_t end) const;
    // Instead of Restore: leaves the records of `stream` where they are, to be read one by one
    // with the containers of `data` (which must outlive the manager's reading), when offsets
    // that describe the stream are beside it. False, and nothing changed, when there are none.
    bool AttachStored(const Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                      Qmx_CorrStorageData& data);
    // Reads every record still stored; what a commit needs before it renumbers the containers.
    // InvalidDatabaseFormat (database name) when the stream is damaged.
    void ReadAll() const;
    // Throws InvalidDatabaseFormat (database name) for a format other than 0, a kind above 2
    // or counts the stream cannot hold; keeps what was read so far. REQUIRES: no item holds a
    // default record yet (opening).
    void Restore(Qmx_CorrStorage& storage);

    void DbgDump(std::ostream& out, unsigned indent) const;
    void DbgDump() const;

private:
    using Record = boost::shared_ptr<Qmx_CorrItemData>;
    // Reads the stored stream whole into the table and defaults, keeping the records already
    // read; `storage` is positioned at its start.
    void ReadRecords(Qmx_CorrStorage& storage) const;
    const Record& ReadStored(unsigned int index) const;
    // A slot read one by one, or null when its page was never made.
    struct ReadSlot {
        Record record;  // null: a free slot
        bool read = false;
    };
    ReadSlot* FindRead(unsigned int index) const;
    ReadSlot& MakeRead(unsigned int index) const;

    Qmx_CorrObjectOwner* m_owner;  // not owned
    // Filled at once by Restore, or by ReadAll when the records were left stored.
    mutable std::map<Qmx_CorrContainer*, Record> m_defaults;
    mutable Qmx_CorrDataTableT<Qmx_CorrItemData> m_table;
    // While the records are stored: where, the archive's table data, and those read so far.
    mutable std::unique_ptr<Qmx_CorrRecordOffsets> m_stored;
    Qmx_CorrStorageData* m_storedData = nullptr;
    Vesk::StringBase<char> m_dbName;
    Vesk::StringBase<char> m_streamName;  // the stored stream, for what refusals say
    std::uint32_t m_storedSlots = 0;
    std::uint32_t m_storedFreeSlots = 0;
    // The slots read so far, in pages made as they are first wanted: reached as quickly as a
    // table (items ask for their record at every step of a search) without making one as
    // long as the stored table at opening.
    static constexpr std::uint32_t kReadPage = 1024;
    mutable std::vector<std::unique_ptr<ReadSlot[]>> m_read;
    mutable std::vector<std::uint32_t> m_archivedOffsets;  // by the last Archive
};

#endif
