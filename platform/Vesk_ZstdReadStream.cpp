#include "Vesk_ZstdReadStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Vesk_Fmt.h"
#include "Vesk_IOException.h"
#include "Vesk_ZstdContexts.h"

namespace Vesk {

namespace {

// Most streams of a database are a few KiB, and zstd's recommended buffers are 128 KiB each:
// reading a small stream through them would cost more in allocation than in decoding.
constexpr std::size_t kSmallestBuffer = 4096;
// Plain bytes per compressed byte assumed for a frame that does not announce its size; more
// passes through in pieces.
constexpr std::size_t kAssumedRatio = 8;

std::size_t Clamped(unsigned long long size, std::size_t largest) {
    return static_cast<std::size_t>(std::clamp<unsigned long long>(size, kSmallestBuffer, largest));
}

std::int64_t FileSize(std::FILE* file) {
    struct stat info;
    if (::fstat(fileno(file), &info) != 0 || info.st_size <= 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

ZstdReadStream::ZstdReadStream(std::FILE* file, const StringBase<char>& path,
                               std::int64_t compressedSize)
    : m_file(file),
      m_path(path),
      m_context(ZstdContexts::TakeDecompressor()),
      m_compressedSize(compressedSize >= 0 ? compressedSize : FileSize(file)),
      m_inSize(m_compressedSize > 0 ? Clamped(static_cast<unsigned long long>(m_compressedSize),
                                              ZSTD_DStreamInSize())
                                    : ZSTD_DStreamInSize()),
      m_in(new char[m_inSize]),
      m_inBuffer{m_in.get(), 0, 0},
      m_outSize(0),
      m_outStart(0),
      m_outEnd(0),
      m_frameState(0),
      m_pos(0) {}

ZstdReadStream::~ZstdReadStream() {
    ZstdReadStream::closefile();
    ZstdContexts::Return(m_context);
}

void ZstdReadStream::Damaged(int line, const char* what) const {
    const std::string text = Vesk_Fmt::FormatString("%s in '%s'.", what, m_path.c_str());
    throw IOException(IOException::kDamagedData, "platform/Vesk_ZstdReadStream", line,
                      text.c_str());
}

bool ZstdReadStream::Refill() {
    m_outStart = 0;
    m_outEnd = 0;
    while (m_outEnd == 0) {
        if (m_inBuffer.pos == m_inBuffer.size) {
            const std::size_t got = std::fread(m_in.get(), 1, m_inSize, m_file);
            if (got == 0) {
                if (std::ferror(m_file)) Damaged(__LINE__, "Read error");
                // A frame that has not reached its end mark lost its tail.
                if (m_frameState != 0) Damaged(__LINE__, "Truncated compressed data");
                return false;
            }
            m_inBuffer = ZSTD_inBuffer{m_in.get(), got, 0};
            if (!m_out) AllocateOutput();
        }
        ZSTD_outBuffer out{m_out.get(), m_outSize, 0};
        const std::size_t result = ZSTD_decompressStream(m_context, &out, &m_inBuffer);
        if (ZSTD_isError(result)) Damaged(__LINE__, ZSTD_getErrorName(result));
        m_frameState = result;
        m_outEnd = out.pos;
    }
    return true;
}

// Sized from the first frame's header when it tells its plain size, else from the compressed
// size; later frames, or a larger first one, pass through in pieces.
void ZstdReadStream::AllocateOutput() {
    const std::size_t largest = ZSTD_DStreamOutSize();
    const unsigned long long announced = ZSTD_getFrameContentSize(m_inBuffer.src, m_inBuffer.size);
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR)
        m_outSize = Clamped(announced, largest);
    else if (m_compressedSize > 0)
        m_outSize =
            Clamped(static_cast<unsigned long long>(m_compressedSize) * kAssumedRatio, largest);
    else
        m_outSize = largest;
    m_out.reset(new char[m_outSize]);
}

std::size_t ZstdReadStream::doRead(char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (m_outStart == m_outEnd && !Refill()) break;
        const std::size_t piece = std::min(count - done, m_outEnd - m_outStart);
        std::memcpy(buffer + done, m_out.get() + m_outStart, piece);
        m_outStart += piece;
        done += piece;
    }
    m_pos += static_cast<std::int64_t>(done);
    return done;
}

void ZstdReadStream::doWrite(const char*, std::size_t) {
    throw IOException(IOException::kUnsupported, "platform/Vesk_ZstdReadStream", __LINE__,
                      "Stream is not open for writing.");
}

void ZstdReadStream::setfoffset(std::int64_t offset) {
    if (offset < m_pos) {
        throw IOException(IOException::kUnsupported, "platform/Vesk_ZstdReadStream", __LINE__,
                          "A compressed stream cannot move backwards.");
    }
    char scratch[4096];
    while (m_pos < offset) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(offset - m_pos, sizeof scratch));
        if (doRead(scratch, want) == 0) break;
    }
}

void ZstdReadStream::seekend() {
    char scratch[4096];
    while (doRead(scratch, sizeof scratch) > 0) {
    }
}

bool ZstdReadStream::closefile() {
    if (!m_file) return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

}  // namespace Vesk
