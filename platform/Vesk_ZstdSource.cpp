#include "Vesk_ZstdSource.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Vesk_Endian.h"
#include "Vesk_Fmt.h"
#include "Vesk_IOException.h"
#include "Vesk_ZstdContexts.h"
#include "Vesk_ZstdWriteStream.h"

namespace Vesk {

namespace {

constexpr const char* kSourceFile = "platform/Vesk_ZstdSource";
// A reader moves through a stream a buffer at a time, several buffers to a frame, and a
// database reads a few streams side by side.
constexpr std::size_t kCachedFrames = 8;
// Our frames hold 256 KiB. A table with larger ones is not trusted: a damaged size must not
// become a huge allocation, and eight of them are kept.
constexpr std::uint32_t kLargestFrame = 8 * 1024 * 1024;
constexpr std::int64_t kSkippableHeaderSize = 8;  // magic and size of the skippable frame
constexpr std::int64_t kEntrySize = 8;

class Decompressor {
public:
    Decompressor() : m_context(ZstdContexts::TakeDecompressor()) {
        if (!m_context) throw std::bad_alloc();
    }
    ~Decompressor() { ZstdContexts::Return(m_context); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ZSTD_DCtx* get() const { return m_context; }

private:
    ZSTD_DCtx* m_context;  // owned
};

std::uint32_t Uint32At(const std::string& bytes, std::size_t at) {
    return Vesk_Endian::DecodeUINT32LE(bytes.data() + at);
}

// The frames' offsets by the seek table at the end of `file`; false when there is none or it
// does not account for every byte before it. Every frame but the last holds the same plain
// size, and the last no more: a damaged size rarely keeps to that.
bool ReadSeekTable(const ByteSource& file, std::vector<std::int64_t>& packedStarts,
                   std::vector<std::int64_t>& plainStarts) {
    const std::int64_t fileSize = file.size();
    const std::int64_t footerSize = ZstdWriteStream::kSeekFooterSize;
    if (fileSize < kSkippableHeaderSize + footerSize) return false;
    std::string footer(footerSize, '\0');
    file.readat(fileSize - footerSize, &footer[0], footer.size());
    if (Uint32At(footer, 5) != ZstdWriteStream::kSeekTableMagic || footer[4] != 0) return false;
    // Compare the count with the bytes there before reading the table it announces.
    const std::int64_t frames = Uint32At(footer, 0);
    const std::int64_t tableSize = kEntrySize * frames + footerSize;
    const std::int64_t dataSize = fileSize - kSkippableHeaderSize - tableSize;
    if (frames == 0 || dataSize <= 0) return false;
    std::string table(static_cast<std::size_t>(kSkippableHeaderSize + tableSize), '\0');
    file.readat(dataSize, &table[0], table.size());
    if (Uint32At(table, 0) != ZstdWriteStream::kSkippableMagic || Uint32At(table, 4) != tableSize)
        return false;
    const std::uint32_t framePlain = Uint32At(table, 12);
    packedStarts.assign(1, 0);
    plainStarts.assign(1, 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::size_t entry = static_cast<std::size_t>(kSkippableHeaderSize + kEntrySize * i);
        const std::uint32_t packed = Uint32At(table, entry);
        const std::uint32_t plain = Uint32At(table, entry + 4);
        const bool last = i + 1 == frames;
        if (packed == 0 || plain > kLargestFrame ||
            (last ? plain > framePlain : plain != framePlain))
            return false;
        packedStarts.push_back(packedStarts.back() + packed);
        plainStarts.push_back(plainStarts.back() + plain);
        if (packedStarts.back() > dataSize) return false;
    }
    return packedStarts.back() == dataSize;
}

// Every frame of `file` in turn (skippable frames skipped); null when one does not decode or the
// data ends inside one.
std::shared_ptr<const std::string> DecodeWhole(const ByteSource& file) {
    const Decompressor context;
    auto plain = std::make_shared<std::string>();
    std::vector<char> in(ZSTD_DStreamInSize());
    std::vector<char> out(ZSTD_DStreamOutSize());
    std::size_t state = 0;
    for (std::int64_t at = 0; at < file.size();) {
        ZSTD_inBuffer input{in.data(), 0, 0};
        input.size = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(in.size()), file.size() - at));
        file.readat(at, in.data(), input.size);
        at += static_cast<std::int64_t>(input.size);
        // A full output buffer may leave decoded bytes inside the context, unless the frame
        // is done: asked again then, zstd reports that it waits for the next frame.
        for (bool more = true; more;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            state = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(state)) return nullptr;
            plain->append(out.data(), output.pos);
            more = input.pos < input.size || (output.pos == output.size && state != 0);
        }
    }
    return state == 0 ? plain : nullptr;
}

}  // namespace

