#include "Qmx_CorrNameRepo_Basic.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <future>
#include <new>
#include <string>
#include <typeinfo>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrName_Basic.h"
#include "Qmx_CorrNameSlots.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStream_UTStr.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrNameRepo_Basic";
constexpr const char* kRevision = "1";
constexpr const char* kTraceCategory = "STRING_ARCHIVE";
constexpr unsigned kTraceLevel = 10;
// Even an empty string takes its 4-byte length.
constexpr std::int64_t kMinStringBytes = 4;
constexpr std::size_t kWritePiece = 64 * 1024;
// Chunks of the name index below which they are compressed on the committing thread.
constexpr std::size_t kChunksWorthAThread = 8;

// Every comparison of names passes here, so the exact type is compared rather than searched
// for with dynamic_cast; the record class is final, so the answers are the same.
Qmx_CorrName_Basic* AsBasic(Qmx_CorrNameHandle name) {
    Qmx_CorrName* record = name.GetRecord();
    if (!record || typeid(*record) != typeid(Qmx_CorrName_Basic)) return nullptr;
    return static_cast<Qmx_CorrName_Basic*>(record);
}

// The lowest empty slot above slot 0 from `from` on, or 0 when there is none.
unsigned int FindEmptySlot(const Qmx_CorrStringTable& table, std::size_t from) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < table.size(); ++i) {
        if (table.IsEmpty(i)) return static_cast<unsigned int>(i);
    }
    return 0;
}

// Whether the stored first free slot and free count describe `table`, as the writer keeps
// them: the count of empty slots, and the lowest of them (0 when there is none).
bool CountersAgree(const Qmx_CorrStringTable& table, unsigned int firstFreeSlot,
                   unsigned int freeCount) {
    std::uint64_t empty = 0;
    for (std::size_t i = 1; i < table.size(); ++i) empty += table.IsEmpty(i) ? 1 : 0;
    if (empty != freeCount) return false;
    return firstFreeSlot == FindEmptySlot(table, 1);
}

// Records name their repository by a number rather than its address, which keeps a record
// within the smallest allocation the heap makes: a database has one record per item. No
// two repositories of a process get the same number (wrapping takes 2^32 of them), whichever
// threads make them.
std::atomic<unsigned int> g_lastRepositoryId{0};

unsigned int NextRepositoryId() { return g_lastRepositoryId.fetch_add(1) + 1; }

using Qmx_CorrException::Reason;

// The name table's refusals say which stream holds it: the database's own, or a copy.
[[noreturn]] void RefuseTable(const Qmx_CorrStream& stream, const Vesk::StringBase<char>& dbName,
                              const std::string& what) {
    QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(), (stream.Describe() + " " + what).c_str());
}

}  // namespace

Qmx_CorrNameRepo_Basic::Qmx_CorrNameRepo_Basic()
    : m_id(NextRepositoryId()),
      m_records({sizeof(Qmx_CorrName_Basic)}),
      m_nullRecord(new Qmx_CorrName_Basic(m_id, 0, 0, 0)),
      m_firstFreeSlot(0),
      m_freeCount(0),
      m_tableRead(true) {}

Qmx_CorrNameRepo_Basic::~Qmx_CorrNameRepo_Basic() { delete m_nullRecord; }

