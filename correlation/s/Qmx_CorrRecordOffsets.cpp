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
constexpr std::int64_t kHeaderSize = 16;
constexpr std::int64_t kBlock = 1024;

using Qmx_CorrIndexBytes::AppendUINT32;
using Qmx_CorrIndexBytes::Fnv1a;

}  // namespace

void Qmx_CorrRecordOffsets::Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                                  const std::vector<std::uint32_t>& offsets) {
    std::string index;
    AppendUINT32(index, kFormat);
    AppendUINT32(index, offsets.empty() ? 0 : offsets.back());
    AppendUINT32(index, offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1));
    AppendUINT32(index, Fnv1a(index.data(), index.size()));
    for (const std::uint32_t offset : offsets) AppendUINT32(index, offset);
    Qmx_CorrStreamCloser out(
        &db, db.OpenStream(stream + kSuffix, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
    if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
    out.Get()->write(index.data(), static_cast<unsigned int>(index.size()));
}

std::unique_ptr<Qmx_CorrRecordOffsets> Qmx_CorrRecordOffsets::Open(
    const Qmx_CorrDb& db, const Vesk::StringBase<char>& stream, std::uint32_t records) {
    std::unique_ptr<Qmx_CorrRecordOffsets> found(new Qmx_CorrRecordOffsets);
    found->m_stream = db.GetStoredBytes(stream);
    found->m_offsets = db.GetStoredBytes(stream + kSuffix);
    if (!found->m_stream || !found->m_offsets ||
        found->m_offsets->size() != kHeaderSize + 4 * (std::int64_t{records} + 1))
        return nullptr;
    char header[kHeaderSize];
    try {
        found->m_offsets->readat(0, header, sizeof header);
    } catch (const Vesk::IOException&) {
        return nullptr;
    }
    if (Vesk_Endian::DecodeUINT32LE(header) != kFormat ||
        Vesk_Endian::DecodeUINT32LE(header + 4) != found->m_stream->size() ||
        Vesk_Endian::DecodeUINT32LE(header + 8) != records ||
        Vesk_Endian::DecodeUINT32LE(header + 12) != Fnv1a(header, 12))
        return nullptr;
    return found;
}

bool Qmx_CorrRecordOffsets::Find(std::uint32_t index, std::int64_t& begin,
                                 std::int64_t& end) const {
    const std::int64_t first = index / kBlock * kBlock;
    if (first != m_blockFirst) {
        const std::int64_t count = (m_offsets->size() - kHeaderSize) / 4;
        const std::size_t size = static_cast<std::size_t>(std::min(kBlock + 1, count - first));
        std::string bytes(4 * size, '\0');
        try {
            m_offsets->readat(kHeaderSize + 4 * first, &bytes[0], bytes.size());
        } catch (const Vesk::IOException&) {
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
    return begin < end && end <= m_stream->size();
}
