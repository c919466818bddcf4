/*
 * Moves a database file between a local path and a stream inside a Gorsk repository storage. A
 * fingerprint stream holding the hash and length guards against lost updates. CheckOut verifies
 * the stored bytes against their fingerprint, writes them to the path and remembers the
 * fingerprint. CheckIn refuses unless the storage still holds that same fingerprint; it then
 * writes the file's bytes and the new fingerprint, and commits. CheckOut must therefore come
 * before the first CheckIn on an object.
 */
#include "Qmx_CorrRepositoryCopy.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Vesk_File.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrRepositoryCopy";
constexpr const char* kRevision = "1";

constexpr unsigned int kFingerprintBytes = 16;

using Fingerprint = Qmx_CorrRepositoryCopy::Fingerprint;
using Qmx_CorrException::Printable;
using Qmx_CorrException::Reason;

Fingerprint FingerprintOf(const std::string& bytes) {
    // Both the 64-bit hash and the byte count must match, so bytes of another length are caught
    // even when the hashes agree.
    return {Qmx_CorrIndexBytes::Hash64(bytes.data(), bytes.size()), bytes.size()};
}

// The stored fingerprint, or none when the storage holds no database.
std::optional<Fingerprint> ReadFingerprint(Qmx_CorrDb& db) {
    const Qmx_CorrStreamCloser stream(
        &db, db.OpenStream(Qmx_CorrRepositoryCopy::kFingerprintName, Qmx_CorrDb::kRead));
    // A missing stream is how an empty storage shows; CheckOut and CheckIn compare this empty
    // result like any other fingerprint.
    if (!stream.Get()) return std::nullopt;
    if (stream.Get()->BytesLeft() != kFingerprintBytes) {
        QMX_CORR_THROW(InvalidDatabaseFormat, db.GetName().c_str(),
                       Reason("stream '%s' is not %u bytes long",
                              Qmx_CorrRepositoryCopy::kFingerprintName, kFingerprintBytes)
                           .c_str());
    }
    char bytes[kFingerprintBytes];
    stream.Get()->read(bytes, kFingerprintBytes);
    return Fingerprint{Qmx_CorrIndexBytes::UINT64At(bytes),
                       Qmx_CorrIndexBytes::UINT64At(bytes + 8)};
}

