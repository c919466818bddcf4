// Gorsk::PgRepository: the class that the server component's factory makes
// (Gorsk_IRepository.h), a repository kept in a PostgreSQL database. The repository name is
// a libpq URI (postgresql://[user@]host/dbname?..., or postgresql:///dbname?host=/socket/dir);
// the password comes from libpq's usual sources (PGPASSWORD, the password file). The
// component shows no text, so the name, password included, never leaves it. Holds one connection
// while it is open, and the storages opened from it. It starts with one reference, its maker's, and
// destroys itself when the last is given back; it closes itself then if its holder did not.
//
// The tables, in the connection's schema search path (kFormatVersion, kApplicationId):
//
// | table         | column      | type    | content                                    |
// |---------------|-------------|---------|--------------------------------------------|
// | gorsk_format  | application | integer | kApplicationId; the table has one row      |
// |               | version     | integer | kFormatVersion                             |
// | gorsk_storage | id          | bigint  | the storage's number (identity)            |
// |               | name        | bytea   | the storage name, unique                   |
// | gorsk_stream  | storage     | bigint  | gorsk_storage.id                           |
// |               | name        | bytea   | the stream name, unique in its storage     |
// |               | length      | bigint  | the stream's bytes                         |
// |               | checksum    | bigint  | XXH3-64 of the stream's bytes              |
// | gorsk_chunk   | storage,    |         | the gorsk_stream row it belongs to         |
// |               | name        |         |                                            |
// |               | seq         | integer | 0, 1, ...: the order of the pieces         |
// |               | data        | bytea   | the stream's bytes from seq * 1 MiB        |
//
// A read refuses with kInvalidFormat a stream whose chunks do not add up to its length and
// checksum. Open makes the tables when gorsk_format is missing and the access has write
// (under an advisory lock, so that two first clients never both make them); it refuses with
// kInvalidFormat a gorsk_format of another application or version. kAccessShared has no
// effect: clients always share the database, and commits lock one storage at a time
// (Gorsk_PgStorage.h).
#ifndef GORSK_PGREPOSITORY_H
#define GORSK_PGREPOSITORY_H
#include <memory>
#include <vector>

#include "Gorsk_IDisposable.h"
#include "Gorsk_IRefCounted.h"
#include "Gorsk_IRepository.h"

namespace Gorsk {

class PgConnection;
class PgStorage;

class PgRepository final : public IRepository, public IDisposable, public IRefCounted {
public:
    PgRepository();
    PgRepository(const PgRepository&) = delete;
    PgRepository& operator=(const PgRepository&) = delete;

    // kIObjectId gives the IRepository base; so does kIRepositoryId.
    BrokI::IInterface* QueryInterface(const Vesk::ClassId& interfaceId) override;

    // kBadRequest also for a name that is not a PostgreSQL URI; kStoreError when the server
    // cannot be reached or refuses the login; kNotFound when a read-only open finds no tables.
    Status Open(const char* clientName, const Vesk::StringBase<char>& repositoryName,
                int accessMode, IRepository** opened, unsigned int reserved) override;
    // Commits each open storage's held streams (Gorsk_ICommittable.h) before it lets go.
    Status Close() override;
    Status OpenStorage(const Vesk::StringBase<char>& storageName, int accessMode,
                       IStorage** storage) override;
    Status ReleaseStorage(IStorage* storage) override;

    void Dispose() override;
    unsigned int AddRef() override;
    unsigned int Release() override;

private:
    ~PgRepository() override;

    // Checks the tables, making them when they are missing and `accessMode` has write.
    static Status PrepareSchema(PgConnection& connection, int accessMode);
    static Status CheckSchema(PgConnection& connection, bool mayCreate);

    std::unique_ptr<PgConnection> m_connection;          // null while not open
    int m_accessMode;                                    // Gorsk_AccessMode.h, of Open
    unsigned int m_references;                           // holders of this object
    std::vector<std::unique_ptr<PgStorage>> m_storages;  // open storages, owned
};

}  // namespace Gorsk

#endif
