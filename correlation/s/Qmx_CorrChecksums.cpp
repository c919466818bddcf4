/*
 * Keeps one XXH3 hash per fixed-size block of a set of streams and checks stream bytes against
 * those hashes as they are read. Builder is told the streams' lengths. It hashes the bytes given
 * to Add, in stream order, into blocks that never span two streams, and Finish returns the record:
 * a header holding the format, block size, stream count, total length and directory hash, then the
 * header's own hash, then one 64-bit hash per block. Load checks a stored record against the
 * current streams and indexes each stream's first block. Guard wraps a stream so that each read
 * goes through ReadChecked, which hashes each block once and records it in an atomic flag.
 */
#include "Qmx_CorrChecksums.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Vesk_ByteSource.h"
#include "Vesk_IOException.h"

using Qmx_CorrIndexBytes::AppendUINT32;
using Qmx_CorrIndexBytes::AppendUINT64;
using Qmx_CorrIndexBytes::UINT32At;
using Qmx_CorrIndexBytes::UINT64At;

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrChecksums";
constexpr const char* kRevision = "1";
constexpr std::uint32_t kFormat = 0;
constexpr std::uint32_t kMinBlockSize = 4096;
constexpr std::uint32_t kMaxBlockSize = 16777216;
// The header's first 28 bytes are covered by its own 64-bit hash, which is stored right after them
// at offset 28.
constexpr std::size_t kHashedHeader = 28;
// The stored hashes are read a page at a time, as blocks are checked: a question reads a few
// pages of the record, a whole check reads it once.
constexpr std::uint64_t kHashesPerPage = 512;

std::uint64_t TotalLength(const std::vector<Qmx_CorrChecksums::Described>& streams) {
    std::uint64_t total = 0;
    for (const Qmx_CorrChecksums::Described& stream : streams) total += stream.length;
    return total;
}

// A hash of bytes given in pieces, ready for the first.
class Xxh3State {
public:
    Xxh3State() : m_state(XXH3_createState()) {
        if (!m_state) throw std::bad_alloc();
        XXH3_64bits_reset(m_state);
    }
    ~Xxh3State() { XXH3_freeState(m_state); }
    Xxh3State(const Xxh3State&) = delete;
    Xxh3State& operator=(const Xxh3State&) = delete;
    XXH3_state_t* Get() const { return m_state; }

private:
    XXH3_state_t* m_state;
};

// The described streams' directory entries as a directory holds them, in name order. Hashed
// in pieces: a directory of tens of thousands of entries is not copied whole.
std::uint64_t DirectoryHash(const std::vector<Qmx_CorrChecksums::Described>& streams) {
    // Each entry adds a 4-byte name length, the name and a 4-byte stream length. Streaming XXH3
    // gives the same digest however the bytes are split, so flushing at about 16000 bytes does not
    // change the result.
    const Xxh3State hasher;
    XXH3_state_t* const state = hasher.Get();
    std::string piece;
    piece.reserve(16384);
    for (const Qmx_CorrChecksums::Described& stream : streams) {
        AppendUINT32(piece, static_cast<std::uint32_t>(stream.name.size()));
        piece.append(stream.name);
        AppendUINT32(piece, stream.length);
        if (piece.size() < 16000) continue;
        XXH3_64bits_update(state, piece.data(), piece.size());
        piece.clear();
    }
    XXH3_64bits_update(state, piece.data(), piece.size());
    return XXH3_64bits_digest(state);
}

// Rounds up: with 4096-byte blocks, a length of 10000 gives (10000+4095)/4096 = 3 blocks, and a
// length of 0 gives none.
std::uint64_t BlockCount(std::uint64_t length, std::uint32_t blockSize) {
    return (length + blockSize - 1) / blockSize;
}

