// Qmx_CorrIndexBytes: what the indexes a commit writes beside large streams
// (Qmx_CorrNameSlots, Qmx_CorrOverflowIndex, Qmx_CorrRecordOffsets) share: their values are
// 4 bytes, least significant first, and each guards its header with FNV-1a (32 bits), cheap
// enough to check at opening; an index read whole at opening is guarded by Hash64 (XXH3).
#ifndef QMX_CORRINDEXBYTES_H
#define QMX_CORRINDEXBYTES_H
#include <cstddef>
#include <cstdint>
#include <string>

#include "QmxCorrExport.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"

namespace Qmx_CorrIndexBytes {

inline std::uint32_t Fnv1a(const char* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

inline std::uint32_t Fnv1a(const std::string& bytes) { return Fnv1a(bytes.data(), bytes.size()); }

// XXH3 (64 bits) of `first` followed by `second`: fast enough for every byte of a stream.
QMX_CORR_EXPORT std::uint64_t Hash64(const char* first, std::size_t firstSize,
                                     const char* second = nullptr, std::size_t secondSize = 0);

inline void AppendUINT32(std::string& to, std::uint32_t value) {
    char bytes[4];
    Vesk_Endian::EncodeUINT32LE(value, bytes);
    to.append(bytes, 4);
}

inline std::uint32_t UINT32At(const char* bytes) { return Vesk_Endian::DecodeUINT32LE(bytes); }

inline void AppendUINT64(std::string& to, std::uint64_t value) {
    AppendUINT32(to, static_cast<std::uint32_t>(value));
    AppendUINT32(to, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint64_t UINT64At(const char* bytes) {
    return std::uint64_t{UINT32At(bytes)} | std::uint64_t{UINT32At(bytes + 4)} << 32;
}

// Throws Vesk::IOException when the bytes are not there.
inline std::string ReadAt(const Vesk::ByteSource& source, std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0) source.readat(offset, &bytes[0], count);
    return bytes;
}

// Every byte of `source`; throws Vesk::IOException as ReadAt.
inline std::string ReadAll(const Vesk::ByteSource& source) {
    return ReadAt(source, 0, static_cast<std::size_t>(source.size()));
}

}  // namespace Qmx_CorrIndexBytes

#endif
