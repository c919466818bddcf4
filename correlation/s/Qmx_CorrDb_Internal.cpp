#include "Qmx_CorrDb_Internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream_Buffer.h"
#include "Qmx_CorrStream_Internal.h"
#include "Qmx_CorrStream_Packed.h"
#include "Qmx_CorrStream_UTStr.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_Env.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"
#include "Vesk_TempDirLease.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrDb_Internal";
constexpr const char* kRevision = "1";
constexpr const char* kMagic = "OBRENT CPD V1.0\n";
constexpr std::size_t kCopyBlockSize = 65536;
constexpr std::int64_t kMaxStreamSize = 4294967295LL;
// Longer names cannot be file names, so a longer directory entry is damage.
constexpr std::size_t kMaxStreamName = 256;
// A directory entry is at least its name's length and its own length.
constexpr std::int64_t kMinEntrySize = 8;

// Looked up once per process, as files must be written alike for its lifetime.
bool CompressOnWrite() {
    static const bool value = Vesk_Env::GetEnv("OBR_QMX_USE_COMPRESSION") != nullptr;
    return value;
}

// A stream of the layer, closed when the scope ends, thrown through or not; given a path, the
// file it is making, removed then too unless Close succeeded first. Every function that
// opens a stream of the layer has this one cleanup path.
class StreamGuard {
public:
    explicit StreamGuard(Vesk::Stream* stream, Vesk::StringBase<char> made = {})
        : m_stream(stream), m_made(std::move(made)) {}
    ~StreamGuard() {
        if (!m_stream) return;
        Vesk::File::close(m_stream);
        if (!m_made.empty()) Vesk::File::remove_f(m_made);
    }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

    Vesk::Stream* Get() const { return m_stream; }
    // False when the close failed; the made file is removed then.
    bool Close() {
        if (Vesk::File::close(std::exchange(m_stream, nullptr))) return true;
        if (!m_made.empty()) Vesk::File::remove_f(m_made);
        return false;
    }

private:
    Vesk::Stream* m_stream;
    Vesk::StringBase<char> m_made;
};

// Runs its function when the scope ends, thrown through or not.
template <class F>
class OnScopeExit {
public:
    explicit OnScopeExit(F f) : m_f(std::move(f)) {}
    ~OnScopeExit() { m_f(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    F m_f;
};

// A file that exists until the scope ends unless it was kept.
class PendingFile {
public:
    explicit PendingFile(Vesk::StringBase<char> path) : m_path(std::move(path)) {}
    ~PendingFile() {
        if (!m_path.empty()) Vesk::File::remove_f(m_path);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const Vesk::StringBase<char>& Path() const { return m_path; }
    void Keep() { m_path.clear(); }

private:
    Vesk::StringBase<char> m_path;
};

// Stream names are data, not paths: a name must stay a file directly inside the temporary
// directory. Asked of every directory entry at opening (tens of thousands of them in a large
// database), so the characters are searched for as blocks.
using Qmx_CorrException::Printable;
using Qmx_CorrException::Reason;

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() >= kMaxStreamName) return false;
    const char* const text = name.data();
    return !std::memchr(text, '/', name.size()) && !std::memchr(text, '\\', name.size()) &&
           !std::memchr(text, '\0', name.size());
}

// The plain bytes of a CPD file, front to back, read in large pieces: a directory of tens of
// thousands of entries then costs a few reads rather than a call for each of its fields.
class DirectoryReader {
public:
    explicit DirectoryReader(const Vesk::ByteSource& source) : m_source(source) {}

    // The next `count` bytes, at most kMaxStreamName, valid until the next call. Throws
    // Vesk::IOException when the data ends first.
    const char* Take(std::size_t count) {
        if (m_fill - m_at < count) Refill(count);
        const char* bytes = m_buffer.get() + m_at;
        m_at += count;
        return bytes;
    }
    std::uint32_t TakeUint32() { return Vesk_Endian::DecodeUINT32LE(Take(4)); }
    // Where the next byte lies, and how many follow it.
    std::int64_t Position() const { return m_start + static_cast<std::int64_t>(m_at); }
    std::int64_t Remaining() const { return m_source.size() - Position(); }

private:
    // Keeps the bytes not yet taken and reads the next block behind them.
    void Refill(std::size_t count) {
        const std::size_t kept = m_fill - m_at;
        const std::int64_t left = Remaining() - static_cast<std::int64_t>(kept);
        if (left < static_cast<std::int64_t>(count - kept)) {
            throw Vesk::IOException(Vesk::IOException::kEndOfData, kSourceFile, __LINE__,
                                    "Unexpected end of data.");
        }
        // Left uninitialised: only what is read into it is ever looked at.
        if (!m_buffer) m_buffer.reset(new char[kCopyBlockSize + kMaxStreamName]);
        std::memmove(m_buffer.get(), m_buffer.get() + m_at, kept);
        m_start = Position();
        m_at = 0;
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(kCopyBlockSize)));
        m_source.readat(m_start + static_cast<std::int64_t>(kept), m_buffer.get() + kept, piece);
        m_fill = kept + piece;
    }

    const Vesk::ByteSource& m_source;
    std::unique_ptr<char[]> m_buffer;
    std::int64_t m_start = 0;  // where m_buffer's first byte lies
    std::size_t m_at = 0;      // the next byte to take
    std::size_t m_fill = 0;    // bytes read into m_buffer
};

Vesk::StringBase<char> Owned(std::string_view text) {
    return Vesk::StringBase<char>(text.data(), text.size());
}

bool ByteOrder(const Vesk::StringBase<char>& a, const Vesk::StringBase<char>& b) {
    return a.Compare(b) < 0;
}

// A refusal of a stream names the stream as well as the database.
template <class Stream>
Stream* Named(Stream* stream, const Vesk::StringBase<char>& name) {
    stream->SetStreamName(name);
    return stream;
}