// Whether `header`, a record's first bytes, was written whole by this format.
bool IsWholeHeader(const std::string& header) {
    // Accepts only format 0 and a block size that is a power of two from 4096 to 16777216. For
    // example, 8192 & 8191 is 0. The stored self-hash must also match the first 28 bytes.
    const std::uint32_t blockSize = UINT32At(header.data() + 4);
    return UINT32At(header.data()) == kFormat && blockSize >= kMinBlockSize &&
           blockSize <= kMaxBlockSize && (blockSize & (blockSize - 1)) == 0 &&
           UINT64At(header.data() + kHashedHeader) ==
               Qmx_CorrIndexBytes::Hash64(header.data(), kHashedHeader);
}

}  // namespace

// Checks each block the first time any reader reads a byte of it.
class Qmx_CorrChecksums::CheckedBytes : public Vesk::ByteSource {
public:
    CheckedBytes(std::shared_ptr<const Qmx_CorrChecksums> checks,
                 std::shared_ptr<const Vesk::ByteSource> bytes, std::size_t index,
                 const Vesk::StringBase<char>& name)
        : m_checks(std::move(checks)), m_bytes(std::move(bytes)), m_index(index), m_name(name) {}

    std::int64_t size() const override { return m_bytes->size(); }

    // Fills the buffer through ReadChecked and throws, naming the database and this stream, when a
    // block it touches does not match.
    void readat(std::int64_t offset, char* buffer, std::size_t count) const override {
        if (!m_checks->ReadChecked(m_index, *m_bytes, offset, count, buffer)) {
            ThrowDamaged(m_checks->m_database, std::string_view(m_name.data(), m_name.size()));
        }
    }

private:
    std::shared_ptr<const Qmx_CorrChecksums> m_checks;
    std::shared_ptr<const Vesk::ByteSource> m_bytes;
    std::size_t m_index;
    Vesk::StringBase<char> m_name;
};

struct Qmx_CorrChecksums::Builder::Hasher : Xxh3State {};

// The header's self-hash is appended over the 28 bytes before it. The final SkipComplete steps
// past leading empty streams, so the first Add lands in the first stream that has bytes.
Qmx_CorrChecksums::Builder::Builder(const std::vector<Described>& streams)
    : m_hasher(std::make_unique<Hasher>()) {
    AppendUINT32(m_header, kFormat);
    AppendUINT32(m_header, kBlockSize);
    AppendUINT32(m_header, static_cast<std::uint32_t>(streams.size()));
    AppendUINT64(m_header, TotalLength(streams));
    AppendUINT64(m_header, DirectoryHash(streams));
    AppendUINT64(m_header, Qmx_CorrIndexBytes::Hash64(m_header.data(), m_header.size()));
    m_lengths.reserve(streams.size());
    for (const Described& stream : streams) {
        m_lengths.push_back(stream.length);
        m_blocks += Blocks(stream.length);
    }
    m_hashes.reserve(m_blocks);
    SkipComplete();
}

Qmx_CorrChecksums::Builder::~Builder() = default;

void Qmx_CorrChecksums::Builder::SkipComplete() {
    // Moves past every stream whose bytes have all been taken, including streams of length zero.
    while (m_stream < m_lengths.size() && m_inStream == m_lengths[m_stream]) {
        ++m_stream;
        m_inStream = 0;
    }
}

std::size_t Qmx_CorrChecksums::Builder::BlockLeft() const {
    if (m_stream == m_lengths.size()) return 0;
    // Caps the room left in the block by what is left in the stream, so a stream's last block can
    // be short. For example, with 4096-byte blocks and a 5000-byte stream, the second block gets
    // min(4096, 904) = 904 bytes.
    return std::min<std::size_t>(kBlockSize - m_inBlock, m_lengths[m_stream] - m_inStream);
}

