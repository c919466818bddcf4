// Gorsk::PgStorage: the server component's storage object (Gorsk_IStorage.h), one row of
// gorsk_storage and the streams opened from it. It keeps the streams of one commit together
// (Gorsk_ICommittable.h): a closed stream is held here until Commit stores every held stream
// in one transaction. Made and owned by Gorsk::PgRepository, which commits and destroys it
// before it closes the connection; owns its open and its held streams.
//
// Commits of one storage never interleave: a commit first locks the storage's row (SELECT ...
// FOR UPDATE) and waits for another client's commit of the same storage at most
// kBusyTimeoutMs, then fails with kStoreError. Commits of distinct storages do not wait for
// each other. A read takes the stream's row and its chunks from one snapshot, so it sees the
// last committed content, whole, even while another client commits.
#ifndef GORSK_PGSTORAGE_H
#define GORSK_PGSTORAGE_H
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Gorsk_ICommittable.h"
#include "Gorsk_IStorage.h"

namespace Gorsk {

class PgConnection;
class Stream;

class PgStorage final : public IStorage, public ICommittable {
public:
    // The number of the storage `name`; with `create`, the storage is made when it is
    // missing. kNotFound when it is missing and may not be made.
    static Status Locate(PgConnection& connection, const std::string& name, bool create,
                         std::int64_t& id);

    // `accessMode` is the storage's (read, with or without write).
    PgStorage(PgConnection& connection, std::int64_t id, int accessMode);
    // Drops open and held streams without storing them; Release first to keep them.
    ~PgStorage() override;
    PgStorage(const PgStorage&) = delete;
    PgStorage& operator=(const PgStorage&) = delete;

    // kIObjectId and kIStorageId give the IStorage base; kICommittableId the other.
    BrokI::IInterface* QueryInterface(const Vesk::ClassId& interfaceId) override;
    Status OpenStream(const Vesk::StringBase<char>& streamName, int accessMode,
                      IStream** stream) override;
    // Holds the content of a stream opened with write for the next Commit.
    Status CloseStream(IStream* stream) override;
    Status Commit() override;

    // Closes every open stream, then commits; the first failure, or kOk.
    Status Release();

private:
    // The content of `name` that this storage reads: held, else committed. `found` false
    // when there is none; kInvalidFormat when the stored chunks do not match the stream's
    // length and checksum.
    Status Load(const std::string& name, std::string& content, bool& found) const;
    Status LoadCommitted(const std::string& name, std::string& content, bool& found) const;
    // Replaces one stream's rows, inside the commit's transaction.
    Status StoreOne(const std::string& name, const std::string& content) const;

    PgConnection& m_connection;                      // the repository's, not owned
    std::int64_t m_id;                               // gorsk_storage.id
    std::string m_idText;                            // m_id as a statement parameter
    int m_accessMode;                                // Gorsk_AccessMode.h
    std::vector<std::unique_ptr<Stream>> m_streams;  // open streams, owned
    std::map<std::string, std::string> m_held;       // closed, not yet committed: content
};

}  // namespace Gorsk

#endif