enum class CopyFailure { kNone, kReading, kWriting };

// Copies exactly `count` bytes through `buffer`, in blocks of its size, giving them to `sums`
// too, and says which side failed, if any.
CopyFailure CopyBytes(Vesk::Stream& from, Vesk::Stream& to, std::int64_t count,
                      std::vector<char>& buffer, Qmx_CorrChecksums::Builder& sums) {
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size())));
        try {
            from.read(buffer.data(), piece);
        } catch (const Vesk::IOException&) {
            return CopyFailure::kReading;
        }
        try {
            to.write(buffer.data(), piece);
        } catch (const Vesk::IOException&) {
            return CopyFailure::kWriting;
        }
        sums.Add(buffer.data(), piece);
        count -= static_cast<std::int64_t>(piece);
    }
    return CopyFailure::kNone;
}

}  // namespace

Qmx_CorrDb_Internal::Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name)
    : m_name(name), m_ownsTempDir(true), m_isNew(false) {
    Open();
}

Qmx_CorrDb_Internal::Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name,
                                         const Vesk::StringBase<char>& tempDir, TempDirUse use)
    : m_name(name), m_ownsTempDir(use == TempDirUse::kOwn), m_isNew(false) {
    if (m_ownsTempDir) {
        m_tempParent = tempDir;
    } else {
        // A directory the caller names and keeps is the caller's to have: it is made at once,
        // and a wrong one is reported now rather than at the first write.
        m_tempDir = tempDir;
        PrepareTempDir();
    }
    Open();
}

Qmx_CorrDb_Internal::~Qmx_CorrDb_Internal() { Release(); }

void Qmx_CorrDb_Internal::Release() {
    for (Qmx_CorrStream* stream : m_openStreams) delete stream;
    m_openStreams.clear();
    m_inPlace.clear();
    for (const auto& writer : m_portableWriters) std::free(writer.second->buffer);
    m_portableWriters.clear();
    m_memoryReaders.clear();
    m_heldWriters.clear();
    m_fileStreams.clear();
    m_staleFiles.clear();
    m_planned.clear();
    // A directory the caller keeps holds every stream, as if all had been unpacked at opening.
    for (std::size_t i = 0; !m_ownsTempDir && !m_tempDir.empty() && i < m_packed.Entries().size();
         ++i) {
        const PackedDirectory::Entry& entry = m_packed.Entries()[i];
        if (entry.gone) continue;
        const Vesk::StringBase<char> name = Owned(m_packed.Name(entry));
        try {
            Extract(name);
        } catch (const Qmx_CorrException::Base&) {
            m_packed.Erase(name);
        }
    }
    while (!m_ownsTempDir && !m_tempDir.empty() && !m_memory.empty()) {
        const Vesk::StringBase<char> name = m_memory.begin()->first;
        try {
            Spill(name);
        } catch (const Qmx_CorrException::Base&) {
            m_memory.erase(name);
        }
    }
    m_packed.Clear();
    m_memory.clear();
    m_source.reset();
    m_checks.reset();
    m_checksums = Checksums::kNone;
    if (m_ownsTempDir) {
        m_lease.reset();
        m_tempDir.clear();
    }
}

void Qmx_CorrDb_Internal::Open() {
    if (!Vesk::File::exist(m_name) || Vesk::File::getsize_noopen(m_name) == 0) {
        QMX_CORR_TRACE("ARCHIVE", 10, "Creating '" << m_name << "' as a new empty archive.");
        Vesk::File::touchfile(m_name);
        m_isNew = true;
    }
    m_source = Vesk::File::opensource(m_name);
    if (!m_source) {
        // A file that is there but gives no bytes is damaged (its compressed form does not
        // decode); one that cannot be opened cannot be the database.
        const StreamGuard raw(
            Vesk::File::open(m_name, Vesk::File::kRead | Vesk::File::kRaw, false));
        if (raw.Get()) {
            QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                           "the compressed file does not decode");
        }
        QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    }
    try {
        if (m_isNew) {
            QMX_CORR_TRACE("ARCHIVE", 5, "Database: " << m_name << " contains 0 data streams.");
            m_source.reset();
        } else {
            ReadDirectory();
        }
    } catch (...) {
        // Nothing of a failed opening stays behind: no descriptor, no owned directory.
        Release();
        throw;
    }
}

const Vesk::StringBase<char>& Qmx_CorrDb_Internal::TempDir() {
    if (m_tempDir.empty()) PrepareTempDir();
    return m_tempDir;
}

void Qmx_CorrDb_Internal::PrepareTempDir() {
    if (m_tempDir.empty()) {
        if (!m_tempParent.empty() && !Vesk::File::mkdir(m_tempParent, true))
            QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        auto lease = std::make_unique<Vesk::TempDirLease>(
            m_tempParent.empty() ? nullptr : m_tempParent.c_str());
        if (lease->Path().empty()) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        m_lease = std::move(lease);
        m_tempDir = m_lease->Path();
    }
    if (m_tempDir.back() != '/') m_tempDir += "/";
    if (!Vesk::File::isdir(m_tempDir)) Vesk::File::mkdir(m_tempDir, false);
    if (!Vesk::File::isdir(m_tempDir) || !Vesk::File::canwrite_dir(m_tempDir)) {
        const Vesk::StringBase<char> failed = m_tempDir;
        if (m_ownsTempDir) {
            m_lease.reset();
            m_tempDir.clear();
        }
        QMX_CORR_THROW(CannotWriteDatabase, failed.c_str());
    }
    QMX_CORR_TRACE(
        "ARCHIVE", 10,
        "Using directory " << m_tempDir << " as temporary storage for database " << m_name);
}

