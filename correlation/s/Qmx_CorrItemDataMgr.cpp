/*
 * Keeps a slot table of shared item-data records, with one default record per container. It writes
 * the table as a format word, a free-slot count and a slot count, then one kind byte plus a record
 * for each slot. After AttachStored it answers counts from the stored header and GetData from
 * single records found through per-slot offsets, caching each record in paged read slots. Every
 * call that changes or searches the whole table first calls ReadAll, which parses the entire
 * stream, adopts the records already handed out and leaves stored mode. Archive records where each
 * slot starts, and WriteOffsets, called after it, saves those offsets together with the end.
 */
#include "Qmx_CorrItemDataMgr.h"

#include <iostream>
#include <typeinfo>

#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrDb.h"
#include "Qmx_CorrRecordOffsets.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Qmx_CorrStream_Packed.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_IOException.h"

namespace {
const char* const kSourceFile = "s/Qmx_CorrItemDataMgr";
const char* const kRevision = "1";

// The format word written first by Archive and required by ReadRecords and AttachStored; any other
// value is refused.
const unsigned int kFormat = 0;
// The byte before each slot: a free slot has nothing after it, while the other two kinds are
// followed by a record and differ only in whether ReadRecords enters it in the defaults map.
enum : unsigned char { kFreeSlot = 0, kDefaultRecord = 1, kOtherRecord = 2 };

}  // namespace

// The owner is handed to every record this manager makes or reads.
Qmx_CorrItemDataMgr::Qmx_CorrItemDataMgr(Qmx_CorrObjectOwner* owner) : m_owner(owner) {}

Qmx_CorrItemDataMgr::~Qmx_CorrItemDataMgr() = default;

// Reads the whole table first so that a stored default is found. The map lookup inserts an empty
// entry for a new container, which is then filled and added to a slot, so a second call returns
// the same record.
boost::shared_ptr<Qmx_CorrItemData> Qmx_CorrItemDataMgr::GetDefaultData(
    Qmx_CorrContainer* container) {
    ReadAll();
    boost::shared_ptr<Qmx_CorrItemData>& entry = m_defaults[container];
    if (!entry) {
        entry.reset(new Qmx_CorrItemData(m_owner, container));
        m_table.Add(entry);
    }
    return entry;
}

// Always makes a new record, even when the container already has a default.
boost::shared_ptr<Qmx_CorrItemData> Qmx_CorrItemDataMgr::CreateData(Qmx_CorrContainer* container) {
    ReadAll();
    boost::shared_ptr<Qmx_CorrItemData> record(new Qmx_CorrItemData(m_owner, container));
    m_table.Add(record);
    return record;
}

// In stored mode the bound is the header's slot count and the record is read alone; otherwise the
// live table answers. A free slot gives an empty pointer.
boost::shared_ptr<Qmx_CorrItemData> Qmx_CorrItemDataMgr::GetData(unsigned int index) const {
    if (m_stored) {
        if (index >= m_storedSlots)
            QMX_CORR_THROW(InvalidRequest, "Qmx_CorrItemDataMgr::GetData: index beyond the table");
        return ReadStored(index);
    }
    if (index >= m_table.GetSize())
        QMX_CORR_THROW(InvalidRequest, "Qmx_CorrItemDataMgr::GetData: index beyond the table");
    return m_table.GetSlot(index);
}

// Throws InvalidRequest when the record occupies no slot, for example after its slot was freed.
unsigned int Qmx_CorrItemDataMgr::GetIndex(const Qmx_CorrItemData* record) const {
    ReadAll();
    unsigned int slot = 0;
    if (!m_table.Find(record, slot))
        QMX_CORR_THROW(InvalidRequest, "Qmx_CorrItemDataMgr::GetIndex: the record is in no slot");
    return slot;
}

bool Qmx_CorrItemDataMgr::IsOwnedByOneItem(
    const boost::shared_ptr<Qmx_CorrItemData>& record) const {
    // Counted with every stored record in the table, which then holds one share and the
    // defaults map another: a record read for one item alone is held by nothing else yet,
    // though items not read share it in the file.
    ReadAll();
    return record.use_count() == 2;
}

// Frees the slot only when IsOwnedByOneItem holds; a record shared further keeps its slot.
void Qmx_CorrItemDataMgr::ReleaseData(const boost::shared_ptr<Qmx_CorrItemData>& record) {
    if (IsOwnedByOneItem(record)) m_table.Free(record.get());
}

void Qmx_CorrItemDataMgr::RemoveContainer(Qmx_CorrContainer* container) {
    ReadAll();
    auto it = m_defaults.find(container);
    if (it == m_defaults.end()) return;
    // Copied before the erase, so the record outlives the map entry until its slot is freed.
    const boost::shared_ptr<Qmx_CorrItemData> record = it->second;
    m_defaults.erase(it);
    m_table.Free(record.get());
}

