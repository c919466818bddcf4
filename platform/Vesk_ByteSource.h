// Vesk::ByteSource: positioned reads of a fixed run of bytes: a file, a part of one, or bytes
// in memory. A database reads each of its streams in place through one, when it first needs
// them, instead of copying the file. Reads never move anything, so one source serves many
// readers; a source may be read from several threads at once. A file cut short or replaced
// while a source is open never kills the reader: reads are positioned system calls, not a
// mapping, and bytes that are no longer there throw IOException(kDamagedData).
#ifndef VESK_BYTESOURCE_H
#define VESK_BYTESOURCE_H
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "VeskExport.h"
#include "Vesk_StringBase.h"

namespace Vesk {

class Stream;

class VESK_EXPORT ByteSource {
public:
    virtual ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The number of bytes, fixed when the source was made.
    virtual std::int64_t size() const = 0;
    // Exactly `count` bytes from `offset`. Bytes beyond size(), or bytes the medium no longer
    // gives, throw IOException(kDamagedData); the buffer's contents are then undefined.
    virtual void readat(std::int64_t offset, char* buffer, std::size_t count) const = 0;

    // The plain file `path`, read with positioned reads, `size` bytes from its start (-1: its
    // size now). Null when it cannot be opened.
    static std::shared_ptr<const ByteSource> openfile(const StringBase<char>& path,
                                                      std::int64_t size = -1);
    // `length` bytes of `source` from `offset`; null when they lie beyond its end.
    static std::shared_ptr<const ByteSource> part(std::shared_ptr<const ByteSource> source,
                                                  std::int64_t offset, std::int64_t length);
    // The bytes of `bytes`, kept alive by the source.
    static std::shared_ptr<const ByteSource> memory(std::shared_ptr<const std::string> bytes);
    // A Vesk::Stream reading `source` from its start (buffered; setfoffset moves anywhere),
    // with `name` in its messages. Close it with Vesk::File::close. The compressed form is
    // not recognised: the bytes are read as they are.
    static Stream* openstream(std::shared_ptr<const ByteSource> source,
                              const StringBase<char>& name);

protected:
    ByteSource() = default;
    [[noreturn]] static void Missing(const char* sourceFile, int line, const char* what);
};

}  // namespace Vesk

#endif