void Qmx_CorrDb_Internal::ReadDirectory() {
    DirectoryReader file(*m_source);
    std::string names;
    std::vector<PackedDirectory::Entry> entries;
    try {
        const std::uint32_t magicSize = file.TakeUint32();
        if (magicSize >= kMaxStreamName) {
            QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                           Reason("bad magic length %u in the file header", magicSize).c_str());
        }
        // Compared as text: whatever follows a zero byte in it has never counted.
        const char* magic = file.Take(magicSize);
        const char* end = std::find(magic, magic + magicSize, '\0');
        const std::string_view text(magic, static_cast<std::size_t>(end - magic));
        if (text != kMagic) {
            QMX_CORR_THROW(
                InvalidDatabaseFormat, m_name.c_str(),
                Reason("bad magic '%s' in the file header", Printable(text).c_str()).c_str());
        }
        const std::uint32_t count = file.TakeUint32();
        // Compare the count with the bytes left first: a damaged count must not become a
        // huge allocation.
        if (static_cast<std::int64_t>(count) * kMinEntrySize > file.Remaining()) {
            QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                           Reason("the directory lists %u streams, too many for the %lld bytes "
                                  "left",
                                  count, static_cast<long long>(file.Remaining()))
                               .c_str());
        }
        entries.reserve(count);
        // Most names are those of the containers' items streams: room for them at once,
        // rather than copying the names again each time the buffer grows.
        names.reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(std::int64_t{count} * 24, file.Remaining())));
        std::int64_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A name too long for a file name is refused before its bytes are taken.
            const std::uint32_t nameSize = file.TakeUint32();
            if (nameSize >= kMaxStreamName) {
                QMX_CORR_THROW(
                    InvalidDatabaseFormat, m_name.c_str(),
                    Reason("directory entry %u has a name of %u bytes", i, nameSize).c_str());
            }
            const std::string_view name(file.Take(nameSize), nameSize);
            if (!IsPlainFileName(name)) {
                QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                               Reason("directory entry %u names no plain file: '%s'", i,
                                      Printable(name).c_str())
                                   .c_str());
            }
            if (names.size() > 0xFFFFFFFFu - kMaxStreamName) {
                QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                               "the directory's names exceed 4 GiB");
            }
            entries.push_back(PackedDirectory::Entry{static_cast<std::uint32_t>(names.size()),
                                                     static_cast<std::uint16_t>(nameSize),
                                                     false,
                                                     {total, 0, kNotDescribed}});
            names.append(name);
            entries.back().bytes.length = file.TakeUint32();
            total += entries.back().bytes.length;
        }
        // The bodies must fill the rest of the file exactly: shorter is truncation, longer is
        // a directory that lost entries.
        if (file.Remaining() != total) RefuseBodies(file.Position(), total);
        for (PackedDirectory::Entry& entry : entries) entry.bytes.offset += file.Position();
    } catch (const Vesk::IOException& failure) {
        if (failure.getKind() != Vesk::IOException::kEndOfData)
            QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(), "the directory cannot be read");
        QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                       Reason("the file ends at byte %lld, within its directory",
                              static_cast<long long>(m_source->size()))
                           .c_str());
    }
    QMX_CORR_TRACE("ARCHIVE", 5,
                   "Database: " << m_name << " contains " << entries.size() << " data streams.");
    // Every body has been checked to lie whole in the file: the streams stay where they are
    // until they are needed.
    for (const PackedDirectory::Entry& entry : entries) {
        QMX_CORR_TRACE("ARCHIVE", 10,
                       "Extracting stream '"
                           << std::string_view(names).substr(entry.nameStart, entry.nameSize)
                           << "' (length " << entry.bytes.length << ") from archive");
    }
    if (!m_packed.Assign(std::move(names), std::move(entries))) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(), "the directory lists a stream twice");
    }
    LoadChecksums();
}

void Qmx_CorrDb_Internal::RefuseBodies(std::int64_t bodyStart, std::int64_t total) const {
    const std::int64_t size = m_source->size();
    if (size < bodyStart + total) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                       Reason("the file ends at byte %lld of %lld", static_cast<long long>(size),
                              static_cast<long long>(bodyStart + total))
                           .c_str());
    }
    QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                   Reason("%lld bytes follow the last stream",
                          static_cast<long long>(size - bodyStart - total))
                       .c_str());
}

void Qmx_CorrDb_Internal::RefuseChanged(std::string_view stream) const {
    QMX_CORR_THROW(
        InvalidDatabaseFormat, m_name.c_str(),
        Reason("the file no longer holds stream '%s'", Printable(stream).c_str()).c_str());
}

std::vector<Qmx_CorrChecksums::Described> Qmx_CorrDb_Internal::DescribedStreams() const {
    std::vector<Qmx_CorrChecksums::Described> streams;
    streams.reserve(m_packed.Entries().size());
    for (const PackedDirectory::Entry& entry : m_packed.Entries()) {
        if (entry.bytes.described != kNotDescribed)
            streams.push_back({m_packed.Name(entry), entry.bytes.length});
    }
    return streams;
}

void Qmx_CorrDb_Internal::LoadChecksums() {
    m_checks.reset();
    m_checksums = Checksums::kNone;
    const PackedStream* record = m_packed.Find(Qmx_CorrChecksums::kStreamName);
    if (!record) {
        // A record under another name is a directory entry whose name was damaged: the file
        // would otherwise pass for one written before checksums existed.
        std::uint64_t blocks = 0;
        for (const PackedDirectory::Entry& entry : m_packed.Entries())
            blocks += Qmx_CorrChecksums::Blocks(entry.bytes.length);
        for (const PackedDirectory::Entry& entry : m_packed.Entries()) {
            const std::uint64_t others = blocks - Qmx_CorrChecksums::Blocks(entry.bytes.length);
            if (entry.bytes.length == Qmx_CorrChecksums::RecordSize(others) &&
                Qmx_CorrChecksums::IsRecord(
                    *PackedBytes(Owned(m_packed.Name(entry)), entry.bytes))) {
                QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                               "the directory does not match its checksum");
            }
        }
        return;
    }
    m_checks = Qmx_CorrChecksums::Load(PackedBytes(Qmx_CorrChecksums::kStreamName, *record),
                                       DescribedStreams(), m_name);
    m_checksums = m_checks ? Checksums::kPresent : Checksums::kStale;
}

