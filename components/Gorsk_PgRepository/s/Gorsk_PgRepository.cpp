#include "Gorsk_PgRepository.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "Gorsk_AccessMode.h"
#include "Gorsk_PgConnection.h"
#include "Gorsk_PgStorage.h"
#include "Gorsk_PgTransaction.h"

namespace Gorsk {

namespace {

constexpr int kOpenBits = kAccessRead | kAccessWrite | kAccessCreate | kAccessShared;

// Read is required, create needs write; truncate and unknown bits are refused.
bool IsOpenMode(int accessMode) {
    if ((accessMode & ~kOpenBits) != 0 || (accessMode & kAccessRead) == 0) return false;
    return (accessMode & kAccessCreate) == 0 || (accessMode & kAccessWrite) != 0;
}

// One statement each: statements with parameters go one at a time.
const char* const kSchema[] = {
    "CREATE TABLE gorsk_format(application integer NOT NULL, version integer NOT NULL)",
    "CREATE TABLE gorsk_storage(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " name bytea NOT NULL UNIQUE)",
    "CREATE TABLE gorsk_stream(storage bigint NOT NULL REFERENCES gorsk_storage(id),"
    " name bytea NOT NULL, length bigint NOT NULL, checksum bigint NOT NULL,"
    " PRIMARY KEY(storage, name))",
};
// The chunk table, with the compression clause of its data column in place of %s ("" for the
// server's default). Which method compresses a chunk is the server's business: a reader
// never sees it, so it is no part of the format.
const char* const kChunkTable =
    "CREATE TABLE gorsk_chunk(storage bigint NOT NULL, name bytea NOT NULL,"
    " seq integer NOT NULL, data bytea %s NOT NULL, PRIMARY KEY(storage, name, seq),"
    " FOREIGN KEY(storage, name) REFERENCES gorsk_stream ON DELETE CASCADE)";

// lz4 where the server has it: the default (pglz) makes a commit of bench/lineage's
// database half again as slow for a slightly smaller table.
Status ChunkCompression(PgConnection& connection, std::string& clause) {
    PgConnection::Result result;
    const Status status = connection.Run(
        "SELECT ('lz4' = ANY(enumvals))::text FROM pg_catalog.pg_settings"
        " WHERE name = 'default_toast_compression'",
        {}, &result);
    const bool lz4 = status == Status::kOk && PQntuples(result.get()) == 1 &&
                     PgConnection::Value(result.get(), 0, 0) == "true";
    clause = lz4 ? "COMPRESSION lz4" : "";
    return status;
}

Status CreateSchema(PgConnection& connection) {
    for (const char* table : kSchema) {
        const Status status = connection.Run(table);
        if (status != Status::kOk) return status;
    }
    std::string compression;
    Status status = ChunkCompression(connection, compression);
    std::string chunkTable(kChunkTable);
    chunkTable.replace(chunkTable.find("%s"), 2, compression);
    if (status == Status::kOk) status = connection.Run(chunkTable.c_str());
    if (status != Status::kOk) return status;
    const std::string application = std::to_string(kApplicationId);
    const std::string version = std::to_string(kFormatVersion);
    return connection.Run("INSERT INTO gorsk_format VALUES($1, $2)",
                          {PgParam::Text(application), PgParam::Text(version)});
}

}  // namespace

PgRepository::PgRepository() : m_accessMode(0), m_references(1) {}

PgRepository::~PgRepository() {
    if (m_connection) Close();
}

BrokI::IInterface* PgRepository::QueryInterface(const Vesk::ClassId& interfaceId) {
    static const Vesk::ClassId kObject(kIObjectId);
    static const Vesk::ClassId kRepository(kIRepositoryId);
    static const Vesk::ClassId kDisposable(kIDisposableId);
    static const Vesk::ClassId kRefCounted(kIRefCountedId);
    if (interfaceId == kObject || interfaceId == kRepository) {
        return static_cast<IRepository*>(this);
    }
    if (interfaceId == kDisposable) return static_cast<IDisposable*>(this);
    if (interfaceId == kRefCounted) return static_cast<IRefCounted*>(this);
    return nullptr;
}