void Qmx_CorrChecksums::Builder::Add(const char* bytes, std::size_t count) {
    while (count > 0) {
        // Giving more bytes than the streams' lengths add up to is a logic error.
        if (m_stream == m_lengths.size()) throw std::logic_error("bytes beyond the streams");
        const std::size_t blockLeft = BlockLeft();
        const std::size_t take = std::min(count, blockLeft);
        // A block given whole in one call is hashed in one shot. Otherwise its bytes build up in
        // the streaming state, which is digested and reset once the block is complete. Both ways
        // give the same hash for the same bytes.
        if (m_inBlock == 0 && take == blockLeft) {
            m_hashes.push_back(XXH3_64bits(bytes, take));
        } else {
            XXH3_64bits_update(m_hasher->Get(), bytes, take);
            m_inBlock += static_cast<std::uint32_t>(take);
            if (take == blockLeft) {
                m_hashes.push_back(XXH3_64bits_digest(m_hasher->Get()));
                XXH3_64bits_reset(m_hasher->Get());
                m_inBlock = 0;
            }
        }
        m_inStream += static_cast<std::uint32_t>(take);
        bytes += take;
        count -= take;
        SkipComplete();
    }
}

std::string Qmx_CorrChecksums::Builder::Finish() {
    // Finish requires every stream to have been fed to its end and one hash for each counted
    // block.
    if (m_stream != m_lengths.size() || m_hashes.size() != m_blocks)
        throw std::logic_error("streams left incomplete");
    std::string record = m_header;
    record.reserve(RecordSize());
    for (std::uint64_t hash : m_hashes) AppendUINT64(record, hash);
    return record;
}

std::shared_ptr<Qmx_CorrChecksums> Qmx_CorrChecksums::Load(
    std::shared_ptr<const Vesk::ByteSource> record, const std::vector<Described>& streams,
    const Vesk::StringBase<char>& database) {
    std::string header;
    try {
        // A record too short to hold a header, or one that fails to read, leaves the header empty,
        // and either case is reported below.
        if (record->size() >= static_cast<std::int64_t>(kHeaderSize))
            header = Qmx_CorrIndexBytes::ReadAt(*record, 0, kHeaderSize);
    } catch (const Vesk::IOException&) {
        header.clear();
    }
    if (header.empty() || !IsWholeHeader(header)) {
        const std::string reason =
            record->size() < static_cast<std::int64_t>(kHeaderSize)
                ? Qmx_CorrException::Reason("stream '%s' ends at byte %lld of %zu", kStreamName,
                                            static_cast<long long>(record->size()), kHeaderSize)
            : header.empty()
                ? Qmx_CorrException::Reason("the file no longer holds stream '%s'", kStreamName)
                : Qmx_CorrException::Reason("stream '%s' has a damaged header", kStreamName);
        QMX_CORR_THROW(InvalidDatabaseFormat, database.c_str(), reason.c_str());
    }
    // A record for another number of streams or another total length describes other streams: the
    // caller gets null rather than an exception.
    if (UINT32At(header.data() + 8) != streams.size() ||
        UINT64At(header.data() + 12) != TotalLength(streams)) {
        return nullptr;
    }
    // The same streams of the same lengths under other names: a writer renames nothing, so a
    // name was damaged.
    if (UINT64At(header.data() + 20) != DirectoryHash(streams)) {
        QMX_CORR_THROW(InvalidDatabaseFormat, database.c_str(),
                       "the directory does not match its checksum");
    }
    std::shared_ptr<Qmx_CorrChecksums> checks(new Qmx_CorrChecksums());
    checks->m_record = std::move(record);
    checks->m_database = database;
    // The block size comes from the record rather than kBlockSize, so the block counts below match
    // how the record was written.
    checks->m_blockSize = UINT32At(header.data() + 4);
    // Entry i is the index of stream i's first hash, and the last entry is the total block count.
    // For example, lengths 5000, 0 and 4096 with 4096-byte blocks give 0, 2, 2, 3.
    checks->m_firstBlock.reserve(streams.size() + 1);
    std::uint64_t blocks = 0;
    for (const Described& stream : streams) {
        checks->m_firstBlock.push_back(blocks);
        blocks += BlockCount(stream.length, checks->m_blockSize);
    }
    checks->m_firstBlock.push_back(blocks);
    // The record must hold exactly one 8-byte hash per block after the header: no more and no
    // fewer.
    if (checks->m_record->size() != static_cast<std::int64_t>(kHeaderSize + 8 * blocks)) {
        QMX_CORR_THROW(
            InvalidDatabaseFormat, database.c_str(),
            Qmx_CorrException::Reason("stream '%s' holds %lld bytes, its %llu blocks need %llu",
                                      kStreamName, static_cast<long long>(checks->m_record->size()),
                                      static_cast<unsigned long long>(blocks),
                                      static_cast<unsigned long long>(kHeaderSize + 8 * blocks))
                .c_str());
    }
    // Value-initialised, so every block starts unchecked.
    checks->m_checked.reset(new std::atomic<bool>[blocks]());
    checks->m_pages.resize(
        static_cast<std::size_t>((blocks + kHashesPerPage - 1) / kHashesPerPage));
    return checks;
}