bool Qmx_CorrDb_Internal::PackedDirectory::Assign(std::string names, std::vector<Entry> entries) {
    m_names = std::move(names);
    m_entries = std::move(entries);
    const auto byName = [this](const Entry& a, const Entry& b) { return Name(a) < Name(b); };
    // The library writes the directory in name order but for its checksums, last; a file
    // written otherwise still opens.
    const auto unsorted = std::is_sorted_until(m_entries.begin(), m_entries.end(), byName);
    if (unsorted != m_entries.end() && unsorted + 1 == m_entries.end()) {
        std::rotate(std::upper_bound(m_entries.begin(), unsorted, *unsorted, byName), unsorted,
                    m_entries.end());
    } else if (unsorted != m_entries.end()) {
        std::sort(m_entries.begin(), m_entries.end(), byName);
    }
    const auto sameName = [this](const Entry& a, const Entry& b) { return Name(a) == Name(b); };
    if (std::adjacent_find(m_entries.begin(), m_entries.end(), sameName) != m_entries.end()) {
        Clear();
        return false;
    }
    std::uint32_t described = 0;
    for (Entry& entry : m_entries) {
        entry.bytes.described =
            Name(entry) == Qmx_CorrChecksums::kStreamName ? kNotDescribed : described++;
    }
    return true;
}

void Qmx_CorrDb_Internal::PackedDirectory::Clear() {
    m_names.clear();
    m_entries.clear();
}

std::size_t Qmx_CorrDb_Internal::PackedDirectory::Locate(std::string_view name) const {
    const auto at = std::lower_bound(
        m_entries.begin(), m_entries.end(), name,
        [this](const Entry& entry, std::string_view wanted) { return Name(entry) < wanted; });
    if (at == m_entries.end() || Name(*at) != name) return m_entries.size();
    return static_cast<std::size_t>(at - m_entries.begin());
}

const Qmx_CorrDb_Internal::PackedStream* Qmx_CorrDb_Internal::PackedDirectory::Find(
    std::string_view name) const {
    const std::size_t at = Locate(name);
    if (at == m_entries.size() || m_entries[at].gone) return nullptr;
    return &m_entries[at].bytes;
}

void Qmx_CorrDb_Internal::PackedDirectory::Erase(std::string_view name) {
    const std::size_t at = Locate(name);
    if (at != m_entries.size()) m_entries[at].gone = true;
}

void Qmx_CorrDb_Internal::Extract(const Vesk::StringBase<char>& name) {
    const PackedStream* packed = m_packed.Find(name);
    if (!packed) return;
    const Vesk::StringBase<char> path = TempDir() + name;
    StreamGuard out(Vesk::File::open(path, Vesk::File::kWrite, true), path);
    if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    std::vector<char> buffer(std::min<std::size_t>(kCopyBlockSize, packed->length));
    try {
        CopyPacked(name, *packed, *out.Get(), buffer);
    } catch (const Qmx_CorrException::CannotWriteDatabase&) {
        QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    }
    if (!out.Close()) QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    m_packed.Erase(name);
    // Streams reading the old bytes in place must see what is written to the copy from now.
    for (auto& open : m_inPlace) {
        InPlace& reader = open.second;
        if (reader.name != name || !reader.stream->IsInPlace()) continue;
        try {
            auto copy = std::make_unique<Qmx_CorrStream_Internal>(path, reader.openMode, m_name);
            copy->SetStreamName(name);
            reader.stream->MoveTo(std::move(copy));
            m_fileStreams[reader.stream] = name;
        } catch (const Qmx_CorrException::Base&) {
            QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
        }
    }
}

std::shared_ptr<const Vesk::ByteSource> Qmx_CorrDb_Internal::PackedBytes(
    const Vesk::StringBase<char>& name, const PackedStream& packed) const {
    std::shared_ptr<const Vesk::ByteSource> bytes =
        Vesk::ByteSource::part(m_source, packed.offset, packed.length);
    if (!m_checks || packed.described == kNotDescribed) return bytes;
    return m_checks->Guard(std::move(bytes), packed.described, name);
}

void Qmx_CorrDb_Internal::CopyPacked(const Vesk::StringBase<char>& name, const PackedStream& packed,
                                     Vesk::Stream& to, std::vector<char>& buffer,
                                     Qmx_CorrChecksums::Builder* sums) const {
    const std::shared_ptr<const Vesk::ByteSource> bytes = PackedBytes(name, packed);
    std::int64_t done = 0;
    while (done < packed.length) {
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::int64_t>(packed.length - done, static_cast<std::int64_t>(buffer.size())));
        try {
            bytes->readat(done, buffer.data(), piece);
        } catch (const Vesk::IOException&) {
            // The file was whole when it was opened: bytes missing now are bytes changed
            // behind the database's back.
            RefuseChanged(name);
        }
        try {
            to.write(buffer.data(), piece);
        } catch (const Vesk::IOException&) {
            QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        }
        if (sums) sums->Add(buffer.data(), piece);
        done += static_cast<std::int64_t>(piece);
    }
}

void Qmx_CorrDb_Internal::Spill(const Vesk::StringBase<char>& name) {
    const auto memory = m_memory.find(name);
    if (memory == m_memory.end()) return;
    const Vesk::StringBase<char> path = TempDir() + name;
    StreamGuard out(Vesk::File::open(path, Vesk::File::kWrite, true), path);
    if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    try {
        out.Get()->write(memory->second->data(), memory->second->size());
    } catch (const Vesk::IOException&) {
        QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    }
    if (!out.Close()) QMX_CORR_THROW(CannotWriteDatabase, path.c_str());
    m_memory.erase(memory);
}

