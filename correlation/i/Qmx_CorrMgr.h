// Qmx_CorrMgr: a host's handle on one correlation database. Opening it (the constructor) gives
// the top container "/", from which containers and items are made; the manager creates
// relationships, flushes, commits and, destroyed, closes the database without committing.
// This header gives a host the whole object model. Owns its Qmx_CorrDataMgr. One thread at a
// time per manager and its objects; distinct managers, on distinct files or read-only on the
// same file, may be used by distinct threads at once (the process-wide objects they share are
// safe for that).
//
// Exceptions are Qmx_CorrException classes unless said otherwise. Whatever reads a part of
// the file on first use (an operation here or on any object of the database) may throw
// InvalidDatabaseFormat or CannotReadDatabase, with the database name, when that part is
// damaged or cannot be read.
#ifndef QMX_CORRMGR_H
#define QMX_CORRMGR_H
#include <iosfwd>

#include "QmxCorrExport.h"
#include "Qmx_CorrContainer.h"
#include "Qmx_CorrEvent.h"
#include "Qmx_CorrExplicitRelationship.h"
#include "Qmx_CorrImplicitRelationship.h"
#include "Qmx_CorrItem.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedExplicitRelationship.h"
#include "Qmx_CorrManagedImplicitRelationship.h"
#include "Qmx_CorrManagedItem.h"
#include "Vesk_StringBase.h"

class Qmx_CorrDataMgr;
class Qmx_CorrNameRepository;

class QMX_CORR_EXPORT Qmx_CorrMgr {
public:
    enum DB_MODE : unsigned int { DB_READ_WRITE = 0, DB_READ_ONLY = 1 };

    // Opens `dbName`, or a database without a file when it is empty. A missing file is
    // created and committed at once unless the mode is DB_READ_ONLY (any other mode is read
    // and write). `tempDir`, when not empty, is where the database makes its own temporary
    // directory; `repo` null gives the database a private name repository. Throws
    // InvalidDatabaseFormat or CannotReadDatabase (database name) for a damaged or unreadable
    // file, CannotWriteDatabase when a new file or the temporary directory cannot be made;
    // a failed open leaves the file as it was.
    Qmx_CorrMgr(const Vesk::StringBase<char>& dbName, const Vesk::StringBase<char>& tempDir,
                DB_MODE mode, Qmx_CorrNameRepository* repo);
    // Notifies the manager-deleted listeners, then closes; nothing is committed.
    virtual ~Qmx_CorrMgr();
    Qmx_CorrMgr(const Qmx_CorrMgr&) = delete;
    Qmx_CorrMgr& operator=(const Qmx_CorrMgr&) = delete;

    Qmx_CorrContainer* GetTopContainer();
    const Qmx_CorrContainer* GetTopContainer() const;
    // Either may be null. Throws SrcAndDstIdentical when both are the same (two nulls
    // included); InvalidSrcItem or InvalidDstItem (with its absolute name) for an item of
    // another database or class; InvalidRequest when no pool slot is left. A refused
    // relationship is not made. Marks the database modified.
    Qmx_CorrExplicitRelationship* CreateExplicitRelationship(Qmx_CorrItem* src, Qmx_CorrItem* dst);
    // Without a name transform. Throws InvalidSrcItem or InvalidDstItem for a null container
    // (detail "NULL") or one of another database (its absolute name), SrcAndDstIdentical when
    // both are the same. Marks the database modified.
    Qmx_CorrImplicitRelationship* CreateImplicitRelationship(
        Qmx_CorrContainer* src, Qmx_CorrContainer* dst, bool canCreateItems,
        Qmx_CorrImplicitRelationship::DIRECTION dir);
    // Throws as the overload above, and BadExpression for a format without an expression or
    // a malformed expression.
    Qmx_CorrImplicitRelationship* CreateImplicitRelationship(
        Qmx_CorrContainer* src, Qmx_CorrContainer* dst, bool canCreateItems,
        Qmx_CorrImplicitRelationship::DIRECTION dir, const char* srcExpression,
        const char* dstFormat);
    // Writes item lists and pools out and unloads them, so that what is in memory stays
    // bounded; does not change IsModified. A database not modified since it was opened or
    // last committed writes nothing here: its lists and pools are only dropped. Throws
    // CannotWriteDatabase when a list or pool cannot be written.
    void FlushAll() const;
    bool IsModified() const;
    // Writable and with a file.
    bool CanCommit() const;
    // Throws DatabaseIsReadonly (with the database name) for a read-only database, and
    // without detail for one without a file; writes nothing when nothing was modified.
    // Throws CannotWriteDatabase when the file cannot be written, InvalidDatabaseFormat when
    // a stream of the old file fails its checksum (after one has, no commit goes on), and a
    // plain Vesk::Exception when a stream would outgrow 4 GB; each leaves the old file as it
    // was. CannotReadDatabase (pool stream name) comes after the file is written, when a
    // pool stream cannot be opened again on it.
    void Commit() const;

    // The manager of the database that holds `object`; null for an object of another class.
    // Throws nothing.
    static const Qmx_CorrMgr* GetCorrMgrForObject(const Qmx_CorrObject* object);
    static Qmx_CorrMgr* GetCorrMgrForObject(Qmx_CorrObject* object);

    bool DbgValidateState() const;
    void DbgDump(std::ostream& out, unsigned indent) const;
    void DbgDump() const;

private:
    Qmx_CorrDataMgr* m_impl;  // owned
};

#endif