void Qmx_CorrNameRepo_Basic::Archive(Qmx_CorrDb* db) const {
    ReadWholeTable();
    // The index's chunks are compressed on a thread of their own while the table is written
    // (both only read it); a small table is not worth a thread.
    std::future<std::vector<std::string>> chunks = std::async(
        m_table.size() > kChunksWorthAThread * Qmx_CorrNameSlots::kChunkSlots
            ? std::launch::async
            : std::launch::deferred,
        [this] { return Qmx_CorrNameSlots::CompressChunks(m_table); });
    Qmx_CorrStream* stream = db->OpenStream(kStreamName, kArchiveMode);
    if (!stream) QMX_CORR_THROW(CannotWriteDatabase, db->GetName().c_str());
    try {
        WriteTable(*stream);
    } catch (...) {
        db->CloseStream(stream);
        throw;
    }
    db->CloseStream(stream);
    Qmx_CorrNameSlots::Write(*db, m_table, chunks.get(), m_firstFreeSlot, m_freeCount);
    QMX_CORR_TRACE(kTraceCategory, kTraceLevel,
                   "Wrote " << m_table.size() << " total strings. (including empty slots)");
    QMX_CORR_TRACE(kTraceCategory, kTraceLevel,
                   "Currently there are " << m_freeCount << " empty slots in the string table.");
    // The statistic sorts a copy of the whole table: the trace statement evaluates it only
    // when the record is written.
    QMX_CORR_TRACE(kTraceCategory, kTraceLevel,
                   "There are " << CountDuplicates()
                                << " strings that were duplicates of other strings or were "
                                   "empty slots.");
}

void Qmx_CorrNameRepo_Basic::Restore(Qmx_CorrDb* db) {
    std::unique_ptr<Qmx_CorrNameSlots> slots = Qmx_CorrNameSlots::Open(*db);
    if (slots) {
        m_table.Reset();
        m_firstFreeSlot = slots->GetFirstFreeSlot();
        m_freeCount = slots->GetFreeCount();
        m_slots = std::move(slots);
        m_tableRead = false;
        m_lazyAppended = 0;
        m_lazyFreed.clear();
        m_dbName = db->GetName();
        QMX_CORR_TRACE(kTraceCategory, kTraceLevel,
                       "Read in " << m_slots->size() - 1 << " strings.");
        return;
    }
    Qmx_CorrStream* stream = db->OpenStream(kStreamName, kRestoreMode);
    if (!stream) {
        m_table.Reset();
        m_firstFreeSlot = 0;
        m_freeCount = 0;
        m_slots.reset();
        m_tableRead = true;
        return;
    }
    try {
        ReadTable(*stream, db->GetName());
    } catch (...) {
        db->CloseStream(stream);
        throw;
    }
    db->CloseStream(stream);
    m_slots.reset();
    m_tableRead = true;
    QMX_CORR_TRACE(kTraceCategory, kTraceLevel, "Read in " << m_table.size() - 1 << " strings.");
}

unsigned int Qmx_CorrNameRepo_Basic::GetNameArchiveSize() const { return 8; }

void Qmx_CorrNameRepo_Basic::ArchiveName(Qmx_CorrStorage& storage, Qmx_CorrNameHandle name) const {
    const Qmx_CorrName_Basic* record = GetValidRecord(name);
    storage.WriteUINT32(record ? record->GetRefCount() : 0);
    storage.WriteUINT32(record ? record->GetIndex() : 0);
}

Qmx_CorrNameHandle Qmx_CorrNameRepo_Basic::RestoreName(Qmx_CorrStorage& storage) {
    const unsigned int refCount = storage.ReadUINT32();
    const unsigned int index = storage.ReadUINT32();
    return Qmx_CorrNameHandle(NewRecord(refCount, index));
}

Qmx_CorrNameHandle Qmx_CorrNameRepo_Basic::CreateName(const Vesk::StringBase<char>& text) {
    if (text.empty()) return GetNullName();
    // Make the record first: if the allocation fails, the table is unchanged.
    Qmx_CorrName_Basic* record = NewRecord(1, 0);
    try {
        record->m_index = PlaceString(text);
    } catch (...) {
        DestroyRecord(record);
        throw;
    }
    return Qmx_CorrNameHandle(record);
}

Vesk::StringBase<char> Qmx_CorrNameRepo_Basic::GetString(Qmx_CorrNameHandle name) const {
    const Qmx_CorrName_Basic* record = GetValidRecord(name);
    if (!record) return Vesk::StringBase<char>();
    const std::string_view text = Text(record->GetIndex());
    return Vesk::StringBase<char>(text.data(), text.size());
}

