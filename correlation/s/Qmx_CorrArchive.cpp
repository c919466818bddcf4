#include "Qmx_CorrArchive.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Qmx_CorrArchiveHeader.h"
#include "Qmx_CorrContainerTable.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItemDataMgr.h"
#include "Qmx_CorrItemRelOverflowMgr.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedExpRelMgr.h"
#include "Qmx_CorrManagedImplicitRelationship.h"
#include "Qmx_CorrManagedItemMgr.h"
#include "Qmx_CorrNameRepository.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrOverflowIndex.h"
#include "Qmx_CorrRecordOffsets.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Qmx_CorrStream_Emitter.h"
#include "Vesk_File.h"

namespace {
const char* const kSourceFile = "s/Qmx_CorrArchive";
const char* const kRevision = "1";

const char* const kInfo = Qmx_CorrArchiveHeader::kStreamName;
const char* const kItemData = "shared_item_data";
const char* const kRelData = "shared_rel_data";
const char* const kItemRelOverflow = "item_rel_overflow";
const char* const kRelItemOverflow = "rel_item_overflow";
const char* const kContainers = "containers";
const char* const kImpRels = "irels";
const int kReadMode = Qmx_CorrDb::kRead;
const int kWriteMode = Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate;

// The fewest bytes a record can take: a damaged table size is compared with the stream before
// any memory is set aside for it. A container: private flag, parent, name record, an empty
// stream name, id and three counts; an implicit relationship: data index, two containers, two
// flags and the direction.
const unsigned int kMinContainerRecord = 1 + 4 + 8 + 4 + 4 + 12;
const unsigned int kMinImpRelRecord = 4 + 4 + 4 + 1 + 4 + 1;

using Qmx_CorrException::Printable;
using Qmx_CorrException::Reason;

// What a refusal says of a stream that the database does not give: whether it is there at all.
std::string Unopened(const Qmx_CorrDb& db, const char* name) {
    return Reason(db.StreamExists(name) ? "stream '%s' cannot be opened" : "stream '%s' is missing",
                  name);
}

}  // namespace

Qmx_CorrArchive::Qmx_CorrArchive(const Vesk::StringBase<char>& dbName,
                                 const Vesk::StringBase<char>& tempDir, const Managers& managers)
    : m_topContainerOrdinal(0),
      m_managers(managers),
      m_owner(managers.owner),
      m_itemSwizzler(managers.items->GetNewSwizzler()),
      m_expRelSwizzler(managers.expRels->GetNewSwizzler()) {
    QMX_CORR_TRACE("ARCHIVE", 10, "Opening archive '" << dbName << "' for reading");
    OpenDatabase(dbName, tempDir);
    m_storageData.containers.clear();
    m_storageData.implicitRelationships.clear();
    m_storageData.itemSwizzler = m_itemSwizzler.get();
    m_storageData.expRelSwizzler = m_expRelSwizzler.get();
    try {
        ReadInfo();
        QMX_CORR_TRACE("ARCHIVE", 10, "Restoring the name repository from archive.");
        m_owner->GetNameRepo()->Restore(m_db.get());
        RestoreContainers();
        RestoreManagers();
        RestoreImplicitRelationships();
        CheckGraph();
    } catch (...) {
        DiscardRestored();
        Close();
        throw;
    }
    m_containerEntries.Release();
    m_impRelEntries.Release();
}

// In a directory of the host's the database still gets a fresh directory of its own, so that
// two databases never unpack into the same one; it is made only once the database writes.
void Qmx_CorrArchive::OpenDatabase(const Vesk::StringBase<char>& dbName,
                                   const Vesk::StringBase<char>& tempDir) {
    if (tempDir.empty()) {
        m_db.reset(new Qmx_CorrDb_Internal(dbName));
    } else {
        m_db.reset(
            new Qmx_CorrDb_Internal(dbName, tempDir, Qmx_CorrDb_Internal::TempDirUse::kOwn));
    }
}