// Stored mode answers from the header without parsing any record.
unsigned int Qmx_CorrItemDataMgr::GetFreeSlots() const {
    return m_stored ? m_storedFreeSlots : m_table.GetFreeSlots();
}

std::size_t Qmx_CorrItemDataMgr::GetSlotCount() const {
    return m_stored ? m_storedSlots : m_table.GetSize();
}

// The method is const, yet it reads the whole stream and rewrites m_archivedOffsets, so those
// members are changed from const methods.
void Qmx_CorrItemDataMgr::Archive(Qmx_CorrStorage& storage) const {
    ReadAll();
    storage.WriteUINT32(kFormat);
    storage.WriteUINT32(m_table.GetFreeSlots());
    storage.WriteUINT32(static_cast<unsigned int>(m_table.GetSize()));
    // Cleared each time, so the offsets describe only this write.
    m_archivedOffsets.clear();
    Qmx_CorrStream* const stream = storage.GetStream();
    for (std::size_t i = 0; i < m_table.GetSize(); ++i) {
        // Taken before the kind byte, so each slot's range begins with the byte ReadStored reads
        // first.
        m_archivedOffsets.push_back(stream->GetPos());
        const boost::shared_ptr<Qmx_CorrItemData>& record = m_table.GetSlot(i);
        if (!record) {
            storage.WriteUINT8(kFreeSlot);
            continue;
        }
        // Decided by the defaults map, not by how many items hold the record now: a private
        // record whose item is not in memory must come back private.
        auto it = m_defaults.find(record->GetContainer());
        const bool isDefault = it != m_defaults.end() && it->second == record;
        storage.WriteUINT8(isDefault ? kDefaultRecord : kOtherRecord);
        record->Archive(storage);
    }
}

void Qmx_CorrItemDataMgr::Restore(Qmx_CorrStorage& storage) {
    // Dropping the stored state and the read cache first keeps ReadRecords from adopting records
    // read from a previously attached stream.
    m_stored.reset();
    m_read.clear();
    ReadRecords(storage);
}

void Qmx_CorrItemDataMgr::ReadRecords(Qmx_CorrStorage& storage) const {
    m_table.Clear();
    m_defaults.clear();
    const unsigned int format = storage.ReadUINT32();
    if (format != kFormat) {
        QMX_CORR_THROW(InvalidDatabaseFormat, storage.GetName().c_str(),
                       Qmx_CorrException::Reason("%s has format version %u, this library reads %u",
                                                 storage.Describe().c_str(), format, kFormat)
                           .c_str());
    }
    m_table.SetFreeSlots(storage.ReadUINT32());
    const unsigned int count = storage.ReadUINT32();
    storage.CheckCount(count, 1);
    m_table.Reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned char kind = storage.ReadUINT8();
        if (kind == kFreeSlot) {
            // A free slot is kept as an empty pointer, so later indices keep their positions.
            m_table.Append(boost::shared_ptr<Qmx_CorrItemData>());
            continue;
        }
        if (kind > kOtherRecord) {
            QMX_CORR_THROW(InvalidDatabaseFormat, storage.GetName().c_str(),
                           Qmx_CorrException::Reason("record %u of %s has kind %u, above %u", i,
                                                     storage.Describe().c_str(), kind, kOtherRecord)
                               .c_str());
        }
        // Parsed even when a read copy exists, because parsing is what moves the storage past this
        // record.
        boost::shared_ptr<Qmx_CorrItemData> record(new Qmx_CorrItemData(m_owner, storage));
        // Items already hold the records read one by one: those stay the table's.
        const ReadSlot* read = FindRead(i);
        if (read && read->record) record = read->record;
        m_table.Append(record);
        // A later default for the same container replaces the earlier map entry.
        if (kind == kDefaultRecord) m_defaults[record->GetContainer()] = record;
    }
}

// Call after Archive. Appending the end gives one more offset than there are slots, so slot i
// spans offsets i to i+1; with offsets 12, 13, 40 and end 75, slot 1 lies from 13 up to 40.
void Qmx_CorrItemDataMgr::WriteOffsets(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                                       std::uint32_t end) const {
    std::vector<std::uint32_t> offsets = m_archivedOffsets;
    offsets.push_back(end);
    Qmx_CorrRecordOffsets::Write(db, stream, offsets);
}

