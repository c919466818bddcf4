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
    // Opens `dbName` (created when missing) and restores what it holds. `tempDir`, when not
    // empty, is the directory in which the database makes its own temporary directory. Either
    // overflow manager may be null: its stream is then neither read nor written. Throws
    // InvalidDatabaseFormat or CannotReadDatabase (database name) for a damaged file (one that
    // holds streams but no "info" among them); nothing of a failed restore survives, and the
    // file is left as it was.
    Qmx_CorrArchive(const Vesk::StringBase<char>& dbName, const Vesk::StringBase<char>& tempDir,
                    Qmx_CorrManagedItemMgr* itemMgr, Qmx_CorrManagedExpRelMgr* expRelMgr,
                    Qmx_CorrItemRelOverflowMgr* itemRelOverflow,
                    Qmx_CorrRelItemOverflowMgr* relItemOverflow, Qmx_CorrObjectOwner* owner);
    // Detaches both pool managers (cutting their pool streams to size) and closes the
    // database; the restored objects belong to the data manager.
    ~Qmx_CorrArchive();
    Qmx_CorrArchive(const Qmx_CorrArchive&) = delete;
    Qmx_CorrArchive& operator=(const Qmx_CorrArchive&) = delete;

    // Writes every stream and commits the file. Nothing happens without a top container.
    // Throws CannotWriteDatabase (database name) when a stream cannot be written.
    void Commit(const Qmx_CorrNameRepository* repo, const Qmx_CorrItemDataMgr* itemData,
                const Qmx_CorrRelDataMgr* relData,
                const Qmx_CorrItemRelOverflowMgr* itemRelOverflow,
                const Qmx_CorrRelItemOverflowMgr* relItemOverflow,
                const Qmx_CorrManagedContainer* top, const Qmx_CorrObjectOwner* owner);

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
    template <class T>
    static void PrepareTable(std::vector<T*>& table, unsigned int size);
    void RestoreManagers(Qmx_CorrItemRelOverflowMgr* itemRelOverflow,
                         Qmx_CorrRelItemOverflowMgr* relItemOverflow);
    template <class Overflow>
    void RestoreOverflow(Overflow& overflow, const char* name, const char* trace);
    template <class Reader>
    void RestoreStream(const char* name, const char* trace, Reader read);
    void RestoreContainers();
    void RestoreImplicitRelationships();
    template <class T>
    void RestoreTable(std::vector<T*>& table, const char* name, std::size_t& constructed);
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
    void WriteInfo(const Qmx_CorrObjectOwner* owner);

    std::unique_ptr<Qmx_CorrDb> m_db;
    unsigned int m_topContainerOrdinal;
    Qmx_CorrManagedItemMgr* m_itemMgr;      // not owned
    Qmx_CorrManagedExpRelMgr* m_expRelMgr;  // not owned
    Qmx_CorrObjectOwner* m_owner;           // not owned
    Qmx_CorrStorageData m_storageData;      // swizzlers owned
    // Builds the stored containers when reached, until a commit rebuilds the tables.
    std::unique_ptr<Qmx_CorrContainerTable> m_containerTable;
    // While restoring: how many table entries hold constructed objects (the others are raw
    // memory that a failed restore must free without destroying).
    std::size_t m_constructedContainers;
    std::size_t m_constructedImpRels;
};

#endif