void Qmx_CorrArchive::CloseDatabase() { m_db.reset(); }

Qmx_CorrArchive::~Qmx_CorrArchive() {
    ForgetContainerTable();
    Close();
}

void Qmx_CorrArchive::Close() {
    m_managers.expRels->CloseDb();
    m_managers.items->CloseDb();
    CloseDatabase();
}

Qmx_CorrManagedContainer* Qmx_CorrArchive::GetTopContainer() const {
    if (m_storageData.containers.empty()) return nullptr;
    return m_storageData.containers[m_topContainerOrdinal];
}

void Qmx_CorrArchive::ForgetContainer(const Qmx_CorrManagedContainer& container) {
    if (m_containerTable) m_containerTable->Forget(container);
}

unsigned int Qmx_CorrArchive::GetNumImplicitRelationships() const {
    return static_cast<unsigned int>(m_storageData.implicitRelationships.size());
}

Qmx_CorrManagedImplicitRelationship* Qmx_CorrArchive::GetImplicitRelationship(
    unsigned int index) const {
    return index < m_storageData.implicitRelationships.size()
               ? m_storageData.implicitRelationships[index]
               : nullptr;
}

// Every ordinal must resolve to the final address of its object before the first record that
// names it is read, so the tables are filled with raw memory that the restore constructs in.
void Qmx_CorrArchive::ReadInfo() {
    QMX_CORR_TRACE("ARCHIVE", 10, "Reading archive info from " << kInfo << " stream.");
    Qmx_CorrArchiveHeader header;
    const Vesk::StringBase<char> dbName = m_db->GetName();
    if (!header.Read(*m_db)) {
        // Only a new database has no "info". Streams without it are a graph whose header was
        // lost: restored into a new graph, their stale pools and records would be committed
        // beside it into a file that no longer opens.
        // The checksums of a committed empty database describe no graph.
        const auto* file = dynamic_cast<const Qmx_CorrDb_Internal*>(m_db.get());
        const auto isGraph = [](const Vesk::StringBase<char>& name) {
            return name != Qmx_CorrChecksums::kStreamName;
        };
        if (file) {
            const std::vector<Vesk::StringBase<char>> names = file->GetStreamNames();
            if (std::any_of(names.begin(), names.end(), isGraph)) {
                QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                               Reason("stream '%s' is missing", kInfo).c_str());
            }
        }
        return;
    }
    const unsigned int containerCount = header.containerTableSize;
    const unsigned int impRelCount = header.impRelTableSize;
    CheckTableSize(containerCount, kContainers, kMinContainerRecord, 2);
    CheckTableSize(impRelCount, kImpRels, kMinImpRelRecord, 1);
    m_storageData.containerVersion = header.containerVersion;
    m_storageData.itemVersion = header.itemVersion;
    m_storageData.expRelVersion = header.expRelVersion;
    m_storageData.impRelVersion = header.impRelVersion;
    m_storageData.objectDataVersion = header.objectDataVersion;
    m_topContainerOrdinal = header.topContainerOrdinal;
    const unsigned int nextContainerId = header.nextContainerId;
    if (m_topContainerOrdinal == 0 || m_topContainerOrdinal >= containerCount) {
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' names container %u of %u as the top", kInfo,
                              m_topContainerOrdinal, containerCount)
                           .c_str());
    }
    // Records whose offsets are known are built when reached; the others all at once.
    m_storageData.containers.assign(containerCount, nullptr);
    m_containerTable = Qmx_CorrContainerTable::Open(*m_db, kContainers, m_storageData, m_owner);
    if (!m_containerTable) {
        m_containerEntries.Prepare(containerCount, m_storageData.containers);
        QMX_CORR_TRACE("ARCHIVE", 10,
                       "Initializing memory for " << containerCount << " containers");
    }
    m_impRelEntries.Prepare(impRelCount, m_storageData.implicitRelationships);
    QMX_CORR_TRACE("ARCHIVE", 10,
                   "Initializing memory for " << impRelCount << " implicit relationships");
    m_owner->SetNextContainerId(nextContainerId);
}

