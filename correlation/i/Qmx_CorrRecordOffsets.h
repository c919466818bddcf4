// Qmx_CorrRecordOffsets: where each record of a stored stream of variable-size records
// begins, so that one record can be read without those before it. A commit writes it beside
// the stream.
//
// Stream "<stream>_Offsets" (stored raw; each value 4 bytes, least significant first):
//   offset  size       field
//   0       4          format: 0, or 1 for an index that covers the stream's bytes
//   4       4          the stored length of the stream it describes
//   8       4          N: its records
//   12      4          FNV-1a (32 bits) of the bytes before it
//   16      4 * (N+1)  where record i begins, i = 0 to N - 1, then where the last one ends
//   (format 1 only)
//   ...     8          XXH3 (64 bits) of the stream's bytes followed by this index's bytes
//                      before this field
// Trusted only while it describes the stream as stored. Format 0: opening reads the header
// (the length and the record count the caller read from the stream must match), each lookup
// reads two offsets, a record whose offsets are out of order or beyond the stream is refused
// by Find, and the caller checks that a record ends exactly where the next begins, or reads
// the stream whole instead. Format 1, for a caller that cannot fall back once it has begun:
// opening reads the stream and the index whole and checks the hash and the order of every
// offset, so that a stale or damaged index is never used.
#ifndef QMX_CORRRECORDOFFSETS_H
#define QMX_CORRRECORDOFFSETS_H
#include <cstdint>
#include <memory>
#include <vector>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

class Qmx_CorrDb;
namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrRecordOffsets {
public:
    static constexpr const char* kSuffix = "_Offsets";
    // What an index vouches for: its header (format 0), or the stream's bytes too (format 1).
    enum class Cover { kHeader, kStream };

    // `offsets`: where each record of `stream` begins, then where the last ends. Throws
    // CannotWriteDatabase (database name) when the index stream cannot be opened or written,
    // or, covering the stream, when the stream's stored bytes cannot be read.
    static void Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                      const std::vector<std::uint32_t>& offsets, Cover cover = Cover::kHeader);
    // The offsets of `records` records of `stream`, or null when none describe it with at
    // least `cover`, unreadable ones included. Throws nothing but std::bad_alloc.
    static std::unique_ptr<Qmx_CorrRecordOffsets> Open(const Qmx_CorrDb& db,
                                                       const Vesk::StringBase<char>& stream,
                                                       std::uint32_t records,
                                                       Cover cover = Cover::kHeader);

    // Where record `index` (below the record count) begins and ends; false when the index is
    // damaged there or cannot be read. Throws nothing but std::bad_alloc.
    bool Find(std::uint32_t index, std::int64_t& begin, std::int64_t& end) const;
    const std::shared_ptr<const Vesk::ByteSource>& GetStreamBytes() const { return m_stream; }

private:
    Qmx_CorrRecordOffsets() = default;
    bool CheckCovered(std::uint32_t records);

    std::shared_ptr<const Vesk::ByteSource> m_stream;
    std::shared_ptr<const Vesk::ByteSource> m_offsets;
    // The offsets are read a block at a time: records asked for together lie together.
    mutable std::vector<std::uint32_t> m_block;
    mutable std::int64_t m_blockFirst = -1;
    bool m_whole = false;  // m_block holds every offset (format 1)
};

#endif