Qmx_CorrNameHandle Qmx_CorrNameRepo_Basic::CopyName(Qmx_CorrNameHandle name) {
    Qmx_CorrName_Basic* record = AsBasic(name);
    if (!record || record->GetIndex() == 0) return GetNullName();
    ++record->m_refCount;
    ++record->m_holderCount;
    return name;
}

void Qmx_CorrNameRepo_Basic::ReleaseName(Qmx_CorrNameHandle name) {
    Qmx_CorrName_Basic* record = AsBasic(name);
    if (!record) return;
    if (GetValidRecord(name) && record->GetIndex() != 0) {
        if (--record->m_refCount == 0) FreeSlot(record->GetIndex());
    }
    DropHolder(record);
}

void Qmx_CorrNameRepo_Basic::DiscardName(Qmx_CorrNameHandle name) {
    // Not even the record is read: it goes with the repository, and reading the records of
    // millions of items leaving memory is what closing them would cost.
    if (!m_records.Reuses()) return;
    Qmx_CorrName_Basic* record = AsBasic(name);
    if (record) DropHolder(record);
}

bool Qmx_CorrNameRepo_Basic::IsLess(Qmx_CorrNameHandle a, Qmx_CorrNameHandle b) const {
    if (a.GetRecord() == b.GetRecord()) return false;
    const Qmx_CorrName_Basic* left = GetValidRecord(a);
    const Qmx_CorrName_Basic* right = GetValidRecord(b);
    if (!left || !right) return false;
    return Text(left->GetIndex()) < Text(right->GetIndex());
}

bool Qmx_CorrNameRepo_Basic::NamesStoredText(Qmx_CorrNameHandle name) {
    return GetValidRecord(name) != nullptr;
}

bool Qmx_CorrNameRepo_Basic::GetStoredText(Qmx_CorrNameHandle name, std::string_view& text) const {
    const Qmx_CorrName_Basic* record = GetValidRecord(name);
    if (!record) return false;
    text = Text(record->GetIndex());
    return true;
}

bool Qmx_CorrNameRepo_Basic::GetSlotText(unsigned int slot, std::string_view& text) const {
    if (slot >= GetTableSize()) return false;
    text = Text(slot);
    return true;
}

bool Qmx_CorrNameRepo_Basic::IsEqual(Qmx_CorrNameHandle a, Qmx_CorrNameHandle b) const {
    if (a.GetRecord() == b.GetRecord()) return true;
    const Qmx_CorrName_Basic* left = GetValidRecord(a);
    const Qmx_CorrName_Basic* right = GetValidRecord(b);
    if (!left || !right) return false;
    return Text(left->GetIndex()) == Text(right->GetIndex());
}

Qmx_CorrNameRepo_Basic* Qmx_CorrNameRepo_Basic::GetDefault() {
    static Qmx_CorrNameRepo_Basic repository;
    return &repository;
}

Qmx_CorrNameHandle Qmx_CorrNameRepo_Basic::GetNullName() const {
    return Qmx_CorrNameHandle(m_nullRecord);
}

const Qmx_CorrName_Basic* Qmx_CorrNameRepo_Basic::GetValidRecord(Qmx_CorrNameHandle name) const {
    const Qmx_CorrName_Basic* record = AsBasic(name);
    if (!record || record->GetRepositoryId() != m_id) return nullptr;
    return record->GetIndex() < GetTableSize() ? record : nullptr;
}

std::string_view Qmx_CorrNameRepo_Basic::Text(std::size_t slot) const {
    if (!m_tableRead) {
        std::string_view text;
        if (slot >= m_slots->size() || m_lazyFreed.count(static_cast<unsigned int>(slot)) != 0)
            return text;
        if (m_slots->Get(slot, text)) return text;
        // A damaged chunk of the index: the table answers, or says that it is damaged too.
        ReadWholeTable();
    }
    return m_table.Get(slot);
}