// A table of `size` entries (the null entry included, at least `least`) must fit records of at
// least `minRecord` bytes in `streamName`; a database that announces records but lacks their
// stream is refused too.
void Qmx_CorrArchive::CheckTableSize(unsigned int size, const char* streamName,
                                     unsigned int minRecord, unsigned int least) const {
    const Vesk::StringBase<char> dbName = m_db->GetName();
    if (size < least) {
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' gives '%s' a table of %u, fewer than %u", kInfo,
                              streamName, size, least)
                           .c_str());
    }
    if (size == 1) return;
    Qmx_CorrStreamCloser stream(m_db.get(), m_db->OpenStream(streamName, kReadMode));
    if (!stream.Get())
        QMX_CORR_THROW(CannotReadDatabase, dbName.c_str(), Unopened(*m_db, streamName).c_str());
    const std::int64_t bytes = stream.Get()->BytesLeft();
    if (bytes >= 0 &&
        static_cast<std::uint64_t>(size - 1) * minRecord > static_cast<std::uint64_t>(bytes)) {
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' holds %lld bytes, too few for %u records of at least %u",
                              streamName, static_cast<long long>(bytes), size - 1, minRecord)
                           .c_str());
    }
}

void Qmx_CorrArchive::RefuseSpareBytes(const char* streamName, std::int64_t spare) const {
    QMX_CORR_THROW(InvalidDatabaseFormat, m_db->GetName().c_str(),
                   Reason("stream '%s' has %lld bytes after its last record", streamName,
                          static_cast<long long>(spare))
                       .c_str());
}

void Qmx_CorrArchive::RestoreManagers() {
    if (m_owner->GetItemDataMgr()->AttachStored(*m_db, kItemData, m_storageData)) {
        QMX_CORR_TRACE("ARCHIVE", 10,
                       "Restoring the shared item data from the " << kItemData << " stream.");
    } else {
        RestoreStream(kItemData, "Restoring the shared item data from the ",
                      [this](Qmx_CorrStorage& s) { m_owner->GetItemDataMgr()->Restore(s); });
    }
    RestoreStream(kRelData, "Restoring the shared relationship data from the ",
                  [this](Qmx_CorrStorage& s) { m_owner->GetRelDataMgr()->Restore(s); });
    if (m_managers.itemRelOverflow)
        RestoreOverflow(*m_managers.itemRelOverflow, kItemRelOverflow,
                        "Restoring the item->relationship overflow data from the ");
    if (m_managers.relItemOverflow)
        RestoreOverflow(*m_managers.relItemOverflow, kRelItemOverflow,
                        "Restoring the relationship->item overflow data from the ");
    QMX_CORR_TRACE("ARCHIVE", 10, "Restoring the explicit relationships data from archive.");
    m_managers.expRels->OpenDb(m_db.get(), m_storageData, m_owner);
    QMX_CORR_TRACE("ARCHIVE", 10, "Restoring the item data from archive.");
    m_managers.items->OpenDb(m_db.get(), m_storageData, m_owner);
}

// With an index that describes the stream, the lists stay where they are and are read one by
// one as they are wanted.
template <class Overflow>
void Qmx_CorrArchive::RestoreOverflow(Overflow& overflow, const char* name, const char* trace) {
    if (std::unique_ptr<Qmx_CorrOverflowIndex> index = Qmx_CorrOverflowIndex::Open(*m_db, name)) {
        QMX_CORR_TRACE("ARCHIVE", 10, trace << name << " stream.");
        overflow.AttachStored(std::move(index));
        return;
    }
    RestoreStream(name, trace, [&overflow](Qmx_CorrStorage& s) { overflow.Restore(s); });
}