Vesk::StringBase<char> Qmx_CorrDb_Internal::GetName() const { return m_name; }

std::vector<Vesk::StringBase<char>> Qmx_CorrDb_Internal::GetStreamNames() const {
    std::vector<Vesk::StringBase<char>> names;
    if (!m_tempDir.empty()) names = Vesk::File::listdir(m_tempDir);
    const auto add = [&names](const Vesk::StringBase<char>& name) {
        const auto at = std::lower_bound(names.begin(), names.end(), name, ByteOrder);
        if (at == names.end() || *at != name) names.insert(at, name);
    };
    for (const PackedDirectory::Entry& entry : m_packed.Entries()) {
        if (!entry.gone) add(Owned(m_packed.Name(entry)));
    }
    for (const auto& memory : m_memory) add(memory.first);
    for (const auto& planned : m_planned) add(planned.first);
    return names;
}

std::int64_t Qmx_CorrDb_Internal::GetStreamSize(const Vesk::StringBase<char>& name) const {
    if (!IsPlainFileName(name)) return -1;
    if (const auto planned = m_planned.find(name); planned != m_planned.end())
        return planned->second.size;
    if (const Bytes memory = StoredBytes(name)) return static_cast<std::int64_t>(memory->size());
    if (const PackedStream* packed = m_packed.Find(name)) return packed->length;
    return m_tempDir.empty() ? -1 : Vesk::File::getsize_noopen(m_tempDir + name);
}

bool Qmx_CorrDb_Internal::StreamExists(const Vesk::StringBase<char>& name) const {
    return IsPlainFileName(name) && (m_memory.count(name) != 0 || m_planned.count(name) != 0 ||
                                     m_packed.Find(name) ||
                                     (!m_tempDir.empty() && Vesk::File::exist(m_tempDir + name)));
}

void Qmx_CorrDb_Internal::DeleteStream(const Vesk::StringBase<char>& name) {
    if (!IsPlainFileName(name)) return;
    m_packed.Erase(name);
    m_memory.erase(name);
    m_planned.erase(name);
    m_staleFiles.erase(name);
    for (auto& writer : m_portableWriters) {
        if (writer.second->name == name) writer.second->name.clear();
    }
    for (auto& writer : m_heldWriters) {
        if (writer.second == name) writer.second.clear();
    }
    if (!m_tempDir.empty()) Vesk::File::remove_f(m_tempDir + name);
}

Qmx_CorrStream* Qmx_CorrDb_Internal::OpenStream(const Vesk::StringBase<char>& name, int mode) {
    if (!IsPlainFileName(name)) return nullptr;
    const bool read = (mode & kRead) != 0;
    const bool write = (mode & kWrite) != 0;
    // Every commit writes the checksums itself.
    if (write && name == Qmx_CorrChecksums::kStreamName) return nullptr;
    const bool truncate = (mode & kTruncate) != 0;
    if (mode & kPortable) return read && write ? nullptr : OpenPortable(name, read);
    if (write) m_planned.erase(name);
    if (write && truncate && !read) return OpenHeld(name);
    std::ios::openmode openMode = std::ios::binary;
    if (read) openMode |= std::ios::in;
    if (write) openMode |= std::ios::out;
    if (truncate) openMode |= std::ios::trunc;
    Qmx_CorrStream* stream = nullptr;
    try {
        // A stream started empty needs none of its old bytes.
        if (write && truncate) {
            m_packed.Erase(name);
            m_memory.erase(name);
            m_staleFiles.erase(name);
        } else {
            if (const PackedStream* packed = m_packed.Find(name)) {
                auto* inPlace = Named(
                    new Qmx_CorrStream_Packed(
                        PackedBytes(name, *packed), m_name,
                        write ? Qmx_CorrStream_Packed::CopyOut([this, name] { Extract(name); })
                              : Qmx_CorrStream_Packed::CopyOut()),
                    name);
                m_inPlace[inPlace] = InPlace{inPlace, name, static_cast<int>(openMode)};
                m_openStreams.push_back(inPlace);
                return inPlace;
            }
            // Held bytes are read where they are; they are put into a file only for a writer.
            if (const Bytes held = write ? Bytes() : StoredBytes(name)) {
                auto* reader =
                    Named(new Qmx_CorrStream_Packed(Vesk::ByteSource::memory(held), m_name,
                                                    Qmx_CorrStream_Packed::CopyOut()),
                          name);
                m_openStreams.push_back(reader);
                return reader;
            }
            Spill(name);
        }
        stream =
            Named(new Qmx_CorrStream_Internal(TempDir() + name, static_cast<int>(openMode), m_name),
                  name);
    } catch (const Qmx_CorrException::Base&) {
        return nullptr;
    }
    m_openStreams.push_back(stream);
    m_fileStreams[stream] = name;
    return stream;
}

// A stream written from scratch is most often one that a commit writes and nothing reads
// before the next: held in memory, it goes to the committed file without a file of its own.
Qmx_CorrStream* Qmx_CorrDb_Internal::OpenHeld(const Vesk::StringBase<char>& name) {
    m_packed.Erase(name);
    m_memory[name] = std::make_shared<const std::string>();
    if (!m_tempDir.empty()) Vesk::File::remove_f(m_tempDir + name);
    m_staleFiles.erase(name);
    auto* stream = Named(new Qmx_CorrStream_Buffer(m_name), name);
    m_openStreams.push_back(stream);
    m_heldWriters[stream] = name;
    return stream;
}