void Qmx_CorrNameRepo_Basic::ReadWholeTable() const {
    if (m_tableRead) return;
    const std::shared_ptr<const Vesk::ByteSource>& stored = m_slots->GetTableBytes();
    std::string bytes(static_cast<std::size_t>(stored->size()), '\0');
    try {
        stored->readat(0, &bytes[0], bytes.size());
    } catch (const Vesk::IOException&) {
        QMX_CORR_THROW(
            InvalidDatabaseFormat, m_dbName.c_str(),
            Qmx_CorrException::Reason("the file no longer holds stream '%s'", kStreamName).c_str());
    }
    Qmx_CorrStream_UTStr stream(
        Vesk::File::openbuffer(bytes.data(), bytes.size(), Vesk::File::kRead, kStreamName),
        m_dbName);
    stream.SetStreamName(kStreamName);
    // The counters have followed every change since the restore; the table catches up.
    const unsigned int firstFreeSlot = m_firstFreeSlot;
    const unsigned int freeCount = m_freeCount;
    ReadTable(stream, m_dbName);
    for (std::size_t i = 0; i < m_lazyAppended; ++i) m_table.Push(std::string_view());
    for (const unsigned int slot : m_lazyFreed) m_table.Clear(slot);
    m_firstFreeSlot = firstFreeSlot;
    m_freeCount = freeCount;
    m_lazyAppended = 0;
    m_lazyFreed.clear();
    m_tableRead = true;
}

void Qmx_CorrNameRepo_Basic::RecordLookup(const Vesk::StringBase<char>& text) {
    if (text.empty() || m_freeCount != 0) return;
    if (m_tableRead) {
        m_table.Push(std::string_view());
    } else {
        ++m_lazyAppended;
    }
    m_firstFreeSlot = static_cast<unsigned int>(GetTableSize() - 1);
    m_freeCount = 1;
}

unsigned int Qmx_CorrNameRepo_Basic::PlaceString(const Vesk::StringBase<char>& text) {
    ReadWholeTable();
    if (m_freeCount == 0) {
        m_table.Push(text);
        return static_cast<unsigned int>(m_table.size() - 1);
    }
    const unsigned int index = m_firstFreeSlot;
    assert(index > 0 && index < m_table.size());
    m_table.Set(index, text);
    --m_freeCount;
    if (m_freeCount != 0) m_firstFreeSlot = FindEmptySlot(m_table, index + 1);
    if (m_freeCount == 0 || m_firstFreeSlot == 0) {
        m_freeCount = 0;
        m_firstFreeSlot = 0;
    }
    return index;
}

void Qmx_CorrNameRepo_Basic::FreeSlot(unsigned int index) {
    // A slot that is already empty was freed before through a stale copy of its record;
    // counting it twice would make the counters disagree with the table.
    if (!m_tableRead) return FreeSlotLazily(index);
    if (m_table.IsEmpty(index)) return;
    if (m_freeCount == 0 || index < m_firstFreeSlot) m_firstFreeSlot = index;
    ++m_freeCount;
    m_table.Clear(index);
}

// Names are released when their objects close, which must not cost the whole table nor throw.
void Qmx_CorrNameRepo_Basic::FreeSlotLazily(unsigned int index) {
    std::string_view text;
    if (index >= m_slots->size() || m_lazyFreed.count(index) != 0) return;
    if (!m_slots->Get(index, text)) {
        // The index cannot tell whether the slot is empty; the table can, unless it is
        // damaged too, and then no commit can write it, so the count no longer matters.
        try {
            ReadWholeTable();
            return FreeSlot(index);
        } catch (const Qmx_CorrException::Base&) {
        }
    } else if (text.empty()) {
        return;
    }
    if (m_freeCount == 0 || index < m_firstFreeSlot) m_firstFreeSlot = index;
    ++m_freeCount;
    m_lazyFreed.insert(index);
}

