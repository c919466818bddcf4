// Qmx_CorrRecordOffsets: where each record of a stored stream of variable-size records
// begins, so that one record can be read without those before it. A commit writes it beside
// the stream; opening reads its header only, and each lookup reads two offsets.
//
// Stream "<stream>_Offsets" (stored raw; each value 4 bytes, least significant first):
//   offset  size       field
//   0       4          format: 0
//   4       4          the stored length of the stream it describes
//   8       4          N: its records
//   12      4          FNV-1a (32 bits) of the bytes before it
//   16      4 * (N+1)  where record i begins, i = 0 to N - 1, then where the last one ends
// Trusted only while it describes the stream as stored (its length and the record count the
// caller read from the stream); a record whose offsets are out of order or beyond the stream
// is refused by Find, and the caller reads the stream whole instead. The caller checks that a
// record it reads ends exactly where the next begins.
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

    // `offsets`: where each record of `stream` begins, then where the last ends.
    static void Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                      const std::vector<std::uint32_t>& offsets);
    // The offsets of `records` records of `stream`, or null when none describe it.
    static std::unique_ptr<Qmx_CorrRecordOffsets> Open(const Qmx_CorrDb& db,
                                                       const Vesk::StringBase<char>& stream,
                                                       std::uint32_t records);

    // Where record `index` (below the record count) begins and ends; false when the index is
    // damaged there.
    bool Find(std::uint32_t index, std::int64_t& begin, std::int64_t& end) const;
    const std::shared_ptr<const Vesk::ByteSource>& GetStreamBytes() const { return m_stream; }

private:
    Qmx_CorrRecordOffsets() = default;

    std::shared_ptr<const Vesk::ByteSource> m_stream;
    std::shared_ptr<const Vesk::ByteSource> m_offsets;
    // The offsets are read a block at a time: records asked for together lie together.
    mutable std::vector<std::uint32_t> m_block;
    mutable std::int64_t m_blockFirst = -1;
};

#endif