// Portable streams are read from their start or written from scratch, so memory serves them
// without a file: the many small ones of a large graph would otherwise each cost one.
Qmx_CorrStream* Qmx_CorrDb_Internal::OpenPortable(const Vesk::StringBase<char>& name, bool read) {
    // Only a message names the path of a stream that has none.
    const Vesk::StringBase<char> path = (m_tempDir.empty() ? m_name + ":" : m_tempDir) + name;
    Qmx_CorrStream* stream = nullptr;
    if (read) {
        Bytes bytes;
        if (const PackedStream* packed = m_packed.Find(name)) {
            // Read for this reader alone: the stream stays in the file for the next commit.
            auto loaded = std::make_shared<std::string>(packed->length, '\0');
            try {
                PackedBytes(name, *packed)->readat(0, &(*loaded)[0], loaded->size());
            } catch (const Vesk::IOException&) {
                RefuseChanged(name);
            }
            bytes = std::move(loaded);
        } else if (const auto memory = m_memory.find(name); memory != m_memory.end()) {
            bytes = memory->second;
        }
        try {
            if (!bytes) {
                if (m_tempDir.empty()) return nullptr;
                stream = new Qmx_CorrStream_UTStr(path, 9, false, m_name);
            } else {
                stream = new Qmx_CorrStream_UTStr(
                    Vesk::File::openbuffer(bytes->data(), bytes->size(), Vesk::File::kRead, path),
                    m_name);
                m_memoryReaders[stream] = bytes;
            }
        } catch (const Qmx_CorrException::Base&) {
            return nullptr;
        }
    } else {
        // The C library writes the buffer's address and size where it was told, to the end.
        auto writer = std::make_unique<MemoryWriter>();
        writer->name = name;
        try {
            stream = new Qmx_CorrStream_UTStr(
                Vesk::File::openmemory(Vesk::File::kWrite | Vesk::File::kCompressed,
                                       &writer->buffer, &writer->size, path),
                m_name);
        } catch (const Qmx_CorrException::Base&) {
            return nullptr;
        }
        m_packed.Erase(name);
        m_memory[name] = std::make_shared<const std::string>();
        if (!m_tempDir.empty()) Vesk::File::remove_f(m_tempDir + name);
        m_portableWriters.emplace(stream, std::move(writer));
    }
    stream->SetStreamName(name);
    m_openStreams.push_back(stream);
    return stream;
}

void Qmx_CorrDb_Internal::CloseStream(Qmx_CorrStream* stream) {
    const auto found = std::find(m_openStreams.begin(), m_openStreams.end(), stream);
    if (found == m_openStreams.end()) return;
    m_openStreams.erase(found);
    m_memoryReaders.erase(stream);
    m_inPlace.erase(stream);
    if (const auto file = m_fileStreams.find(stream); file != m_fileStreams.end()) {
        const Vesk::StringBase<char> name = file->second;
        m_fileStreams.erase(file);
        RemoveFileIfStale(name);
    }
    if (const auto held = m_heldWriters.find(stream); held != m_heldWriters.end()) {
        if (!held->second.empty()) {
            m_memory[held->second] = std::make_shared<const std::string>(
                static_cast<Qmx_CorrStream_Buffer*>(stream)->TakeBytes());
        }
        m_heldWriters.erase(held);
    }
    const auto writer = m_portableWriters.find(stream);
    if (writer != m_portableWriters.end()) {
        const bool complete = static_cast<Qmx_CorrStream_UTStr*>(stream)->Close();
        const MemoryWriter& written = *writer->second;
        if (!written.name.empty()) {
            // What a failed close left is kept, as a file would keep it, but the stream stays
            // incomplete until it is written whole.
            m_memory[written.name] = std::make_shared<const std::string>(
                written.buffer ? written.buffer : "", written.buffer ? written.size : 0);
            if (complete) {
                m_incompleteStreams.erase(written.name);
            } else {
                m_incompleteStreams.insert(written.name);
            }
        }
        std::free(written.buffer);
        m_portableWriters.erase(writer);
    }
    delete stream;
}

void Qmx_CorrDb_Internal::RemoveFileIfStale(const Vesk::StringBase<char>& name) {
    if (m_staleFiles.count(name) == 0) return;
    for (const auto& file : m_fileStreams) {
        if (file.second == name) return;
    }
    m_staleFiles.erase(name);
    Vesk::File::remove_f(m_tempDir + name);
}

bool Qmx_CorrDb_Internal::IsStreamComplete(const Vesk::StringBase<char>& name) const {
    return m_incompleteStreams.count(name) == 0;
}

void Qmx_CorrDb_Internal::SetStreamSize(const Vesk::StringBase<char>& name, int size) {
    if (!IsPlainFileName(name)) return;
    m_planned.erase(name);
    Extract(name);
    Spill(name);
    Vesk::File::resize_f(TempDir() + name, size);
}

std::shared_ptr<const Vesk::ByteSource> Qmx_CorrDb_Internal::GetStoredBytes(
    const Vesk::StringBase<char>& name) const {
    if (!IsPlainFileName(name)) return nullptr;
    if (const Bytes memory = StoredBytes(name)) return Vesk::ByteSource::memory(memory);
    if (const PackedStream* packed = m_packed.Find(name)) return PackedBytes(name, *packed);
    if (m_tempDir.empty()) return nullptr;
    // A copy of its bytes as they are now: the file itself may still be written.
    std::ifstream file(m_tempDir + name, std::ios::binary);
    if (!file) return nullptr;
    auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(file),
                                               std::istreambuf_iterator<char>());
    return Vesk::ByteSource::memory(std::move(bytes));
}

bool Qmx_CorrDb_Internal::WriteAtCommit(const Vesk::StringBase<char>& name, std::uint32_t size,
                                        CommitWriter write) {
    if (!IsPlainFileName(name) || name == Qmx_CorrChecksums::kStreamName) return false;
    m_planned[name] = Planned{size, std::move(write)};
    return true;
}