void WriteFingerprint(Qmx_CorrDb& db, const Fingerprint& fingerprint) {
    std::string bytes;
    Qmx_CorrIndexBytes::AppendUINT64(bytes, fingerprint.hash);
    Qmx_CorrIndexBytes::AppendUINT64(bytes, fingerprint.length);
    const Qmx_CorrStreamCloser stream(&db,
                                      db.OpenStream(Qmx_CorrRepositoryCopy::kFingerprintName,
                                                    Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
    if (!stream.Get()) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
    stream.Get()->write(bytes.data(), kFingerprintBytes);
}

// The largest length the unsigned int cast in CheckIn's write can carry without wrapping, where
// unsigned int is 32 bits.
constexpr std::uint64_t kMaxStreamSize = 0xFFFFFFFFu;

bool ReadWholeFile(const Vesk::StringBase<char>& path, std::string& bytes) {
    // Opened at the end so that tellg yields the size. A negative position means the size could
    // not be told, and an empty file gives empty bytes.
    std::ifstream in(path.c_str(), std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(&bytes[0], size));
}

// Removes a partly written file unless it was kept.
class PartFile {
public:
    explicit PartFile(std::string path) : m_path(std::move(path)) {}
    // Runs when a throw leaves CheckOut before Keep, so the half-written .part file is removed.
    ~PartFile() {
        if (!m_path.empty()) std::remove(m_path.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    const std::string& Path() const { return m_path; }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

}  // namespace

Qmx_CorrRepositoryCopy::Qmx_CorrRepositoryCopy(const Vesk::StringBase<char>& repository,
                                               const Vesk::StringBase<char>& storage)
    : m_repository(repository), m_storage(storage), m_checkedOut(false) {}

bool Qmx_CorrRepositoryCopy::CheckOut(const Vesk::StringBase<char>& path, bool forWriting) {
    Qmx_CorrDb_Gorsk db(
        m_repository, m_storage,
        forWriting ? Qmx_CorrDb_Gorsk::Access::kReadWrite : Qmx_CorrDb_Gorsk::Access::kRead);
    const Vesk::StringBase<char> name = db.GetName();
    const std::optional<Fingerprint> stored = ReadFingerprint(db);
    const Qmx_CorrStreamCloser stream(&db, db.OpenStream(kStreamName, Qmx_CorrDb::kRead));
    // Both absent means the storage holds no database yet. Nothing is written to the path, false
    // is returned, and the empty fingerprint is remembered so that CheckIn expects the storage to
    // be still empty.
    if (!stored || !stream.Get()) {
        if (stored || stream.Get()) {
            QMX_CORR_THROW(InvalidDatabaseFormat, name.c_str(),
                           Reason("storage '%s' holds only one of '%s' and '%s'",
                                  Printable(m_storage).c_str(), kStreamName, kFingerprintName)
                               .c_str());
        }
        m_checkedOut = true;
        m_checkedOutAs.reset();
        return false;
    }
    // The component holds a stream whole anyway: read it in one piece.
    const std::int64_t length = stream.Get()->BytesLeft();
    // A negative count, which the stream base class returns when its length is unknown, reads
    // nothing.
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (!bytes.empty()) stream.Get()->read(&bytes[0], static_cast<unsigned int>(bytes.size()));
    if (!(FingerprintOf(bytes) == *stored)) {
        QMX_CORR_THROW(InvalidDatabaseFormat, name.c_str(),
                       Reason("stream '%s' of storage '%s' does not match its fingerprint",
                              kStreamName, Printable(m_storage).c_str())
                           .c_str());
    }
    // Written beside the target and renamed over it, so that a failure leaves it as it was.
    PartFile part(std::string(path.c_str(), path.size()) + ".part");
    std::ofstream out(part.Path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || !Vesk::File::rename_f(part.Path().c_str(), path)) {
        QMX_CORR_THROW(CannotReadDatabase, name.c_str(),
                       Reason("'%s' cannot be written", Printable(path).c_str()).c_str());
    }
    part.Keep();
    m_checkedOut = true;
    // CheckIn later compares against the fingerprint read at checkout, not one computed from the
    // file written out.
    m_checkedOutAs = stored;
    return true;
}

void Qmx_CorrRepositoryCopy::CheckIn(const Vesk::StringBase<char>& path) {
    Qmx_CorrDb_Gorsk db(m_repository, m_storage);
    const Vesk::StringBase<char> name = db.GetName();
    const auto refuse = [&](const std::string& reason) {
        QMX_CORR_THROW(CannotWriteDatabase, name.c_str(), reason.c_str());
    };
    if (!m_checkedOut) refuse("the database was not checked out before it is checked in");
    // Two empty fingerprints compare equal, so a database first checked out from an empty storage
    // can be checked in if no one filled the storage meanwhile.
    if (!(ReadFingerprint(db) == m_checkedOutAs)) {
        refuse(Reason("storage '%s' was changed by another writer since it was checked out",
                      Printable(m_storage).c_str()));
    }
    // Read whole before the first byte is written: a storage stores what it was given when it
    // goes, so a failure halfway through the file would leave half a database behind.
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) refuse(Reason("'%s' cannot be read", Printable(path).c_str()));
    // Checked before writing, because the write below passes the length as unsigned int.
    if (bytes.size() > kMaxStreamSize) refuse("the file is larger than a stream can hold");
    const Fingerprint fingerprint = FingerprintOf(bytes);
    {
        const Qmx_CorrStreamCloser stream(
            &db, db.OpenStream(kStreamName, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
        if (!stream.Get()) refuse(Reason("stream '%s' cannot be written", kStreamName));
        // The closer's scope ends here, so the data stream is closed before the fingerprint stream
        // is opened.
        stream.Get()->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    // After the bytes, so that a component that stores each stream at its close never shows
    // a fingerprint of bytes it does not hold yet.
    WriteFingerprint(db, fingerprint);
    db.Commit();
    // Remembering the new fingerprint lets the same object check in again without another
    // CheckOut.
    m_checkedOutAs = fingerprint;
}