template <class Reader>
void Qmx_CorrArchive::RestoreStream(const char* name, const char* trace, Reader read) {
    Qmx_CorrStreamCloser stream(m_db.get(), m_db->OpenStream(name, kReadMode));
    if (!stream.Get()) return;
    QMX_CORR_TRACE("ARCHIVE", 10, trace << name << " stream.");
    const Vesk::StringBase<char> dbName = m_db->GetName();
    Qmx_CorrStorage storage(dbName, stream.Get(), m_storageData);
    try {
        read(storage);
    } catch (const Qmx_CorrException::IncorrectPropertyType&) {
        // A stored property tag that is neither type is damage, not a caller's mistake.
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' holds a property of no known type", name).c_str());
    }
    // Spare bytes mean a count was damaged and records would silently be missing.
    if (storage.BytesLeft() > 0) RefuseSpareBytes(name, storage.BytesLeft());
}

// Before anything whose records name containers: with a table that builds them when reached,
// the top container must be there for the others to join.
void Qmx_CorrArchive::RestoreContainers() {
    QMX_CORR_TRACE("ARCHIVE", 10,
                   "Restoring the container data from the " << kContainers << " stream.");
    if (!m_containerTable) {
        RestoreTable(m_containerEntries, kContainers);
        return;
    }
    m_storageData.containerTable = m_containerTable.get();
    m_containerTable->BuildTop(m_topContainerOrdinal);
}

void Qmx_CorrArchive::RestoreImplicitRelationships() {
    QMX_CORR_TRACE("ARCHIVE", 10,
                   "Restoring the implicit data from the " << kImpRels << " stream.");
    RestoreTable(m_impRelEntries, kImpRels);
}

// Constructs every entry from its record in the table's memory; any failure is reported as a
// database that cannot be read.
template <class T>
void Qmx_CorrArchive::RestoreTable(Qmx_CorrRestoreTable<T>& table, const char* name) {
    if (table.Full()) return;
    const Vesk::StringBase<char> dbName = m_db->GetName();
    Qmx_CorrStreamCloser stream(m_db.get(), m_db->OpenStream(name, kReadMode));
    if (!stream.Get())
        QMX_CORR_THROW(CannotReadDatabase, dbName.c_str(), Unopened(*m_db, name).c_str());
    Qmx_CorrStorage storage(dbName, stream.Get(), m_storageData);
    try {
        while (!table.Full()) table.ConstructNext(storage, m_owner);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        QMX_CORR_THROW(
            CannotReadDatabase, dbName.c_str(),
            Reason("record %zu of stream '%s' cannot be read", table.Constructed() + 1, name)
                .c_str());
    }
    // Records beyond the table: the table size or a record was damaged.
    if (storage.BytesLeft() > 0) {
        QMX_CORR_THROW(CannotReadDatabase, dbName.c_str(),
                       Reason("stream '%s' has %lld bytes after its last record", name,
                              static_cast<long long>(storage.BytesLeft()))
                           .c_str());
    }
}

