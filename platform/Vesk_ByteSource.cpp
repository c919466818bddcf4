/*
 * Implements the three kinds of byte source and one buffered stream that reads any of them.
 * FileSource owns a descriptor and calls pread in a loop until the whole request is filled.
 * PartSource checks its own bounds, then shifts the offset into the shared whole source.
 * MemorySource copies out of a shared string. SourceStream keeps a position and a single 64 KiB
 * window over its source, refilling the window when the position leaves it; the factory functions
 * refuse bad arguments by returning null rather than throwing.
 */
#include "Vesk_ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "Vesk_FaultInjector.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace Vesk {

namespace {

// Passed as the source name in every exception thrown from this file.
constexpr const char* kSourceFile = "platform/Vesk_ByteSource";
// Records are read a few bytes at a time; a pool or a table in one piece.
constexpr std::size_t kStreamBuffer = 64 * 1024;

class FileSource : public ByteSource {
public:
    FileSource(int fd, std::int64_t size, const StringBase<char>& path)
        : m_fd(fd), m_size(size), m_path(path) {}
    ~FileSource() override { ::close(m_fd); }

    std::int64_t size() const override { return m_size; }

    void readat(std::int64_t offset, char* buffer, std::size_t count) const override {
        // The test is count > size - offset rather than offset + count > size, so the sum is never
        // formed; offset equal to size with count 0 passes. Example: size 100, offset 90, count 20
        // gives 20 > 10, which throws.
        if (offset < 0 || offset > m_size || static_cast<std::int64_t>(count) > m_size - offset)
            Missing(kSourceFile, __LINE__, m_path.c_str());
        // An injected read fault takes the same path as missing bytes, so callers only ever see
        // kDamagedData.
        if (FaultInjector::ShouldFail(FaultInjector::kRead))
            Missing(kSourceFile, __LINE__, m_path.c_str());
        while (count > 0) {
            const ssize_t got = ::pread(m_fd, buffer, count, offset);
            // A signal that interrupts pread retries the same piece without moving.
            if (got < 0 && errno == EINTR) continue;
            // Nothing more where the file was: it was cut short behind our back.
            if (got <= 0) Missing(kSourceFile, __LINE__, m_path.c_str());
            // pread may return fewer bytes than asked for; buffer, offset and the remaining count
            // advance by what came, and the loop asks for the rest.
            buffer += got;
            offset += got;
            count -= static_cast<std::size_t>(got);
        }
    }

private:
    int m_fd;  // owned
    // Bounds are checked against this size from open time, not the file's current length, so a
    // file that later shrank shows up as pread returning 0.
    std::int64_t m_size;
    StringBase<char> m_path;
};

class PartSource : public ByteSource {
public:
    PartSource(std::shared_ptr<const ByteSource> whole, std::int64_t offset, std::int64_t length)
        : m_whole(std::move(whole)), m_offset(offset), m_length(length) {}

    std::int64_t size() const override { return m_length; }

    void readat(std::int64_t offset, char* buffer, std::size_t count) const override {
        // Checked against the part's own length before offsetting, so a read never reaches outside
        // the part. Example: a part at 1000 of length 50 throws on readat(40, 20) even when the
        // whole has more bytes.
        if (offset < 0 || offset > m_length || static_cast<std::int64_t>(count) > m_length - offset)
            Missing(kSourceFile, __LINE__, "a part of a file");
        m_whole->readat(m_offset + offset, buffer, count);
    }

private:
    std::shared_ptr<const ByteSource> m_whole;
    std::int64_t m_offset;
    std::int64_t m_length;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::shared_ptr<const std::string> bytes) : m_bytes(std::move(bytes)) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes->size()); }

    void readat(std::int64_t offset, char* buffer, std::size_t count) const override {
        if (offset < 0 || offset > size() || static_cast<std::int64_t>(count) > size() - offset)
            Missing(kSourceFile, __LINE__, "bytes in memory");
        if (count > 0) std::memcpy(buffer, m_bytes->data() + offset, count);
    }

private:
    std::shared_ptr<const std::string> m_bytes;
};

class SourceStream : public Stream {
public:
    SourceStream(std::shared_ptr<const ByteSource> source, const StringBase<char>& name)
        : m_source(std::move(source)), m_name(name) {}