void Qmx_CorrDb_Internal::Commit() {
    // A commit's writers are its own: after a failure the streams read as they did, and the
    // next commit is given its writers again.
    const OnScopeExit forget([this] { m_planned.clear(); });
    if (!m_incompleteStreams.empty()) {
        QMX_CORR_THROW(CannotWriteDatabase, (m_tempDir + *m_incompleteStreams.begin()).c_str());
    }
    RefuseDamage(false);
    for (Qmx_CorrStream* stream : m_openStreams) stream->Flush();
    // The new file is written beside the old one and renamed over it only when it is whole
    // and durable, so that the last committed file survives every failure and power loss.
    PendingFile newFile(m_name + ".commit-tmp");
    const WrittenFile written = WriteCpdFile(newFile.Path());
    if (!Vesk::File::rename_f(newFile.Path(), m_name)) {
        QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    }
    newFile.Keep();
    const std::size_t slash = m_name.GetIndexOfLastChar('/');
    const Vesk::StringBase<char> dir =
        slash == Vesk::StringBase<char>::npos ? "." : m_name.substr(0, slash == 0 ? 1 : slash);
    // The rename is only durable once the directory is; until then a power loss may bring
    // back the old file, so this is a failure too.
    if (!Vesk::File::sync_dir(dir)) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    Adopt(written);
    // What writers killed in the middle left behind is taken back here as a new temporary
    // directory would: a writer that never needs one must not let them pile up.
    if (m_ownsTempDir) Vesk::TempDirLease::Reclaim(m_tempParent);
}

Qmx_CorrDb_Internal::WrittenFile Qmx_CorrDb_Internal::WriteCpdFile(
    const Vesk::StringBase<char>& path) const {
    const int access = CompressOnWrite()
                           ? Vesk::File::kWrite | Vesk::File::kCompressed | Vesk::File::kSeekable
                           : Vesk::File::kWrite;
    StreamGuard guard(Vesk::File::open(path, access, true));
    Vesk::Stream* const file = guard.Get();
    if (!file) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    WrittenFile written;
    std::vector<DirectoryEntry>& entries = written.entries;
    std::unique_ptr<Qmx_CorrChecksums::Builder> sums;
    try {
        file->writestring(kMagic);
        for (const Vesk::StringBase<char>& name : GetStreamNames()) {
            if (name == Qmx_CorrChecksums::kStreamName) continue;
            const std::int64_t size = GetStreamSize(name);
            if (size < 0) {
                QMX_CORR_THROW(CannotReadDatabase, (m_tempDir + name).c_str(),
                               "the stream's file is missing");
            }
            if (size > kMaxStreamSize) {
                throw Vesk::Exception("Quillmark", kSourceFile, kRevision, __LINE__,
                                      "The correlation data has grown to be larger than 4GB. "
                                      "Qmx is unable to store that much data.");
            }
            entries.push_back(DirectoryEntry{name, static_cast<std::uint32_t>(size)});
        }
        std::vector<Qmx_CorrChecksums::Described> described;
        described.reserve(entries.size());
        for (const DirectoryEntry& entry : entries)
            described.push_back(
                {std::string_view(entry.name.data(), entry.name.size()), entry.length});
        // Its length must stand in the directory, its bytes come from all the others: last.
        sums = std::make_unique<Qmx_CorrChecksums::Builder>(described);
        if (sums->RecordSize() > static_cast<std::uint64_t>(kMaxStreamSize)) {
            throw Vesk::Exception("Quillmark", kSourceFile, kRevision, __LINE__,
                                  "The correlation data has grown to be larger than 4GB. "
                                  "Qmx is unable to store that much data.");
        }
        entries.push_back(DirectoryEntry{Qmx_CorrChecksums::kStreamName,
                                         static_cast<std::uint32_t>(sums->RecordSize())});
        QMX_CORR_TRACE("ARCHIVE", 5,
                       "Saving " << entries.size() << " streams in database '" << m_name << "'");
        file->writeuint32(static_cast<std::uint32_t>(entries.size()));
        for (const DirectoryEntry& entry : entries) {
            file->writestring(entry.name);
            file->writeuint32(entry.length);
        }
        written.bodyStart = static_cast<std::int64_t>(8 + std::strlen(kMagic));
        for (const DirectoryEntry& entry : entries)
            written.bodyStart += static_cast<std::int64_t>(kMinEntrySize + entry.name.size());
    } catch (const Vesk::IOException&) {
        QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    }
    std::vector<char> buffer(kCopyBlockSize);
    for (const DirectoryEntry& entry : entries) {
        QMX_CORR_TRACE(
            "ARCHIVE", 10,
            "Saving stream '" << entry.name << "' (length " << entry.length << ") to database.");
        if (&entry == &entries.back()) break;
        if (m_planned.count(entry.name) != 0) {
            WritePlanned(entry.name, *file, *sums);
            continue;
        }
        if (const PackedStream* packed = m_packed.Find(entry.name)) {
            CopyPacked(entry.name, *packed, *file, buffer, sums.get());
            continue;
        }
        const Bytes memory = StoredBytes(entry.name);
        if (memory) {
            try {
                file->write(memory->data(), memory->size());
            } catch (const Vesk::IOException&) {
                QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
            }
            sums->Add(memory->data(), memory->size());
            continue;
        }
        const Vesk::StringBase<char> streamPath = m_tempDir + entry.name;
        StreamGuard in(Vesk::File::open(streamPath, Vesk::File::kRead | Vesk::File::kRaw, false));
        if (!in.Get())
            QMX_CORR_THROW(CannotReadDatabase, streamPath.c_str(), "the file cannot be opened");
        const CopyFailure failure = CopyBytes(*in.Get(), *file, entry.length, buffer, *sums);
        in.Close();
        if (failure == CopyFailure::kReading) {
            QMX_CORR_THROW(CannotReadDatabase, streamPath.c_str(),
                           Reason("reading its %u bytes failed", entry.length).c_str());
        }
        if (failure == CopyFailure::kWriting) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    }
    // Damage in a stream that this commit replaced unread is damage in the file all the same.
    RefuseDamage(true);
    written.checksums = sums->Finish();
    try {
        file->write(written.checksums.data(), written.checksums.size());
        file->finish();
        file->sync();
    } catch (const Vesk::IOException&) {
        QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    }
    if (!guard.Close()) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
    return written;
}