void Qmx_CorrNameRepo_Basic::DropHolder(Qmx_CorrName_Basic* record) {
    if (record->m_holderCount == 0) return;  // a null record
    if (--record->m_holderCount == 0) DestroyRecord(record);
}

Qmx_CorrName_Basic* Qmx_CorrNameRepo_Basic::NewRecord(unsigned int refCount, unsigned int index) {
    return ::new (m_records.Allocate(0)) Qmx_CorrName_Basic(m_id, refCount, index);
}

void Qmx_CorrNameRepo_Basic::DestroyRecord(Qmx_CorrName_Basic* record) {
    record->~Qmx_CorrName_Basic();
    m_records.Release(record, 0);
}

std::size_t Qmx_CorrNameRepo_Basic::CountDuplicates() const {
    std::vector<std::string_view> texts;
    texts.reserve(m_table.size());
    for (std::size_t i = 0; i < m_table.size(); ++i) texts.push_back(m_table.Get(i));
    std::sort(texts.begin(), texts.end());
    const auto distinct = std::unique(texts.begin(), texts.end()) - texts.begin();
    return m_table.size() - static_cast<std::size_t>(distinct);
}

void Qmx_CorrNameRepo_Basic::WriteTable(Qmx_CorrStream& stream) const {
    stream.WriteUINT32(kFormatVersion);
    stream.WriteUINT32(m_firstFreeSlot);
    stream.WriteUINT32(m_freeCount);
    stream.WriteUINT32(static_cast<unsigned int>(m_table.size() - 1));
    // Gathered into pieces of some size: two calls through the stream per name cost more than
    // compressing it.
    std::string piece;
    piece.reserve(kWritePiece);
    for (std::size_t i = 1; i < m_table.size(); ++i) {
        const std::string_view text = m_table.Get(i);
        char length[4];
        Vesk_Endian::EncodeUINT32LE(static_cast<std::uint32_t>(text.size()), length);
        piece.append(length, 4);
        if (piece.size() + text.size() > kWritePiece) {
            stream.write(piece.data(), static_cast<unsigned int>(piece.size()));
            piece.clear();
            stream.write(text.data(), static_cast<unsigned int>(text.size()));
        } else {
            piece.append(text);
        }
    }
    stream.write(piece.data(), static_cast<unsigned int>(piece.size()));
}

void Qmx_CorrNameRepo_Basic::ReadTable(Qmx_CorrStream& stream,
                                       const Vesk::StringBase<char>& dbName) const {
    const unsigned int version = stream.ReadUINT32();
    if (version != kFormatVersion) {
        RefuseTable(
            stream, dbName,
            Reason("has format version %u, this library reads %u", version, kFormatVersion));
    }
    const unsigned int firstFreeSlot = stream.ReadUINT32();
    const unsigned int freeCount = stream.ReadUINT32();
    const unsigned int count = stream.ReadUINT32();
    // Compare the count with the bytes left first: a damaged count must not become a huge
    // allocation. Where the stream cannot tell (compressed), nothing is reserved and the
    // reads below end at the stream's end.
    const std::int64_t left = stream.BytesLeft();
    if (left >= 0 && count > left / kMinStringBytes) {
        RefuseTable(stream, dbName,
                    Reason("counts %u names, too many for the %lld bytes left", count,
                           static_cast<long long>(left)));
    }
    Qmx_CorrStringTable table;
    if (left >= 0) table.Reserve(count);
    for (unsigned int i = 0; i < count; ++i) table.Push(stream.ReadString());
    if (stream.HasMoreBytes()) RefuseTable(stream, dbName, "has bytes after its last name");
    if (!CountersAgree(table, firstFreeSlot, freeCount))
        RefuseTable(stream, dbName, "has free-slot counters that disagree with its names");
    m_table.swap(table);
    m_firstFreeSlot = firstFreeSlot;
    m_freeCount = freeCount;
}