std::shared_ptr<const ByteSource> ZstdSource::open(std::shared_ptr<const ByteSource> file,
                                                   const StringBase<char>& path) {
    if (!file) return nullptr;
    std::vector<std::int64_t> packedStarts;
    std::vector<std::int64_t> plainStarts;
    if (!ReadSeekTable(*file, packedStarts, plainStarts)) return memory(DecodeWhole(*file));
    return std::shared_ptr<const ByteSource>(
        new ZstdSource(std::move(file), path, std::move(packedStarts), std::move(plainStarts)));
}

ZstdSource::ZstdSource(std::shared_ptr<const ByteSource> file, const StringBase<char>& path,
                       std::vector<std::int64_t> packedStarts,
                       std::vector<std::int64_t> plainStarts)
    : m_file(std::move(file)),
      m_path(path),
      m_packedStarts(std::move(packedStarts)),
      m_plainStarts(std::move(plainStarts)) {}

void ZstdSource::readat(std::int64_t offset, char* buffer, std::size_t count) const {
    if (offset < 0 || offset > size() || static_cast<std::int64_t>(count) > size() - offset)
        Missing(kSourceFile, __LINE__, m_path.c_str());
    std::size_t index = static_cast<std::size_t>(
        std::upper_bound(m_plainStarts.begin(), m_plainStarts.end(), offset) -
        m_plainStarts.begin() - 1);
    while (count > 0) {
        const std::int64_t start = m_plainStarts[index];
        const std::size_t frameSize = static_cast<std::size_t>(m_plainStarts[index + 1] - start);
        const std::size_t at = static_cast<std::size_t>(offset - start);
        const std::size_t piece = std::min(count, frameSize - at);
        // A frame read whole goes straight to the caller and leaves the kept frames alone.
        if (piece == frameSize) {
            Decode(index, buffer);
        } else {
            std::memcpy(buffer, Cached(index)->data() + at, piece);
        }
        buffer += piece;
        offset += static_cast<std::int64_t>(piece);
        count -= piece;
        ++index;
    }
}

// Frames are decoded outside the lock, so that a reader of a kept frame never waits for another
// thread's decoding; two threads that want the same frame may both decode it.
ZstdSource::Frame ZstdSource::Cached(std::size_t index) const {
    const auto same = [index](const std::pair<std::size_t, Frame>& kept) {
        return kept.first == index;
    };
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto kept = std::find_if(m_cache.begin(), m_cache.end(), same);
        if (kept != m_cache.end()) {
            std::rotate(m_cache.begin(), kept, kept + 1);
            return m_cache.front().second;
        }
    }
    auto plain = std::make_shared<std::string>(
        static_cast<std::size_t>(m_plainStarts[index + 1] - m_plainStarts[index]), '\0');
    Decode(index, &(*plain)[0]);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cache.erase(std::remove_if(m_cache.begin(), m_cache.end(), same), m_cache.end());
    m_cache.emplace(m_cache.begin(), index, plain);
    if (m_cache.size() > kCachedFrames) m_cache.pop_back();
    return plain;
}

// The table says where a frame ends and what it holds; the frame's own header must agree
// before its plain size is trusted to fill the buffer.
void ZstdSource::Decode(std::size_t index, char* into) const {
    const std::int64_t at = m_packedStarts[index];
    const std::size_t packedSize = static_cast<std::size_t>(m_packedStarts[index + 1] - at);
    const std::size_t plainSize =
        static_cast<std::size_t>(m_plainStarts[index + 1] - m_plainStarts[index]);
    std::unique_ptr<char[]> packed(new char[packedSize]);
    m_file->readat(at, packed.get(), packedSize);
    if (ZSTD_findFrameCompressedSize(packed.get(), packedSize) != packedSize)
        Damaged(__LINE__, index);
    const unsigned long long announced = ZSTD_getFrameContentSize(packed.get(), packedSize);
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != plainSize) Damaged(__LINE__, index);
    const Decompressor context;
    const std::size_t got =
        ZSTD_decompressDCtx(context.get(), into, plainSize, packed.get(), packedSize);
    if (ZSTD_isError(got) || got != plainSize) Damaged(__LINE__, index);
}

void ZstdSource::Damaged(int line, std::size_t index) const {
    const std::string text =
        Vesk_Fmt::FormatString("Damaged compressed frame %zu in '%s'.", index, m_path.c_str());
    throw IOException(IOException::kDamagedData, kSourceFile, line, text.c_str());
}

}  // namespace Vesk