Status PgRepository::Open(const char* clientName, const Vesk::StringBase<char>& repositoryName,
                          int accessMode, IRepository** opened, unsigned int reserved) {
    if (!opened) return Status::kBadRequest;
    *opened = nullptr;
    if (m_connection || reserved != 0 || !clientName || !*clientName || !IsOpenMode(accessMode)) {
        return Status::kBadRequest;
    }
    std::unique_ptr<PgConnection> connection;
    Status status = PgConnection::Connect(repositoryName, clientName, connection);
    // A client that only reads is held to it by the server too.
    if (status == Status::kOk && (accessMode & kAccessWrite) == 0) {
        status = connection->Run("SET default_transaction_read_only = on");
    }
    if (status == Status::kOk) status = PrepareSchema(*connection, accessMode);
    if (status != Status::kOk) return status;
    m_connection = std::move(connection);
    m_accessMode = accessMode;
    *opened = this;
    return Status::kOk;
}

Status PgRepository::Close() {
    if (!m_connection) return Status::kBadRequest;
    Status first = Status::kOk;
    for (const std::unique_ptr<PgStorage>& storage : m_storages) {
        const Status status = storage->Release();
        if (first == Status::kOk) first = status;
    }
    m_storages.clear();
    m_connection.reset();
    return first;
}

Status PgRepository::OpenStorage(const Vesk::StringBase<char>& storageName, int accessMode,
                                 IStorage** storage) {
    if (!storage) return Status::kBadRequest;
    *storage = nullptr;
    if (!m_connection || storageName.empty() || !IsOpenMode(accessMode)) {
        return Status::kBadRequest;
    }
    if ((accessMode & kAccessWrite) != 0 && (m_accessMode & kAccessWrite) == 0) {
        return Status::kReadOnly;
    }
    std::int64_t id = 0;
    const Status status =
        PgStorage::Locate(*m_connection, storageName, (accessMode & kAccessCreate) != 0, id);
    if (status != Status::kOk) return status;
    try {
        m_storages.push_back(std::make_unique<PgStorage>(*m_connection, id, accessMode));
    } catch (const std::bad_alloc&) {
        return Status::kStoreError;  // no exception leaves the component
    }
    *storage = m_storages.back().get();
    return Status::kOk;
}

Status PgRepository::ReleaseStorage(IStorage* storage) {
    const auto found = std::find_if(m_storages.begin(), m_storages.end(),
                                    [storage](const std::unique_ptr<PgStorage>& open) {
                                        return static_cast<IStorage*>(open.get()) == storage;
                                    });
    if (!storage || found == m_storages.end()) return Status::kBadRequest;
    const Status status = (*found)->Release();
    m_storages.erase(found);
    return status;
}

void PgRepository::Dispose() { Release(); }

unsigned int PgRepository::AddRef() { return ++m_references; }

unsigned int PgRepository::Release() {
    const unsigned int left = --m_references;
    if (left == 0) delete this;
    return left;
}

Status PgRepository::PrepareSchema(PgConnection& connection, int accessMode) {
    const Status status = CheckSchema(connection, false);
    if (status != Status::kNotFound || (accessMode & kAccessWrite) == 0) return status;
    // Look again and make the tables under a lock of this application, so that two clients
    // that find an empty database never both make them.
    PgTransaction transaction(connection, "BEGIN");
    if (transaction.Begun() != Status::kOk) return transaction.Begun();
    const std::string application = std::to_string(kApplicationId);
    Status made = connection.Run("SELECT pg_advisory_xact_lock($1)", {PgParam::Text(application)});
    if (made == Status::kOk) made = CheckSchema(connection, true);
    return made == Status::kOk ? transaction.Commit() : made;
}

Status PgRepository::CheckSchema(PgConnection& connection, bool mayCreate) {
    PgConnection::Result result;
    // Read from pg_class with the statement's snapshot: a name lookup (to_regclass) may answer
    // from the session's cache, which still says "missing" after another client made the
    // tables while this one waited for the lock.
    Status status = connection.Run(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class WHERE relname = 'gorsk_format'"
        " AND relnamespace = current_schema()::regnamespace)",
        {}, &result);
    if (status != Status::kOk) return status;
    // Binary results: a boolean is one byte.
    if (PgConnection::Value(result.get(), 0, 0) != std::string(1, '\1')) {
        return mayCreate ? CreateSchema(connection) : Status::kNotFound;
    }
    status =
        connection.Run("SELECT application::text, version::text FROM gorsk_format", {}, &result);
    if (status != Status::kOk) return status;
    const bool known = PQntuples(result.get()) == 1 &&
                       PgConnection::Value(result.get(), 0, 0) == std::to_string(kApplicationId) &&
                       PgConnection::Value(result.get(), 0, 1) == std::to_string(kFormatVersion);
    return known ? Status::kOk : Status::kInvalidFormat;
}

}  // namespace Gorsk
