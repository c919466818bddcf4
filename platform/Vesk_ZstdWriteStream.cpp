/*
 * Compresses the bytes written through doWrite with zstd and hands the output to the owned FILE,
 * in one of the two layouts chosen at construction. In the single layout small writes collect in
 * m_in and reach Drive in ZSTD_e_continue mode, flush pushes out what the compressor holds, and
 * finish ends the one frame. In the seekable layout Gather fills m_in up to kSeekableFrameSize,
 * WriteFrame compresses each full frame on its own and records its sizes in m_table, and finish
 * writes the last frame and then the seek table. Every output byte passes through WriteOut, whose
 * running count m_written gives each frame's compressed size.
 */
#include "Vesk_ZstdWriteStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "Vesk_Endian.h"
#include "Vesk_FaultInjector.h"
#include "Vesk_IOException.h"
#include "Vesk_ZstdContexts.h"

namespace Vesk {

namespace {

// The fastest level: the data is mostly names and handles, which compress well even so, and a
// commit must not wait for the compressor.
constexpr int kCompressionLevel = 1;

}  // namespace

ZstdWriteStream::ZstdWriteStream(std::FILE* file, const StringBase<char>& path, bool seekable)
    : m_file(file),
      m_path(path),
      m_context(ZstdContexts::TakeCompressor()),
      m_outSize(ZSTD_CStreamOutSize()),
      m_out(new char[m_outSize]),
      m_pos(0),
      m_written(0),
      m_seekable(seekable),
      m_finished(false) {
    // Set on every stream, because a context taken from ZstdContexts comes with its parameters
    // reset.
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, kCompressionLevel);
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_checksumFlag, 1);
    // In the single layout this capacity is the limit that doWrite tests; in the seekable layout
    // it lets a whole frame gather without reallocation.
    m_in.reserve(seekable ? kSeekableFrameSize : ZSTD_CStreamInSize());
}

ZstdWriteStream::~ZstdWriteStream() {
    ZstdWriteStream::closefile();
    // Returned only after closefile, because finish still drives this context.
    ZstdContexts::Return(m_context);
}

void ZstdWriteStream::Fail(int line, const char* what) const {
    throw IOException::SystemError("platform/Vesk_ZstdWriteStream", line, what, m_path.c_str());
}

void ZstdWriteStream::WriteOut(const char* buffer, std::size_t count) {
    if (count == 0) return;
    // An injected failure sets errno as a failed write would and then takes the same Fail path.
    if (FaultInjector::ShouldFail(FaultInjector::kWrite)) {
        errno = EIO;
        Fail(__LINE__, "Cannot write");
    }
    if (std::fwrite(buffer, 1, count, m_file) != count) Fail(__LINE__, "Cannot write");
    // The count includes the seek table's bytes as well as the frames.
    m_written += static_cast<std::int64_t>(count);
}

void ZstdWriteStream::Drive(const char* buffer, std::size_t count, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{buffer, count, 0};
    for (;;) {
        ZSTD_outBuffer out{m_out.get(), m_outSize, 0};
        const std::size_t left = ZSTD_compressStream2(m_context, &out, &in, mode);
        if (ZSTD_isError(left)) {
            errno = EINVAL;
            Fail(__LINE__, ZSTD_getErrorName(left));
        }
        WriteOut(m_out.get(), out.pos);
        // Continue mode stops once all input is taken; flush and end modes loop until zstd returns
        // 0, since a full m_out can leave output pending inside the context.
        const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
        if (done) return;
    }
}

void ZstdWriteStream::DrainInput() {
    if (m_in.empty()) return;
    Drive(m_in.data(), m_in.size(), ZSTD_e_continue);
    m_in.clear();
}

void ZstdWriteStream::Gather(const char* buffer, std::size_t count) {
    while (count > 0) {
        // With 100 KiB already gathered and a 300 KiB write, the first piece is 156 KiB and
        // completes the frame; the remaining 144 KiB starts the next one.
        const std::size_t piece = std::min(count, kSeekableFrameSize - m_in.size());
        // Whole frames of a large write are compressed where they lie.
        if (m_in.empty() && piece == kSeekableFrameSize) {
            WriteFrame(buffer, piece);
        } else {
            m_in.insert(m_in.end(), buffer, buffer + piece);
            if (m_in.size() == kSeekableFrameSize) {
                WriteFrame(m_in.data(), m_in.size());
                m_in.clear();
            }
        }
        buffer += piece;
        count -= piece;
    }
}

