/*
 * Builds and reads a side stream, named after a data stream plus kSuffix, that records where each
 * variable-length record of that stream begins and ends. Write lays out a 16-byte header (format,
 * stream size, record count, header checksum), then one offset per boundary, and in covering
 * format a 64-bit hash over the stream and the index. Open checks the header against the current
 * stream before it hands out an object. Covering objects are then verified whole and serve records
 * from memory; other objects have Find load offsets 1024 at a time.
 */
#include "Qmx_CorrRecordOffsets.h"

#include <algorithm>
#include <string>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_IOException.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrRecordOffsets";
constexpr const char* kRevision = "1";
constexpr std::uint32_t kFormat = 0;
// The format word lets Open tell the two layouts apart, so an index written for one cover is
// refused when opened as the other.
constexpr std::uint32_t kCoveringFormat = 1;
constexpr std::int64_t kHeaderSize = 16;
constexpr std::int64_t kHashSize = 8;
constexpr std::int64_t kBlock = 1024;

using Qmx_CorrIndexBytes::AppendUINT32;
using Qmx_CorrIndexBytes::Fnv1a;

std::uint64_t Covering(const std::string& stream, const char* index, std::size_t size) {
    return Qmx_CorrIndexBytes::Hash64(stream.data(), stream.size(), index, size);
}


}  // namespace

void Qmx_CorrRecordOffsets::Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                                  const std::vector<std::uint32_t>& offsets, Cover cover) {
    std::string index;
    AppendUINT32(index, cover == Cover::kStream ? kCoveringFormat : kFormat);
    // n+1 offsets bound n records, so offsets {0, 10, 25} store a size of 25 and a count of 2, and
    // Open compares both against the live stream.
    AppendUINT32(index, offsets.empty() ? 0 : offsets.back());
    AppendUINT32(index, offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1));
    // Checksum over the 12 header bytes so far; Open recomputes it over the same bytes.
    AppendUINT32(index, Fnv1a(index.data(), index.size()));
    for (const std::uint32_t offset : offsets) AppendUINT32(index, offset);
    if (cover == Cover::kStream) {
        const std::shared_ptr<const Vesk::ByteSource> written = db.GetStoredBytes(stream);
        if (!written) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
        std::string bytes;
        try {
            bytes = Qmx_CorrIndexBytes::ReadAll(*written);
        } catch (const Vesk::IOException&) {
            QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
        }
        // The hash covers the stream and every index byte before it, which is what CheckCovered
        // recomputes by leaving off the last 8 bytes.
        Qmx_CorrIndexBytes::AppendUINT64(index, Covering(bytes, index.data(), index.size()));
    }
    Qmx_CorrStreamCloser out(
        &db, db.OpenStream(stream + kSuffix, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
    if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
    out.Get()->write(index.data(), static_cast<unsigned int>(index.size()));
}

std::unique_ptr<Qmx_CorrRecordOffsets> Qmx_CorrRecordOffsets::Open(
    const Qmx_CorrDb& db, const Vesk::StringBase<char>& stream, std::uint32_t records,
    Cover cover) {
    std::unique_ptr<Qmx_CorrRecordOffsets> found(new Qmx_CorrRecordOffsets);
    found->m_stream = db.GetStoredBytes(stream);
    found->m_offsets = db.GetStoredBytes(stream + kSuffix);
    // For 3 records in covering form this is 16 + 4*4 + 8 = 40 bytes; any other length is refused
    // before a byte is read.
    const std::int64_t size = kHeaderSize + 4 * (std::int64_t{records} + 1) +
                              (cover == Cover::kStream ? kHashSize : 0);
    if (!found->m_stream || !found->m_offsets || found->m_offsets->size() != size) return nullptr;
    char header[kHeaderSize];
    try {
        found->m_offsets->readat(0, header, sizeof header);
    } catch (const Vesk::IOException&) {
        return nullptr;
    }
    if (Vesk_Endian::DecodeUINT32LE(header) !=
            (cover == Cover::kStream ? kCoveringFormat : kFormat) ||
        Vesk_Endian::DecodeUINT32LE(header + 4) != found->m_stream->size() ||
        Vesk_Endian::DecodeUINT32LE(header + 8) != records ||
        Vesk_Endian::DecodeUINT32LE(header + 12) != Fnv1a(header, 12))
        return nullptr;
    if (cover == Cover::kStream && !found->CheckCovered(records)) return nullptr;
    return found;
}

// Both read whole: the hash must match, and the offsets run from 0 up to the stream's end.
// The stream's bytes stay in memory, where the records are then read from.
bool Qmx_CorrRecordOffsets::CheckCovered(std::uint32_t records) {
    std::string stream;
    std::string index;
    try {
        stream = Qmx_CorrIndexBytes::ReadAll(*m_stream);
        index = Qmx_CorrIndexBytes::ReadAll(*m_offsets);
    } catch (const Vesk::IOException&) {
        return false;
    }
    const std::size_t hashed = index.size() - kHashSize;
    if (Qmx_CorrIndexBytes::UINT64At(&index[hashed]) != Covering(stream, index.data(), hashed))
        return false;
    // Every offset is kept, and each must exceed the one before, so no record can be empty.
    m_block.resize(std::size_t{records} + 1);
    for (std::size_t i = 0; i < m_block.size(); ++i) {
        m_block[i] = Vesk_Endian::DecodeUINT32LE(&index[kHeaderSize + 4 * i]);
        if (i > 0 && m_block[i] <= m_block[i - 1]) return false;
    }
    if (m_block.front() != 0 || m_block.back() != stream.size()) return false;
    m_blockFirst = 0;
    m_whole = true;
    // The source is replaced by the in-memory copy only after every check passes, so a failed
    // check leaves the stored source in place.
    m_stream = Vesk::ByteSource::memory(std::make_shared<const std::string>(std::move(stream)));
    return true;
}

bool Qmx_CorrRecordOffsets::Find(std::uint32_t index, std::int64_t& begin,
                                 std::int64_t& end) const {
    const std::int64_t first = m_whole ? 0 : index / kBlock * kBlock;
    if (first != m_blockFirst) {
        const std::int64_t count = (m_offsets->size() - kHeaderSize) / 4;
        // One offset past the block is loaded so that the last record's end is at hand. For record
        // 2500, offsets 2048 to 3072 are read and at is 452. The final block is cut to the offsets
        // that remain.
        const std::size_t size = static_cast<std::size_t>(std::min(kBlock + 1, count - first));
        std::string bytes(4 * size, '\0');
        try {
            m_offsets->readat(kHeaderSize + 4 * first, &bytes[0], bytes.size());
        } catch (const Vesk::IOException&) {
            // Marks no block as loaded, so the next call reads again rather than using a partly
            // filled m_block.
            m_blockFirst = -1;
            return false;
        }
        m_block.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            m_block[i] = Vesk_Endian::DecodeUINT32LE(bytes.data() + 4 * i);
        m_blockFirst = first;
    }
    const std::size_t at = static_cast<std::size_t>(index - first);
    begin = m_block[at];
    end = m_block[at + 1];
    // Rejects an empty or reversed range, and any range that reaches past the stream's current
    // size.
    return begin < end && end <= m_stream->size();
}