    std::int64_t getfoffset() const override { return m_pos; }
    void setfoffset(std::int64_t offset) override {
        // Moving to exactly size() is allowed; beyond it throws kEndOfData, not kDamagedData.
        if (offset < 0 || offset > m_source->size()) {
            throw IOException(IOException::kEndOfData, kSourceFile, __LINE__, m_name.c_str());
        }
        m_pos = offset;
    }
    void seekend() override { m_pos = m_source->size(); }
    std::int64_t remaining() const override { return m_source->size() - m_pos; }
    bool iscompressed() const override { return false; }
    void flush() override {}
    void finish() override {}
    void sync() override {}
    bool closefile() override { return true; }

protected:
    std::size_t doRead(char* buffer, std::size_t count) override {
        // Clamped to what remains, so a read near the end returns fewer bytes instead of throwing.
        // Example: size 100, position 95, count 10 gives 5; at the end it gives 0.
        count = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(count), m_source->size() - m_pos));
        std::size_t done = 0;
        while (done < count) {
            // The window holds source bytes [m_bufferStart, m_bufferStart + m_bufferFill);
            // m_bufferFill starts at 0, so the first read always fills.
            if (m_pos < m_bufferStart || m_pos >= m_bufferStart + static_cast<std::int64_t>(m_bufferFill)) {
                // A large read goes straight to its destination.
                if (count - done >= kStreamBuffer) {
                    // The rest of the request goes out in one readat and the window stays as it
                    // was.
                    m_source->readat(m_pos, buffer + done, count - done);
                    m_pos += static_cast<std::int64_t>(count - done);
                    return count;
                }
                Fill();
            }
            const std::size_t at = static_cast<std::size_t>(m_pos - m_bufferStart);
            const std::size_t piece = std::min(count - done, m_bufferFill - at);
            std::memcpy(buffer + done, m_buffer.data() + at, piece);
            done += piece;
            m_pos += static_cast<std::int64_t>(piece);
        }
        return done;
    }

    void doWrite(const char*, std::size_t) override {
        throw IOException(IOException::kUnsupported, kSourceFile, __LINE__, m_name.c_str());
    }

private:
    void Fill() {
        // The window starts at the current position with up to 64 KiB, fewer near the end.
        // Example: size 100000, position 70000 gives 30000.
        m_bufferFill = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(kStreamBuffer), m_source->size() - m_pos));
        // The vector is kept at full size, so later fills reuse it.
        m_buffer.resize(kStreamBuffer);
        m_bufferStart = m_pos;
        m_source->readat(m_pos, m_buffer.data(), m_bufferFill);
    }

    std::shared_ptr<const ByteSource> m_source;
    StringBase<char> m_name;
    std::int64_t m_pos = 0;
    std::vector<char> m_buffer;
    std::int64_t m_bufferStart = 0;
    std::size_t m_bufferFill = 0;
};

}  // namespace

ByteSource::~ByteSource() = default;

void ByteSource::Missing(const char* sourceFile, int line, const char* what) {
    // The message names what was read from; the caller's file and line go into the exception.
    const std::string text = std::string("Bytes missing from '") + what + "'.";
    throw IOException(IOException::kDamagedData, sourceFile, line, text.c_str());
}

std::shared_ptr<const ByteSource> ByteSource::openfile(const StringBase<char>& path,
                                                       std::int64_t size) {
    // A path with an embedded NUL is refused, since c_str would cut it short at the NUL.
    if (path.empty() || path.find('\0') != StringBase<char>::npos) return nullptr;
    if (FaultInjector::ShouldFail(FaultInjector::kOpen)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    // Only -1 asks fstat; a size that is given is used as it is, without comparing it to the file.
    if (size < 0) size = ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    if (size < 0) {
        ::close(fd);
        return nullptr;
    }
    // The FileSource now owns fd and closes it in its destructor.
    return std::make_shared<FileSource>(fd, size, path);
}

std::shared_ptr<const ByteSource> ByteSource::part(std::shared_ptr<const ByteSource> source,
                                                   std::int64_t offset, std::int64_t length) {
    if (!source || offset < 0 || length < 0 || offset > source->size() ||
        length > source->size() - offset)
        return nullptr;
    return std::make_shared<PartSource>(std::move(source), offset, length);
}

std::shared_ptr<const ByteSource> ByteSource::memory(std::shared_ptr<const std::string> bytes) {
    if (!bytes) return nullptr;
    return std::make_shared<MemorySource>(std::move(bytes));
}

Stream* ByteSource::openstream(std::shared_ptr<const ByteSource> source,
                               const StringBase<char>& name) {
    if (!source) return nullptr;
    // The caller owns the returned Stream.
    return new SourceStream(std::move(source), name);
}

}  // namespace Vesk
