// Vesk::ZstdSource: the plain bytes of a file in the seekable compressed form (the layout is in
// Vesk_ZstdWriteStream.h), read in place: a read decodes only the frames it covers, and the
// last few frames decoded are kept for the reads that follow. Made by open, for
// Vesk::File::opensource. Holds the file's source; may be read from several threads at once.
#ifndef VESK_ZSTDSOURCE_H
#define VESK_ZSTDSOURCE_H
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Vesk_ByteSource.h"

namespace Vesk {

class ZstdSource : public ByteSource {
public:
    // The plain bytes of `file`, the stored bytes of a file in the compressed form, with `path`
    // in messages. A seek table that adds up gives a ZstdSource. A file without one, or whose
    // table does not add up (a single frame of the older writer, a file another tool rewrote),
    // is decoded whole into memory now; null when it does not decode. What that cannot tell:
    // a seekable file cut exactly after one of its frames has lost its table and decodes
    // cleanly as its first frames; only the database's own checks notice.
    // Throws IOException(kDamagedData) when `file` no longer holds its bytes.
    static std::shared_ptr<const ByteSource> open(std::shared_ptr<const ByteSource> file,
                                                  const StringBase<char>& path);

    std::int64_t size() const override { return m_plainStarts.back(); }
    // Also throws IOException(kDamagedData), naming the path, when a frame the read needs does
    // not decode to the plain size its table gives (zstd's checksum catches changed content).
    void readat(std::int64_t offset, char* buffer, std::size_t count) const override;

private:
    using Frame = std::shared_ptr<const std::string>;

    ZstdSource(std::shared_ptr<const ByteSource> file, const StringBase<char>& path,
               std::vector<std::int64_t> packedStarts, std::vector<std::int64_t> plainStarts);
    // The plain bytes of frame `index`, kept or decoded.
    Frame Cached(std::size_t index) const;
    // Decodes frame `index` into `into`, which has room for exactly its plain size.
    void Decode(std::size_t index, char* into) const;
    [[noreturn]] void Damaged(int line, std::size_t index) const;

    std::shared_ptr<const ByteSource> m_file;
    StringBase<char> m_path;
    // Where each frame starts, one more for the end: in m_file and in the plain bytes.
    std::vector<std::int64_t> m_packedStarts;
    std::vector<std::int64_t> m_plainStarts;
    mutable std::mutex m_mutex;  // guards m_cache
    // Frame index and plain bytes, the most recently used first.
    mutable std::vector<std::pair<std::size_t, Frame>> m_cache;
};

}  // namespace Vesk

#endif
