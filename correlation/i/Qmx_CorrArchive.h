// Qmx_CorrArchive: a whole correlation graph as the streams of one database file. The
// constructor opens the file and restores the graph in a fixed order (name repository,
// containers, shared data, overflow lists, pool managers, implicit relationships); items and
// explicit relationships stay in their pools until used, and so do the containers below the
// top one when the file says where each record lies ("containers_Offsets"): they are built
// when first reached. Commit writes everything back in a fixed order and commits the file.
// Created by the data manager, which takes the restored top container and implicit
// relationships over; the archive owns the database object, the two swizzlers and the
// ordinal tables of the records. One thread at a time.
//
// Stream "info" holds the header (Qmx_CorrArchiveHeader.h): the sizes of the ordinal tables,
// the record versions and the top container. "containers" holds the records of container
// table entries 1 to N - 1 in order, "irels" those of the implicit relationships; the other
// streams are their managers'.
#ifndef QMX_CORRARCHIVE_H
#define QMX_CORRARCHIVE_H
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QmxCorrExport.h"
#include "Qmx_CorrPtrSwizzlerT.h"
#include "Qmx_CorrRestoreTable.h"
#include "Qmx_CorrStorageData.h"
#include "Vesk_StringBase.h"

class Qmx_CorrContainerTable;
class Qmx_CorrDb;
class Qmx_CorrItemDataMgr;
class Qmx_CorrItemRelOverflowMgr;
class Qmx_CorrManagedContainer;
class Qmx_CorrManagedExpRelMgr;
class Qmx_CorrManagedImplicitRelationship;
class Qmx_CorrManagedItemMgr;
class Qmx_CorrNameRepository;
class Qmx_CorrObjectOwner;
class Qmx_CorrRelDataMgr;
class Qmx_CorrRelItemOverflowMgr;

class QMX_CORR_EXPORT Qmx_CorrArchive {
public:
    // What the archive restores into and commits from: the two pool managers, the overflow
    // managers (either may be null: its stream is then neither read nor written) and the
    // owner, which gives the name repository and the shared data. None is owned.
    struct Managers {
        Qmx_CorrManagedItemMgr* items;
        Qmx_CorrManagedExpRelMgr* expRels;
        Qmx_CorrItemRelOverflowMgr* itemRelOverflow;
        Qmx_CorrRelItemOverflowMgr* relItemOverflow;
        Qmx_CorrObjectOwner* owner;
    };

    // Opens `dbName` (created when missing) and restores what it holds into `managers`, which
    // must outlive the archive. `tempDir`, when not empty, is the directory in which the
    // database makes its own temporary directory. Throws InvalidDatabaseFormat or
    // CannotReadDatabase (database name) for a damaged file (one that holds streams but no
    // "info" among them); nothing of a failed restore survives, and the file is left as it
    // was.
    Qmx_CorrArchive(const Vesk::StringBase<char>& dbName, const Vesk::StringBase<char>& tempDir,
                    const Managers& managers);
    // Detaches both pool managers (cutting their pool streams to size) and closes the
    // database; the restored objects belong to the data manager.
    ~Qmx_CorrArchive();
    Qmx_CorrArchive(const Qmx_CorrArchive&) = delete;
    Qmx_CorrArchive& operator=(const Qmx_CorrArchive&) = delete;

    // Writes the tree under `top` and everything the managers hold, then commits the file.
    // Nothing happens without a top container. Throws CannotWriteDatabase (database name)
    // when a stream cannot be written.
    void Commit(const Qmx_CorrManagedContainer* top);

    // Null for a new database (no "info").
    Qmx_CorrManagedContainer* GetTopContainer() const;
    // A container is being deleted: a stored record that still names it is damage from now.
    void ForgetContainer(const Qmx_CorrManagedContainer& container);
    // The table size, null entry 0 included; 0 for a new database.
    unsigned int GetNumImplicitRelationships() const;
    // Null for 0.
    Qmx_CorrManagedImplicitRelationship* GetImplicitRelationship(unsigned int index) const;
    Qmx_CorrDb* GetDatabase() const { return m_db.get(); }

private:
    void OpenDatabase(const Vesk::StringBase<char>& dbName, const Vesk::StringBase<char>& tempDir);
    void CloseDatabase();
    void ReadInfo();
    void CheckTableSize(unsigned int size, const char* streamName, unsigned int minRecord,
                        unsigned int least) const;
    [[noreturn]] void RefuseSpareBytes(const char* streamName, std::int64_t spare) const;
    // Lets go of the managers' pools and the database, in that order: after a failed restore
    // and at the end.
    void Close();
    void RestoreManagers();
    template <class Overflow>
    void RestoreOverflow(Overflow& overflow, const char* name, const char* trace);
    template <class Reader>
    void RestoreStream(const char* name, const char* trace, Reader read);
    void RestoreContainers();
    void RestoreImplicitRelationships();
    template <class T>
    void RestoreTable(Qmx_CorrRestoreTable<T>& table, const char* name);
    void CheckGraph() const;
    static std::size_t CountTree(const Qmx_CorrManagedContainer* top);
    void DiscardRestored();
    void RebuildTables(const Qmx_CorrManagedContainer* top);
    template <class Writer>
    void WriteStream(const char* name, Writer write);
    // WriteStream, run by the database's commit straight into the committed file where it
    // can: `size` is what `write` writes, and what it reads must not change until then.
    template <class Writer>
    void WriteAtCommit(const char* name, std::uint64_t size, Writer write);
    // The bytes `write` writes, written nowhere.
    template <class Writer>
    std::uint64_t SizeOf(Writer write);
    template <class T>
    std::vector<std::uint32_t> WriteRecords(const char* name, const std::vector<T*>& table);
    void ForgetContainerTable();
    void WriteInfo();

    using ItemSwizzler = Qmx_CorrPtrSwizzlerT<Qmx_CorrManagedItem, unsigned int>;
    using ExpRelSwizzler = Qmx_CorrPtrSwizzlerT<Qmx_CorrManagedExplicitRelationship, unsigned int>;

    std::unique_ptr<Qmx_CorrDb> m_db;
    unsigned int m_topContainerOrdinal;
    Managers m_managers;
    Qmx_CorrObjectOwner* m_owner;  // m_managers.owner
    std::unique_ptr<ItemSwizzler> m_itemSwizzler;
    std::unique_ptr<ExpRelSwizzler> m_expRelSwizzler;
    Qmx_CorrStorageData m_storageData;  // the swizzlers above
    // Builds the stored containers when reached, until a commit rebuilds the tables.
    std::unique_ptr<Qmx_CorrContainerTable> m_containerTable;
    // The tables' objects while they are restored; the data manager takes them over after.
    Qmx_CorrRestoreTable<Qmx_CorrManagedContainer> m_containerEntries;
    Qmx_CorrRestoreTable<Qmx_CorrManagedImplicitRelationship> m_impRelEntries;
};

#endif
