#include "Gorsk_PgStorage.h"

#include <libpq-fe.h>
#include <xxhash.h>

#include <algorithm>
#include <new>
#include <utility>

#include "Gorsk_AccessMode.h"
#include "Gorsk_IRepository.h"
#include "Gorsk_PgConnection.h"
#include "Gorsk_PgTransaction.h"
#include "Gorsk_Stream.h"

namespace Gorsk {

namespace {

// Rows of at most this many bytes keep every message of a large stream small; libpq sends
// and receives each one on its own (PgConnection::EachRow).
constexpr std::size_t kChunkSize = 1 << 20;
// Chunks free a stream from bytea's limit of one field; the interface's limit remains.
constexpr std::size_t kMaxStreamSize = 0xFFFFFFFFu;

// Read, with or without write, plus truncate with write; nothing else.
bool IsStreamMode(int accessMode) {
    if ((accessMode & ~(kAccessRead | kAccessWrite | kAccessTruncate)) != 0) return false;
    if ((accessMode & (kAccessRead | kAccessWrite)) == 0) return false;
    return (accessMode & kAccessTruncate) == 0 || (accessMode & kAccessWrite) != 0;
}

// The checksum column: XXH3 of the whole stream, kept in a bigint by its two's complement.
std::string Checksum(const std::string& content) {
    const XXH64_hash_t hash = XXH3_64bits(content.data(), content.size());
    return std::to_string(static_cast<std::int64_t>(hash));
}

Status FindStorage(PgConnection& connection, const std::string& name, bool& found,
                   std::int64_t& id) {
    PgConnection::Result result;
    const Status status = connection.Run("SELECT id::text FROM gorsk_storage WHERE name = $1",
                                         {PgParam::Bytes(name)}, &result);
    if (status != Status::kOk) return status;
    found = PQntuples(result.get()) == 1;
    if (found) id = std::stoll(PgConnection::Value(result.get(), 0, 0));
    return Status::kOk;
}

}  // namespace

Status PgStorage::Locate(PgConnection& connection, const std::string& name, bool create,
                         std::int64_t& id) {
    bool found = false;
    Status status = FindStorage(connection, name, found, id);
    if (status != Status::kOk || found) return status;
    if (!create) return Status::kNotFound;
    // DO NOTHING: another client may make the same storage between the two statements.
    status = connection.Run("INSERT INTO gorsk_storage(name) VALUES($1) ON CONFLICT DO NOTHING",
                            {PgParam::Bytes(name)});
    if (status != Status::kOk) return status;
    status = FindStorage(connection, name, found, id);
    return status == Status::kOk && !found ? Status::kStoreError : status;
}

PgStorage::PgStorage(PgConnection& connection, std::int64_t id, int accessMode)
    : m_connection(connection), m_id(id), m_idText(std::to_string(id)), m_accessMode(accessMode) {}

PgStorage::~PgStorage() = default;

BrokI::IInterface* PgStorage::QueryInterface(const Vesk::ClassId& interfaceId) {
    static const Vesk::ClassId kObject(kIObjectId);
    static const Vesk::ClassId kStorage(kIStorageId);
    static const Vesk::ClassId kCommittable(kICommittableId);
    if (interfaceId == kObject || interfaceId == kStorage) return static_cast<IStorage*>(this);
    if (interfaceId == kCommittable) return static_cast<ICommittable*>(this);
    return nullptr;
}

Status PgStorage::OpenStream(const Vesk::StringBase<char>& streamName, int accessMode,
                             IStream** stream) {
    if (!stream) return Status::kBadRequest;
    *stream = nullptr;
    if (streamName.empty() || !IsStreamMode(accessMode)) return Status::kBadRequest;
    const bool write = (accessMode & kAccessWrite) != 0;
    if (write && (m_accessMode & kAccessWrite) == 0) return Status::kReadOnly;
    std::string content;
    if ((accessMode & kAccessTruncate) == 0) {
        bool found = false;
        const Status status = Load(streamName, content, found);
        if (status != Status::kOk) return status;
        if (!found && !write) return Status::kNotFound;
    }
    try {
        m_streams.push_back(
            std::make_unique<Stream>(streamName, accessMode, std::move(content), kMaxStreamSize));
    } catch (const std::bad_alloc&) {
        return Status::kStoreError;  // no exception leaves the component
    }
    *stream = m_streams.back().get();
    return Status::kOk;
}

Status PgStorage::CloseStream(IStream* stream) {
    const auto found = std::find_if(
        m_streams.begin(), m_streams.end(),
        [stream](const std::unique_ptr<Stream>& open) { return open.get() == stream; });
    if (!stream || found == m_streams.end()) return Status::kBadRequest;
    const std::unique_ptr<Stream> closing = std::move(*found);
    m_streams.erase(found);
    if (!closing->IsWritable()) return Status::kOk;
    try {
        m_held[closing->Name()] = closing->Content();
    } catch (const std::bad_alloc&) {
        return Status::kStoreError;
    }
    return Status::kOk;
}

Status PgStorage::Commit() {
    if (m_held.empty()) return Status::kOk;
    // Whatever the outcome, the held streams are done with: kept after a failure, they would
    // show this client content that no other client can see.
    const std::map<std::string, std::string> held = std::move(m_held);
    m_held.clear();
    PgTransaction transaction(m_connection, "BEGIN ISOLATION LEVEL READ COMMITTED");
    if (transaction.Begun() != Status::kOk) return transaction.Begun();
    const std::string timeout = std::to_string(kBusyTimeoutMs);
    Status status =
        m_connection.Run("SELECT set_config('lock_timeout', $1, true)", {PgParam::Text(timeout)});
    // The storage's row is its writers' lock: a second commit waits here, before it writes.
    if (status == Status::kOk) {
        status = m_connection.Run("SELECT 1 FROM gorsk_storage WHERE id = $1 FOR UPDATE",
                                  {PgParam::Text(m_idText)});
    }
    for (auto stream = held.begin(); status == Status::kOk && stream != held.end(); ++stream) {
        status = StoreOne(stream->first, stream->second);
    }
    return status == Status::kOk ? transaction.Commit() : status;
}

Status PgStorage::Release() {
    Status first = Status::kOk;
    while (!m_streams.empty()) {
        const Status status = CloseStream(m_streams.front().get());
        if (first == Status::kOk) first = status;
    }
    const Status committed = Commit();
    return first == Status::kOk ? committed : first;
}

Status PgStorage::Load(const std::string& name, std::string& content, bool& found) const {
    const auto held = m_held.find(name);
    found = held != m_held.end();
    if (!found) return LoadCommitted(name, content, found);
    try {
        content = held->second;
    } catch (const std::bad_alloc&) {
        return Status::kStoreError;
    }
    return Status::kOk;
}

Status PgStorage::LoadCommitted(const std::string& name, std::string& content, bool& found) const {
    // One statement, so one snapshot: the stream's row and its chunks of the same commit.
    // An empty stream has no chunk and comes as one row with a null data column.
    std::string checksum;
    unsigned long long length = 0;
    found = false;
    const Status status = m_connection.EachRow(
        "SELECT s.length::text, s.checksum::text, c.data FROM gorsk_stream s"
        " LEFT JOIN gorsk_chunk c ON c.storage = s.storage AND c.name = s.name"
        " WHERE s.storage = $1 AND s.name = $2 ORDER BY c.seq",
        {PgParam::Text(m_idText), PgParam::Bytes(name)}, [&](const PGresult* row) {
            if (!found) {
                found = true;
                length = std::stoull(PgConnection::Value(row, 0, 0));
                checksum = PgConnection::Value(row, 0, 1);
                if (length > kMaxStreamSize) return Status::kInvalidFormat;
            }
            if (PQgetisnull(row, 0, 2)) return Status::kOk;
            // Each chunk is compared with the length left before it is taken, so that
            // damaged rows never grow the content past the length the stream's row promises.
            const std::size_t size = static_cast<std::size_t>(PQgetlength(row, 0, 2));
            if (size > length - content.size()) return Status::kInvalidFormat;
            try {
                content.append(PQgetvalue(row, 0, 2), size);
            } catch (const std::bad_alloc&) {
                return Status::kStoreError;
            }
            return Status::kOk;
        });
    if (status != Status::kOk || !found) return status;
    if (content.size() != length || Checksum(content) != checksum) return Status::kInvalidFormat;
    return Status::kOk;
}

Status PgStorage::StoreOne(const std::string& name, const std::string& content) const {
    const std::string length = std::to_string(content.size());
    const std::string checksum = Checksum(content);
    // One round trip for the stream's row and the removal of its old chunks (distinct
    // tables, so the two parts of the statement cannot meet).
    Status status = m_connection.Run(
        "WITH gone AS (DELETE FROM gorsk_chunk WHERE storage = $1 AND name = $2) "
        "INSERT INTO gorsk_stream(storage, name, length, checksum) VALUES($1, $2, $3, $4) "
        "ON CONFLICT (storage, name) DO UPDATE "
        "SET length = excluded.length, checksum = excluded.checksum",
        {PgParam::Text(m_idText), PgParam::Bytes(name), PgParam::Text(length),
         PgParam::Text(checksum)});
    for (std::size_t at = 0, seq = 0; status == Status::kOk && at < content.size();
         at += kChunkSize, ++seq) {
        const std::string piece = content.substr(at, kChunkSize);
        const std::string seqText = std::to_string(seq);
        status = m_connection.Run(
            "INSERT INTO gorsk_chunk(storage, name, seq, data) VALUES($1, $2, $3, $4)",
            {PgParam::Text(m_idText), PgParam::Bytes(name), PgParam::Text(seqText),
             PgParam::Bytes(piece)});
    }
    return status;
}

}  // namespace Gorsk