// The restored records must form one tree under the top container, every container listed
// by exactly its parent, and every implicit relationship listed by exactly its two containers;
// otherwise the objects would be destroyed twice or never, or outlive what they name.
void Qmx_CorrArchive::CheckGraph() const {
    const auto& containers = m_storageData.containers;
    if (containers.empty()) return;
    if (m_containerTable) {
        m_containerTable->CheckRelationships(m_storageData.implicitRelationships);
        return;
    }
    const Vesk::StringBase<char> dbName = m_db->GetName();
    const auto refuse = [&dbName](const std::string& reason) {
        QMX_CORR_THROW(CannotReadDatabase, dbName.c_str(), reason.c_str());
    };
    std::unordered_map<const Qmx_CorrContainer*, unsigned int> listedAsChild;
    std::unordered_map<const Qmx_CorrImplicitRelationship*, unsigned int> listedOut, listedIn;
    for (std::size_t i = 1; i < containers.size(); ++i) {
        const Qmx_CorrManagedContainer* container = containers[i];
        for (const Qmx_CorrManagedContainer* child : container->GetContainers()) {
            if (!child || child->GetParent() != container || ++listedAsChild[child] > 1)
                refuse(Reason(
                    "container %zu lists a child that is missing, another's or listed twice", i));
        }
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships()) {
            if (!rel || rel->GetSrcContainer() != container || ++listedOut[rel] > 1)
                refuse(
                    Reason("container %zu lists an outgoing relationship that is missing, "
                           "another's or listed "
                           "twice",
                           i));
        }
        for (const Qmx_CorrImplicitRelationship* rel : container->GetIncomingRelationships()) {
            if (!rel || rel->GetDstContainer() != container || ++listedIn[rel] > 1)
                refuse(
                    Reason("container %zu lists an incoming relationship that is missing, "
                           "another's or listed "
                           "twice",
                           i));
        }
    }
    std::unordered_set<unsigned int> ids;
    for (std::size_t i = 1; i < containers.size(); ++i) {
        // Every committed container writes its items stream; without it the container's
        // items could not be found, nor deleted with it.
        if (!m_db->StreamExists(containers[i]->GetItemsStreamName())) {
            refuse(Reason("stream '%s' of container %zu is missing",
                          Printable(containers[i]->GetItemsStreamName()).c_str(), i));
        }
        // The id names the container's items stream and its items' pools: two containers
        // with one id, or a new container given an id in use, would share both.
        const unsigned int id = containers[i]->GetContainerId();
        if (id >= m_owner->GetLastContainerId() || !ids.insert(id).second) {
            refuse(Reason("container %zu has id %u, in use or not below %u", i, id,
                          m_owner->GetLastContainerId()));
        }
    }
    const Qmx_CorrManagedContainer* top = GetTopContainer();
    if (top->GetParent() || listedAsChild.count(top) != 0 ||
        listedAsChild.size() != containers.size() - 2 || CountTree(top) != containers.size() - 1)
        refuse("the containers do not form one tree under the top container");
    const auto& rels = m_storageData.implicitRelationships;
    if (listedOut.size() != rels.size() - 1 || listedIn.size() != rels.size() - 1)
        refuse("an implicit relationship is not listed by both its containers");
}

// The containers reachable from `top`, each counted once; a cycle cannot be reached from the
// top, so the count stays short of the table.
std::size_t Qmx_CorrArchive::CountTree(const Qmx_CorrManagedContainer* top) {
    std::size_t count = 0;
    std::vector<const Qmx_CorrManagedContainer*> pending{top};
    while (!pending.empty()) {
        const Qmx_CorrManagedContainer* container = pending.back();
        pending.pop_back();
        ++count;
        for (const Qmx_CorrManagedContainer* child : container->GetContainers())
            pending.push_back(child);
    }
    return count;
}

// After a failed restore: destroys what was constructed and frees the rest, containers first
// (each let go of its children first, which may be raw memory).
void Qmx_CorrArchive::DiscardRestored() {
    auto& containers = m_storageData.containers;
    if (m_containerTable) {
        // Only the tree under the top container was built; it goes as a whole.
        if (!containers.empty()) delete containers[m_topContainerOrdinal];
        ForgetContainerTable();
    }
    m_containerEntries.Discard(
        [](Qmx_CorrManagedContainer& container) { container.GetContainers().clear(); });
    m_impRelEntries.Discard();
    containers.clear();
    m_storageData.implicitRelationships.clear();
}

