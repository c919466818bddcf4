// Qmx_CorrChecksums: the checksums of a database file's streams, kept in the file's stream
// "checksums", so that bytes that rotted on a disk or in a copy are found before they are
// trusted or carried into the next commit. Every stream of the file but the record itself is
// cut into blocks of the block size, from its first byte, and each block has an XXH3
// (64 bits); a block is checked when it is first read, so a question that reads a few
// records checks a few blocks. Blocks are small (4 KiB, a page), so that a question reading a
// pool record here and there hashes little more than it reads. The record names the
// directory it describes (how many streams, their total length, a hash of their names and
// lengths) and is used only while the file still has those streams: a writer that changed
// the file without knowing the record leaves it stale, and a stale record is no record.
// Damage (a block, the record, or a directory that differs from the one described only in
// its names) throws InvalidDatabaseFormat naming the database and what is damaged, and is
// remembered: a commit refuses to carry it on.
//
// Record layout (integers least significant byte first):
//   offset  size  field
//   0       4     format: 0
//   4       4     B: block size, a power of two from 4096 to 16777216 (written: 4096)
//   8       4     N: the streams described
//   12      8     their total length
//   20      8     XXH3 of their directory entries (name as a string, length), in name order
//   28      8     XXH3 of the 28 bytes before it
//   36      8K    XXH3 of each block: the streams in byte-wise name order, each stream's
//                 blocks in order (a stream of L bytes has L / B blocks, rounded up)
// Safe for reading from several threads at once.
#ifndef QMX_CORRCHECKSUMS_H
#define QMX_CORRCHECKSUMS_H
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrChecksums : public std::enable_shared_from_this<Qmx_CorrChecksums> {
public:
    static constexpr const char* kStreamName = "checksums";
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kHeaderSize = 36;

    // A stream the record describes: every stream of the file but the record, in byte-wise
    // name order.
    struct Described {
        std::string_view name;
        std::uint32_t length;
    };

    // Builds the record of a file while its streams are written: every described stream's
    // bytes, in order, through Add, then Finish.
    class QMX_CORR_EXPORT Builder {
    public:
        explicit Builder(const std::vector<Described>& streams);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        std::uint64_t RecordSize() const { return Qmx_CorrChecksums::RecordSize(m_blocks); }
        void Add(const char* bytes, std::size_t count);
        // The record. Throws std::logic_error when the bytes added are not those described.
        std::string Finish();

    private:
        // Passes over the streams the next bytes cannot belong to: those complete or empty.
        void SkipComplete();
        // What is left of the block being added.
        std::size_t BlockLeft() const;

        std::string m_header;
        std::vector<std::uint32_t> m_lengths;
        std::uint64_t m_blocks = 0;
        std::vector<std::uint64_t> m_hashes;
        std::size_t m_stream = 0;      // the stream being added
        std::uint32_t m_inStream = 0;  // its bytes added so far
        std::uint32_t m_inBlock = 0;   // the bytes of its current block added so far
        struct Hasher;
        std::unique_ptr<Hasher> m_hasher;
    };

    // The record `record` of the file whose other streams are `streams`. Null when it is
    // stale (it describes other streams or lengths). Throws InvalidDatabaseFormat, with
    // `database`, when the record is damaged or the directory differs from the one it
    // describes only in names.
    static std::shared_ptr<Qmx_CorrChecksums> Load(std::shared_ptr<const Vesk::ByteSource> record,
                                                   const std::vector<Described>& streams,
                                                   const Vesk::StringBase<char>& database);
    // Whether `bytes`, a stream under another name, holds a whole record: a directory entry
    // of the record whose name was damaged.
    static bool IsRecord(const Vesk::ByteSource& bytes);
    // Throws InvalidDatabaseFormat: `stream` of `database` does not match its checksum.
    [[noreturn]] static void ThrowDamaged(const Vesk::StringBase<char>& database,
                                          std::string_view stream);
    // The blocks of a stream of `length` bytes, and the size of a record of `blocks` blocks.
    static std::uint64_t Blocks(std::uint64_t length) {
        return (length + kBlockSize - 1) / kBlockSize;
    }
    static std::uint64_t RecordSize(std::uint64_t blocks) { return kHeaderSize + 8 * blocks; }

    // The bytes of described stream `index`, `name`, checked block by block when first read.
    std::shared_ptr<const Vesk::ByteSource> Guard(std::shared_ptr<const Vesk::ByteSource> bytes,
                                                  std::size_t index,
                                                  const Vesk::StringBase<char>& name) const;
    // Checks every block of stream `index` not checked yet; false when one is damaged.
    // Vesk::IOException when the bytes cannot be read.
    bool Verify(std::size_t index, const Vesk::ByteSource& bytes) const;
    // Takes every block as checked: the bytes were just written from what was hashed.
    void TrustAll() const;
    // The first stream found damaged (by any reader), kNone while none is.
    std::size_t FirstDamaged() const { return m_firstDamaged.load(); }

    ~Qmx_CorrChecksums();
    Qmx_CorrChecksums(const Qmx_CorrChecksums&) = delete;
    Qmx_CorrChecksums& operator=(const Qmx_CorrChecksums&) = delete;

private:
    Qmx_CorrChecksums() = default;
    class CheckedBytes;
    // Reads `count` bytes of stream `index`, whose bytes `stream` gives, from `offset` into
    // `buffer`, checking first every block they touch not checked yet (in the same read).
    // False, with the damage noted, when one fails; Vesk::IOException when the bytes are not
    // there.
    bool ReadChecked(std::size_t index, const Vesk::ByteSource& stream, std::int64_t offset,
                     std::size_t count, char* buffer) const;
    // The stored hash of the `block`-th block of the file's streams.
    std::uint64_t StoredHash(std::uint64_t block) const;
    bool IsChecked(std::size_t index, std::uint64_t block) const;
    void NoteDamaged(std::size_t index) const;

    std::shared_ptr<const Vesk::ByteSource> m_record;
    Vesk::StringBase<char> m_database;
    std::uint32_t m_blockSize = kBlockSize;
    std::vector<std::uint64_t> m_firstBlock;  // per stream, then the block count
    std::unique_ptr<std::atomic<bool>[]> m_checked;
    mutable std::mutex m_pagesMutex;
    mutable std::vector<std::string> m_pages;  // of the stored hashes, read when first needed
    mutable std::atomic<std::size_t> m_firstDamaged{kNone};
};

#endif