void Qmx_CorrDb_Internal::WritePlanned(const Vesk::StringBase<char>& name, Vesk::Stream& to,
                                       Qmx_CorrChecksums::Builder& sums) const {
    const Planned& planned = m_planned.at(name);
    std::uint64_t left = planned.size;
    planned.write([this, &to, &left, &sums](const char* bytes, std::size_t count) {
        // The directory already gives the length: a writer that strays from it would
        // misplace every stream after its own.
        if (count > left) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        try {
            to.write(bytes, count);
        } catch (const Vesk::IOException&) {
            QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
        }
        sums.Add(bytes, count);
        left -= count;
    });
    if (left != 0) QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str());
}

void Qmx_CorrDb_Internal::Adopt(const WrittenFile& written) {
    std::shared_ptr<const Vesk::ByteSource> source = Vesk::File::opensource(m_name);
    if (!source) {
        QMX_CORR_THROW(CannotReadDatabase, m_name.c_str(),
                       "the file just committed cannot be opened again");
    }
    std::string names;
    std::vector<PackedDirectory::Entry> entries;
    entries.reserve(written.entries.size());
    std::int64_t offset = written.bodyStart;
    for (const DirectoryEntry& entry : written.entries) {
        entries.push_back(PackedDirectory::Entry{static_cast<std::uint32_t>(names.size()),
                                                 static_cast<std::uint16_t>(entry.name.size()),
                                                 false,
                                                 {offset, entry.length, kNotDescribed}});
        names.append(entry.name.data(), entry.name.size());
        offset += entry.length;
    }
    m_packed.Assign(std::move(names), std::move(entries));
    m_source = std::move(source);
    // Its streams were hashed as they were written: nothing read back is checked again.
    m_checks = Qmx_CorrChecksums::Load(
        Vesk::ByteSource::memory(std::make_shared<const std::string>(written.checksums)),
        DescribedStreams(), m_name);
    m_checks->TrustAll();
    m_checksums = Checksums::kPresent;
    // A stream open for writing goes on where it is, and is read from there: except one whose
    // bytes the commit made itself, which its owner opens again.
    for (const auto& file : m_fileStreams) {
        if (m_planned.count(file.second) != 0) {
            m_staleFiles.insert(file.second);
        } else {
            m_packed.Erase(file.second);
        }
    }
    for (const auto& writer : m_heldWriters) m_packed.Erase(writer.second);
    for (const auto& writer : m_portableWriters) m_packed.Erase(writer.second->name);
    for (auto memory = m_memory.begin(); memory != m_memory.end();) {
        memory = m_packed.Find(memory->first) ? m_memory.erase(memory) : std::next(memory);
    }
    if (m_tempDir.empty()) return;
    for (const Vesk::StringBase<char>& name : Vesk::File::listdir(m_tempDir)) {
        if (m_packed.Find(name) && m_staleFiles.count(name) == 0)
            Vesk::File::remove_f(m_tempDir + name);
    }
}

Qmx_CorrDb_Internal::Bytes Qmx_CorrDb_Internal::StoredBytes(
    const Vesk::StringBase<char>& name) const {
    // A writer still open has written, up to its last flush, more than its stream holds.
    for (const auto& writer : m_portableWriters) {
        if (writer.second->name == name && writer.second->buffer) {
            return std::make_shared<const std::string>(writer.second->buffer, writer.second->size);
        }
    }
    for (const auto& writer : m_heldWriters) {
        if (writer.second == name) {
            return std::make_shared<const std::string>(
                static_cast<const Qmx_CorrStream_Buffer*>(writer.first)->GetBytes());
        }
    }
    const auto memory = m_memory.find(name);
    return memory == m_memory.end() ? Bytes() : memory->second;
}

void Qmx_CorrDb_Internal::RefuseDamage(bool all) const {
    if (!m_checks) return;
    std::size_t damaged = m_checks->FirstDamaged();
    if (damaged == Qmx_CorrChecksums::kNone && all) {
        const std::vector<Vesk::StringBase<char>> names = VerifyChecksums();
        if (!names.empty()) Qmx_CorrChecksums::ThrowDamaged(m_name, names.front());
    }
    for (const PackedDirectory::Entry& entry : m_packed.Entries()) {
        if (entry.bytes.described == damaged)
            Qmx_CorrChecksums::ThrowDamaged(m_name, m_packed.Name(entry));
    }
}

std::vector<Vesk::StringBase<char>> Qmx_CorrDb_Internal::VerifyChecksums() const {
    std::vector<Vesk::StringBase<char>> damaged;
    for (const PackedDirectory::Entry& entry : m_packed.Entries()) {
        if (!m_checks || entry.bytes.described == kNotDescribed) continue;
        try {
            if (!m_checks->Verify(
                    entry.bytes.described,
                    *Vesk::ByteSource::part(m_source, entry.bytes.offset, entry.bytes.length))) {
                damaged.push_back(Owned(m_packed.Name(entry)));
            }
        } catch (const Vesk::IOException&) {
            // The file was whole when it was opened: bytes missing now were changed behind
            // the database's back.
            RefuseChanged(m_packed.Name(entry));
        }
    }
    return damaged;
}

bool Qmx_CorrDb_Internal::DbgValidateState() const { return true; }

void Qmx_CorrDb_Internal::DbgDump(std::ostream& out, unsigned int indent) const {
    Qmx_CorrDbg::PrintEmptyBlock(
        out, indent, Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrDb_Internal)) + ": '" + m_name + "'");
}

void Qmx_CorrDb_Internal::DbgDump() const { DbgDump(std::cerr, 0); }