void Qmx_CorrArchive::Commit(const Qmx_CorrManagedContainer* top) {
    if (!top) return;
    const Qmx_CorrObjectOwner* const owner = m_owner;
    const Qmx_CorrNameRepository* const repo = owner->GetNameRepo();
    const Qmx_CorrItemDataMgr* const itemData = owner->GetItemDataMgr();
    const Qmx_CorrRelDataMgr* const relData = owner->GetRelDataMgr();
    const Qmx_CorrItemRelOverflowMgr* const itemRelOverflow = m_managers.itemRelOverflow;
    const Qmx_CorrRelItemOverflowMgr* const relItemOverflow = m_managers.relItemOverflow;
    // Records still stored name containers by the ordinals that RebuildTables replaces.
    itemData->ReadAll();
    if (m_containerTable) {
        // Every record is built, for the tree to be written whole; one left over belongs to
        // no tree, and a commit without it would lose it silently.
        CountTree(top);
        m_containerTable->CheckAllBuilt();
    }
    RebuildTables(top);
    ForgetContainerTable();
    if (repo) repo->Archive(m_db.get());
    // Sized first, then written by the database's commit: its index needs its length.
    const auto writeItemData = [itemData](Qmx_CorrStorage& s) { itemData->Archive(s); };
    const std::uint64_t itemDataSize = SizeOf(writeItemData);
    WriteAtCommit(kItemData, itemDataSize, writeItemData);
    itemData->WriteOffsets(*m_db, kItemData, static_cast<std::uint32_t>(itemDataSize));
    WriteStream(kRelData, [relData](Qmx_CorrStorage& s) { relData->Archive(s); });
    Qmx_CorrRecordOffsets::Write(*m_db, kContainers,
                                 WriteRecords(kContainers, m_storageData.containers),
                                 Qmx_CorrRecordOffsets::Cover::kStream);
    WriteRecords(kImpRels, m_storageData.implicitRelationships);
    m_managers.expRels->Commit();
    m_managers.items->Commit();
    // Objects in memory are written in the current record versions, and the info stream must
    // say so: a file that held none of them may name another version, and would then refuse
    // what this commit writes.
    if (m_managers.items->GetNumLoadedPools() != 0)
        m_storageData.itemVersion = Qmx_CorrStorageData::kItemVersion;
    if (m_managers.expRels->GetNumLoadedPools() != 0)
        m_storageData.expRelVersion = Qmx_CorrStorageData::kExpRelVersion;
    if (itemRelOverflow) {
        WriteAtCommit(kItemRelOverflow, itemRelOverflow->GetArchiveSize(),
                      [itemRelOverflow](Qmx_CorrStorage& s) { itemRelOverflow->Archive(s); });
        itemRelOverflow->WriteIndex(*m_db, kItemRelOverflow);
    }
    if (relItemOverflow) {
        WriteAtCommit(kRelItemOverflow, relItemOverflow->GetArchiveSize(),
                      [relItemOverflow](Qmx_CorrStorage& s) { relItemOverflow->Archive(s); });
        relItemOverflow->WriteIndex(*m_db, kRelItemOverflow);
    }
    WriteInfo();
    m_db->Commit();
    // Both pool managers read on from the committed file: the second even when the first
    // cannot.
    try {
        m_managers.expRels->AfterCommit();
    } catch (...) {
        m_managers.items->AfterCommit();
        throw;
    }
    m_managers.items->AfterCommit();
}

