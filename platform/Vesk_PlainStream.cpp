/*
 * Wraps a stdio FILE as a stream that tracks its own position and size. It throws IOException with
 * the system's text when stdio fails. The position is kept in m_pos, and m_lastOp records whether
 * the last transfer was a read or a write, so that switching direction re-seeks first. Fault
 * injection can make writes, flushes, syncs and closes fail, setting errno to EIO so messages
 * still carry a system reason.
 */
#include "Vesk_PlainStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Vesk_FaultInjector.h"
#include "Vesk_IOException.h"

namespace Vesk {

PlainStream::PlainStream(std::FILE* file, const StringBase<char>& path, bool readable,
                         bool writable)
    : m_file(file),
      m_path(path),
      m_readable(readable),
      m_writable(writable),
      m_pos(0),
      m_size(0),
      m_lastOp(kNone) {
    struct stat info;
    const int fd = ::fileno(m_file);
    // A memory stream has no descriptor, so fileno returns -1 for it and the branch below finds
    // its size instead.
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        m_size = static_cast<std::int64_t>(info.st_size);
    } else if (m_readable && ::fseeko(m_file, 0, SEEK_END) == 0) {
        // A stream over memory has no descriptor: its end tells its size.
        m_size = static_cast<std::int64_t>(::ftello(m_file));
        std::rewind(m_file);
    }
}

// Any failure in completing the stream is lost here; File::close calls closefile first so that
// failure can be reported.
PlainStream::~PlainStream() { PlainStream::closefile(); }

void PlainStream::Fail(int line, const char* what) const {
    throw IOException::SystemError("platform/Vesk_PlainStream", line, what, m_path.c_str());
}

void PlainStream::SwitchTo(LastOp op) {
    // stdio requires a positioning call between a read and a write on the same stream, so changing
    // direction seeks to m_pos.
    if (m_lastOp != kNone && m_lastOp != op) {
        if (::fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) {
            Fail(__LINE__, "Cannot position");
        }
    }
    m_lastOp = op;
}

std::size_t PlainStream::doRead(char* buffer, std::size_t count) {
    if (!m_readable || count == 0) return 0;
    SwitchTo(kReading);
    const std::size_t got = std::fread(buffer, 1, count, m_file);
    // A short read without ferror is only the end of the data: fewer bytes come back and no
    // exception is thrown.
    if (got < count && std::ferror(m_file)) Fail(__LINE__, "Cannot read");
    m_pos += static_cast<std::int64_t>(got);
    return got;
}

void PlainStream::doWrite(const char* buffer, std::size_t count) {
    if (count == 0) return;
    if (!m_writable) {
        throw IOException(IOException::kUnsupported, "platform/Vesk_PlainStream", __LINE__,
                          "Stream is not open for writing.");
    }
    SwitchTo(kWriting);
    if (FaultInjector::ShouldFail(FaultInjector::kWrite)) {
        errno = EIO;
        Fail(__LINE__, "Cannot write");
    }
    if (std::fwrite(buffer, 1, count, m_file) != count) Fail(__LINE__, "Cannot write");
    m_pos += static_cast<std::int64_t>(count);
    // Writing past the end makes the stream longer, so remaining() stays correct for later reads.
    if (m_pos > m_size) m_size = m_pos;
}

void PlainStream::setfoffset(std::int64_t offset) {
    // A negative offset is clamped to 0, the start of the stream.
    if (offset < 0) offset = 0;
    if (::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        Fail(__LINE__, "Cannot position");
    }
    m_pos = offset;
    // fseeko already satisfies stdio's rule, so the next read or write needs no further seek.
    m_lastOp = kNone;
}

void PlainStream::seekend() {
    if (::fseeko(m_file, 0, SEEK_END) != 0) Fail(__LINE__, "Cannot position");
    const off_t end = ::ftello(m_file);
    if (end < 0) Fail(__LINE__, "Cannot position");
    m_pos = static_cast<std::int64_t>(end);
    // The end found by stdio becomes the size, which takes in bytes other writers have added.
    m_size = m_pos;
    m_lastOp = kNone;
}

// Never negative: a position beyond the size gives 0.
std::int64_t PlainStream::remaining() const { return m_size > m_pos ? m_size - m_pos : 0; }

void PlainStream::flush() {
    if (!m_file || !m_writable) return;
    if (FaultInjector::ShouldFail(FaultInjector::kFlush)) {
        errno = EIO;
        Fail(__LINE__, "Cannot flush");
    }
    if (std::fflush(m_file) != 0) Fail(__LINE__, "Cannot flush");
}

void PlainStream::sync() {
    // Flushing first moves stdio's buffer into the file, so fsync makes all written bytes durable.
    flush();
    if (!m_file || !m_writable) return;
    if (FaultInjector::ShouldFail(FaultInjector::kSync)) {
        errno = EIO;
        Fail(__LINE__, "Cannot sync");
    }
    if (::fsync(::fileno(m_file)) != 0) Fail(__LINE__, "Cannot sync");
}

bool PlainStream::closefile() {
    if (!m_file) return true;
    // The injection is decided first, and fclose still runs afterwards so the FILE is always
    // released.
    const bool injected = m_writable && FaultInjector::ShouldFail(FaultInjector::kClose);
    const bool ok = std::fclose(m_file) == 0;
    // After this m_file is null, so a second call, such as the destructor's, returns true and does
    // nothing.
    m_file = nullptr;
    return ok && !injected;
}

}  // namespace Vesk