bool Qmx_CorrChecksums::IsRecord(const Vesk::ByteSource& bytes) {
    if (bytes.size() < static_cast<std::int64_t>(kHeaderSize)) return false;
    try {
        // Any read failure makes the bytes count as not being a record.
        return IsWholeHeader(Qmx_CorrIndexBytes::ReadAt(bytes, 0, kHeaderSize));
    } catch (const Vesk::IOException&) {
        return false;
    }
}

Qmx_CorrChecksums::~Qmx_CorrChecksums() = default;

std::shared_ptr<const Vesk::ByteSource> Qmx_CorrChecksums::Guard(
    std::shared_ptr<const Vesk::ByteSource> bytes, std::size_t index,
    const Vesk::StringBase<char>& name) const {
    // The wrapper holds a shared reference to these checks, which keeps them alive as long as the
    // wrapper.
    return std::make_shared<CheckedBytes>(shared_from_this(), std::move(bytes), index, name);
}

bool Qmx_CorrChecksums::Verify(std::size_t index, const Vesk::ByteSource& bytes) const {
    constexpr std::int64_t kPiece = 65536;
    // The buffer holds one piece at most. An empty stream gets no buffer, the loop never runs, and
    // the stream counts as verified.
    std::vector<char> piece(static_cast<std::size_t>(std::min(kPiece, bytes.size())));
    for (std::int64_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t count = static_cast<std::size_t>(std::min(kPiece, bytes.size() - at));
        // What was read before is not read again: a commit checks what is left.
        bool checked = true;
        // Walks the blocks that bytes at through at+count-1 touch and stops at the first one not
        // yet checked.
        for (std::uint64_t block = static_cast<std::uint64_t>(at) / m_blockSize;
             checked && block <= (static_cast<std::uint64_t>(at) + count - 1) / m_blockSize;
             ++block)
            checked = IsChecked(index, block);
        if (!checked && !ReadChecked(index, bytes, at, count, piece.data())) return false;
    }
    return true;
}

void Qmx_CorrChecksums::TrustAll() const {
    // Marks every block of every stream as checked without hashing anything.
    for (std::uint64_t b = 0; b < m_firstBlock.back(); ++b) m_checked[b].store(true);
}

bool Qmx_CorrChecksums::IsChecked(std::size_t index, std::uint64_t block) const {
    // The acquire load pairs with the release store in ReadChecked.
    return m_checked[m_firstBlock[index] + block].load(std::memory_order_acquire);
}

std::uint64_t Qmx_CorrChecksums::StoredHash(std::uint64_t block) const {
    const std::uint64_t page = block / kHashesPerPage;
    // The mutex covers both loading a page and reading from it, since pages are filled lazily by
    // whichever reader needs them first.
    const std::lock_guard<std::mutex> lock(m_pagesMutex);
    std::string& hashes = m_pages[page];
    if (hashes.empty()) {
        const std::uint64_t first = page * kHashesPerPage;
        // The last page can hold fewer than 512 hashes.
        const std::uint64_t count = std::min(kHashesPerPage, m_firstBlock.back() - first);
        hashes = Qmx_CorrIndexBytes::ReadAt(*m_record,
                                            static_cast<std::int64_t>(kHeaderSize + 8 * first),
                                            static_cast<std::size_t>(8 * count));
    }
    return UINT64At(hashes.data() + 8 * (block - page * kHashesPerPage));
}