// The whole frame goes in with ZSTD_e_end at the frame's first call, which is what makes the
// compressor write the plain size into the frame header.
void ZstdWriteStream::WriteFrame(const char* buffer, std::size_t count) {
    const std::int64_t start = m_written;
    Drive(buffer, count, ZSTD_e_end);
    // Each frame adds two entries, its compressed size and then its plain size, in the order the
    // table layout needs.
    m_table.push_back(static_cast<std::uint32_t>(m_written - start));
    m_table.push_back(static_cast<std::uint32_t>(count));
}

void ZstdWriteStream::WriteSeekTable() {
    // With 3 frames m_table holds 6 values, so tableSize is 24 + 9 = 33 and the string is 41 bytes
    // with the skippable header.
    const std::size_t tableSize = 4 * m_table.size() + kSeekFooterSize;
    std::string bytes(8 + tableSize, '\0');
    char* at = &bytes[0];
    const auto put = [&at](std::uint32_t value) {
        Vesk_Endian::EncodeUINT32LE(value, at);
        at += 4;
    };
    put(kSkippableMagic);
    put(static_cast<std::uint32_t>(tableSize));
    for (const std::uint32_t size : m_table) put(size);
    put(static_cast<std::uint32_t>(m_table.size() / 2));
    *at++ = 0;
    put(kSeekTableMagic);
    WriteOut(bytes.data(), bytes.size());
}

std::size_t ZstdWriteStream::doRead(char*, std::size_t) { return 0; }

void ZstdWriteStream::doWrite(const char* buffer, std::size_t count) {
    if (count == 0) return;
    if (m_finished) {
        throw IOException(IOException::kUnsupported, "platform/Vesk_ZstdWriteStream", __LINE__,
                          "Write after the end of a compressed stream.");
    }
    if (m_seekable) {
        Gather(buffer, count);
    } else {
        // Gathered bytes go out first so that the output keeps the order of the writes; a write at
        // least as large as the buffer skips the copy.
        if (m_in.size() + count > m_in.capacity()) DrainInput();
        if (count >= m_in.capacity()) {
            Drive(buffer, count, ZSTD_e_continue);
        } else {
            m_in.insert(m_in.end(), buffer, buffer + count);
        }
    }
    m_pos += static_cast<std::int64_t>(count);
}

void ZstdWriteStream::setfoffset(std::int64_t offset) {
    if (offset != m_pos) {
        throw IOException(IOException::kUnsupported, "platform/Vesk_ZstdWriteStream", __LINE__,
                          "A compressed stream cannot be positioned while writing.");
    }
}

void ZstdWriteStream::flush() {
    if (!m_file) return;
    if (!m_finished && !m_seekable) {
        DrainInput();
        // ZSTD_e_flush emits everything compressed so far without ending the frame.
        Drive(nullptr, 0, ZSTD_e_flush);
    }
    if (FaultInjector::ShouldFail(FaultInjector::kFlush)) {
        errno = EIO;
        Fail(__LINE__, "Cannot flush");
    }
    if (std::fflush(m_file) != 0) Fail(__LINE__, "Cannot flush");
}

void ZstdWriteStream::finish() {
    if (!m_file) return;
    if (!m_finished && m_seekable) {
        // An empty file still gets a frame: readers know the compressed form by its magic.
        if (!m_in.empty() || m_table.empty()) WriteFrame(m_in.data(), m_in.size());
        m_in.clear();
        WriteSeekTable();
        // Once set, later writes throw, and a repeated finish from sync or closefile only flushes.
        m_finished = true;
    } else if (!m_finished) {
        DrainInput();
        Drive(nullptr, 0, ZSTD_e_end);
        m_finished = true;
    }
    flush();
}

void ZstdWriteStream::sync() {
    finish();
    if (FaultInjector::ShouldFail(FaultInjector::kSync)) {
        errno = EIO;
        Fail(__LINE__, "Cannot sync");
    }
    if (::fsync(::fileno(m_file)) != 0) Fail(__LINE__, "Cannot sync");
}

bool ZstdWriteStream::closefile() {
    if (!m_file) return true;
    bool ok = true;
    try {
        // A failure here only makes the result false; the file is still closed and m_file cleared,
        // so the destructor does not close it again.
        finish();
    } catch (const IOException&) {
        ok = false;
    }
    if (FaultInjector::ShouldFail(FaultInjector::kClose)) ok = false;
    if (std::fclose(m_file) != 0) ok = false;
    m_file = nullptr;
    return ok;
}

}  // namespace Vesk