// Both tables in tree order, null entry first: containers depth first (children in list
// order), each implicit relationship where it is first met among their lists. The order is
// the graph's, never the heap's, so the same graph gives the same file.
void Qmx_CorrArchive::RebuildTables(const Qmx_CorrManagedContainer* top) {
    auto& containers = m_storageData.containers;
    auto& rels = m_storageData.implicitRelationships;
    containers.assign(1, nullptr);
    rels.assign(1, nullptr);
    std::unordered_set<const Qmx_CorrImplicitRelationship*> met;
    std::vector<const Qmx_CorrManagedContainer*> pending{top};
    while (!pending.empty()) {
        const Qmx_CorrManagedContainer* container = pending.back();
        pending.pop_back();
        containers.push_back(const_cast<Qmx_CorrManagedContainer*>(container));
        for (const auto* list :
             {&container->GetOutgoingRelationships(), &container->GetIncomingRelationships()})
            for (Qmx_CorrImplicitRelationship* rel : *list)
                if (met.insert(rel).second)
                    rels.push_back(static_cast<Qmx_CorrManagedImplicitRelationship*>(rel));
        const auto& children = container->GetContainers();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    m_storageData.IndexTables();
    m_topContainerOrdinal = 1;
}

template <class Writer>
void Qmx_CorrArchive::WriteStream(const char* name, Writer write) {
    const Vesk::StringBase<char> dbName = m_db->GetName();
    Qmx_CorrStreamCloser stream(m_db.get(), m_db->OpenStream(name, kWriteMode));
    if (!stream.Get()) QMX_CORR_THROW(CannotWriteDatabase, dbName.c_str());
    Qmx_CorrStorage storage(dbName, stream.Get(), m_storageData);
    write(storage);
}

template <class Writer>
void Qmx_CorrArchive::WriteAtCommit(const char* name, std::uint64_t size, Writer write) {
    const Vesk::StringBase<char> dbName = m_db->GetName();
    const auto atCommit = [this, dbName, write](const Qmx_CorrDb::ByteEmitter& emit) {
        Qmx_CorrStream_Emitter stream(emit, dbName);
        Qmx_CorrStorage storage(dbName, &stream, m_storageData);
        write(storage);
        stream.Flush();
    };
    if (size > 0xFFFFFFFFu ||
        !m_db->WriteAtCommit(name, static_cast<std::uint32_t>(size), atCommit))
        WriteStream(name, write);
}

template <class Writer>
std::uint64_t Qmx_CorrArchive::SizeOf(Writer write) {
    const Vesk::StringBase<char> dbName = m_db->GetName();
    const Qmx_CorrDb::ByteEmitter discard = [](const char*, std::size_t) {};
    Qmx_CorrStream_Emitter counter(discard, dbName);
    Qmx_CorrStorage storage(dbName, &counter, m_storageData);
    write(storage);
    return counter.GetLength();
}

// Gives where each record begins, then where the last ends.
template <class T>
std::vector<std::uint32_t> Qmx_CorrArchive::WriteRecords(const char* name,
                                                         const std::vector<T*>& table) {
    const Vesk::StringBase<char> dbName = m_db->GetName();
    Qmx_CorrStreamCloser stream(m_db.get(), m_db->OpenStream(name, kWriteMode));
    if (!stream.Get()) QMX_CORR_THROW(CannotWriteDatabase, dbName.c_str());
    Qmx_CorrStorage storage(dbName, stream.Get(), m_storageData);
    std::vector<std::uint32_t> offsets;
    offsets.reserve(table.size());
    try {
        for (std::size_t i = 1; i < table.size(); ++i) {
            offsets.push_back(stream.Get()->GetPos());
            table[i]->Archive(storage);
        }
        offsets.push_back(stream.Get()->GetPos());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        QMX_CORR_THROW(CannotWriteDatabase, dbName.c_str());
    }
    return offsets;
}

void Qmx_CorrArchive::ForgetContainerTable() {
    m_storageData.containerTable = nullptr;
    m_containerTable.reset();
}

void Qmx_CorrArchive::WriteInfo() {
    const Qmx_CorrStorageData& data = m_storageData;
    Qmx_CorrArchiveHeader header;
    header.containerTableSize = static_cast<unsigned int>(data.containers.size());
    header.impRelTableSize = static_cast<unsigned int>(data.implicitRelationships.size());
    header.containerVersion = data.containerVersion;
    header.itemVersion = data.itemVersion;
    header.expRelVersion = data.expRelVersion;
    header.impRelVersion = data.impRelVersion;
    header.objectDataVersion = data.objectDataVersion;
    header.topContainerOrdinal = m_topContainerOrdinal;
    header.nextContainerId = m_owner->GetLastContainerId();
    WriteStream(kInfo, [&header](Qmx_CorrStorage& s) { header.Write(s); });
}