// Returns true when the bytes are read and every unchecked block they touch matches its stored
// hash.
bool Qmx_CorrChecksums::ReadChecked(std::size_t index, const Vesk::ByteSource& stream,
                                    std::int64_t offset, std::size_t count, char* buffer) const {
    const std::uint64_t begin = static_cast<std::uint64_t>(offset);
    const std::uint64_t stop = begin + count;
    std::uint64_t first = begin / m_blockSize;
    // The blocks are [first, end), then trimmed of already-checked blocks at both ends. For
    // example, offset 5000 and count 100 with 4096-byte blocks give first 1 and end 5099/4096+1 =
    // 2.
    std::uint64_t end = count == 0 ? first : (stop - 1) / m_blockSize + 1;
    while (first < end && IsChecked(index, first)) ++first;
    while (end > first && IsChecked(index, end - 1)) --end;
    const std::uint64_t size = static_cast<std::uint64_t>(stream.size());
    // Bytes `from` to `to` of the stream, as read, are at `held`.
    std::uint64_t from = begin;
    std::uint64_t to = stop;
    const char* held = buffer;
    std::unique_ptr<char[]> scratch;
    // For example, with offset 5000, count 100, 4096-byte blocks and a 20000-byte stream, the read
    // spans from min(5000,4096) = 4096 to max(5100, min(8192,20000)) = 8192.
    if (first < end && count < 2 * m_blockSize) {
        // A few bytes are read together with the blocks they lie in: one read, not two.
        from = std::min(begin, first * m_blockSize);
        to = std::max(stop, std::min(end * m_blockSize, size));
        scratch.reset(new char[to - from]);
        stream.readat(static_cast<std::int64_t>(from), scratch.get(),
                      static_cast<std::size_t>(to - from));
        std::memcpy(buffer, scratch.get() + (begin - from), count);
        held = scratch.get();
    } else {
        stream.readat(offset, buffer, count);
    }
    std::unique_ptr<char[]> edge;
    for (std::uint64_t block = first; block < end; ++block) {
        if (IsChecked(index, block)) continue;
        const std::uint64_t start = block * m_blockSize;
        // The last block of a stream can be shorter than the block size.
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, size - start));
        const char* data = nullptr;
        // A block held whole by the bytes already read is hashed in place. Otherwise it is read
        // again into a buffer of one block.
        if (start >= from && start + length <= to) {
            data = held + (start - from);
        } else {
            // A block at an end of many bytes read, which they do not hold whole.
            if (!edge) edge.reset(new char[m_blockSize]);
            stream.readat(static_cast<std::int64_t>(start), edge.get(), length);
            data = edge.get();
        }
        // On a mismatch, blocks after this one stay unchecked, while those already passed in this
        // call stay marked.
        if (XXH3_64bits(data, length) != StoredHash(m_firstBlock[index] + block)) {
            NoteDamaged(index);
            return false;
        }
        m_checked[m_firstBlock[index] + block].store(true, std::memory_order_release);
    }
    return true;
}

void Qmx_CorrChecksums::ThrowDamaged(const Vesk::StringBase<char>& database,
                                     std::string_view stream) {
    const std::string reason = "stream '" + std::string(stream) + "' does not match its checksum";
    QMX_CORR_THROW(InvalidDatabaseFormat, database.c_str(), reason.c_str());
}

void Qmx_CorrChecksums::NoteDamaged(std::size_t index) const {
    std::size_t none = kNone;
    // The exchange succeeds only while no stream is noted yet, so only the first damaged stream's
    // index is kept.
    m_firstDamaged.compare_exchange_strong(none, index);
}