// Returns false with nothing changed when the bytes are missing, shorter than the 12-byte header,
// unreadable, of another format, or without usable offsets. The storage data is kept by pointer
// and must outlive stored mode.
bool Qmx_CorrItemDataMgr::AttachStored(const Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                                       Qmx_CorrStorageData& data) {
    const std::shared_ptr<const Vesk::ByteSource> bytes = db.GetStoredBytes(stream);
    char header[12];
    if (!bytes || bytes->size() < static_cast<std::int64_t>(sizeof header)) return false;
    try {
        bytes->readat(0, header, sizeof header);
    } catch (const Vesk::IOException&) {
        return false;
    }
    // The header holds the three words Archive writes first, little-endian: format at 0, free
    // slots at 4, slot count at 8.
    if (Vesk_Endian::DecodeUINT32LE(header) != kFormat) return false;
    const std::uint32_t slots = Vesk_Endian::DecodeUINT32LE(header + 8);
    std::unique_ptr<Qmx_CorrRecordOffsets> offsets = Qmx_CorrRecordOffsets::Open(db, stream, slots);
    if (!offsets) return false;
    // State is replaced only after every check has passed.
    m_table.Clear();
    m_defaults.clear();
    m_stored = std::move(offsets);
    m_storedData = &data;
    m_dbName = db.GetName();
    m_streamName = stream;
    m_storedSlots = slots;
    m_storedFreeSlots = Vesk_Endian::DecodeUINT32LE(header + 4);
    m_read.clear();
    return true;
}

// index / kReadPage picks the page and the remainder picks the entry; a page not yet made yields
// null.
Qmx_CorrItemDataMgr::ReadSlot* Qmx_CorrItemDataMgr::FindRead(unsigned int index) const {
    const std::size_t page = index / kReadPage;
    return page < m_read.size() && m_read[page] ? &m_read[page][index % kReadPage] : nullptr;
}

Qmx_CorrItemDataMgr::ReadSlot& Qmx_CorrItemDataMgr::MakeRead(unsigned int index) const {
    const std::size_t page = index / kReadPage;
    if (page >= m_read.size()) m_read.resize(page + 1);
    // Pages are separate arrays, so resizing the page vector never moves an entry and references
    // returned earlier stay valid.
    if (!m_read[page]) m_read[page].reset(new ReadSlot[kReadPage]);
    return m_read[page][index % kReadPage];
}

const Qmx_CorrItemDataMgr::Record& Qmx_CorrItemDataMgr::ReadStored(unsigned int index) const {
    // A cached read is returned even when it holds an empty pointer for a free slot.
    if (const ReadSlot* read = FindRead(index))
        if (read->read) return read->record;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    if (m_stored->Find(index, begin, end)) {
        Qmx_CorrStream_Packed stream(Vesk::ByteSource::part(m_stored->GetStreamBytes(), begin,
                                                            end - begin),
                                     m_dbName, nullptr);
        Qmx_CorrStorage storage(m_dbName, &stream, *m_storedData);
        try {
            const unsigned char kind = storage.ReadUINT8();
            Record record;
            // A free-slot kind leaves the record empty, and it is still cached if nothing follows
            // the kind byte.
            if (kind == kDefaultRecord || kind == kOtherRecord)
                record.reset(new Qmx_CorrItemData(m_owner, storage));
            // A record must fill its place exactly, or the offsets do not describe it.
            if (kind <= kOtherRecord && storage.BytesLeft() == 0) {
                ReadSlot& slot = MakeRead(index);
                slot.record = record;
                slot.read = true;
                return slot.record;
            }
        } catch (const Qmx_CorrException::Base&) {
        }
    }
    // The offsets do not lead to a record: the stream read whole answers, or says it is
    // damaged.
    ReadAll();
    // ReadAll has left stored mode, so the live table now holds the slot.
    return m_table.GetSlot(index);
}

// Leaves stored mode by parsing the whole stream through ReadRecords; it does nothing when not
// attached.
void Qmx_CorrItemDataMgr::ReadAll() const {
    if (!m_stored) return;
    Qmx_CorrStream_Packed stream(m_stored->GetStreamBytes(), m_dbName, nullptr);
    stream.SetStreamName(m_streamName);
    Qmx_CorrStorage storage(m_dbName, &stream, *m_storedData);
    try {
        ReadRecords(storage);
    } catch (const Qmx_CorrException::IncorrectPropertyType&) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_dbName.c_str(),
                       (stream.Describe() + " holds a property of no known type").c_str());
    }
    // Bytes after the last slot mean the counts disagree with the stream.
    if (storage.BytesLeft() > 0) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_dbName.c_str(),
                       Qmx_CorrException::Reason("%s has %lld bytes after its last record",
                                                 stream.Describe().c_str(),
                                                 static_cast<long long>(storage.BytesLeft()))
                           .c_str());
    }
    // Reached only after a full read; on a throw the manager stays attached. The read cache goes
    // because ReadRecords has adopted its records into the table.
    m_stored.reset();
    m_read.clear();
}

// Prints only an empty block headed by the type's dump name.
void Qmx_CorrItemDataMgr::DbgDump(std::ostream& out, unsigned indent) const {
    Qmx_CorrDbg::PrintEmptyBlock(out, indent,
                                 Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrItemDataMgr)));
}

void Qmx_CorrItemDataMgr::DbgDump() const { DbgDump(std::cerr, 0); }
