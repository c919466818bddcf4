/*
 * Keeps a chunked, compressed index of the name table beside the stored table, so single names can
 * be read without loading the whole table. CompressChunks packs slots from 1 on, a fixed number
 * per chunk, each as a 4-byte length and its bytes, into one frame per chunk. Write lays out a
 * 32-byte header, a directory of offset and size pairs, a checksum of both, and then the frames.
 * Open checks that header against the stored table's size and content checksum. Get decompresses a
 * chunk only when one of its slots is first asked for, and keeps it until DropChunks.
 */
#include "Qmx_CorrNameSlots.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <zstd.h>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Qmx_CorrStringTable.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrNameSlots";
constexpr const char* kRevision = "1";
constexpr std::uint32_t kFormat = 0;
constexpr std::size_t kHeaderSize = 32;
constexpr unsigned char kFrameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr unsigned char kContentChecksumFlag = 0x04;
// As the stored table is written (a first level favours speed).
constexpr int kCompressionLevel = 1;
// Pieces of a chunk's plain bytes read at a time.
constexpr std::size_t kReadPiece = 16 * 1024;

using Qmx_CorrIndexBytes::AppendUINT32;
using Qmx_CorrIndexBytes::Fnv1a;
using Qmx_CorrIndexBytes::ReadAt;

std::uint32_t UINT32At(const std::string& bytes, std::size_t offset) {
    return Qmx_CorrIndexBytes::UINT32At(bytes.data() + offset);
}

// Whether the stored table is one compressed frame that ends in the checksum of its content,
// which then stands for the whole table; and those last 4 bytes.
bool ContentChecksum(const Vesk::ByteSource& table, std::uint32_t& checksum) {
    // Fewer than nine bytes cannot hold the 4-byte magic, the descriptor byte after it and a
    // trailing 4-byte checksum.
    if (table.size() < 9) return false;
    const std::string head = ReadAt(table, 0, 5);
    if (std::memcmp(head.data(), kFrameMagic, 4) != 0) return false;
    if ((static_cast<unsigned char>(head[4]) & kContentChecksumFlag) == 0) return false;
    checksum = UINT32At(ReadAt(table, table.size() - 4, 4), 0);
    return true;
}

// The bytes of `plain` as one compressed frame with its content checksum, as the stored table
// is compressed. Straight through the compression library: chunks may be compressed on any
// thread, and none of it touches a file.
// `room` is scratch space, kept from one chunk to the next: the frame itself takes no more
// memory than its bytes.
std::string Compress(ZSTD_CCtx* context, const std::string& plain, std::string& room) {
    // The bound is the largest frame the library can produce for this input. The scratch string
    // keeps its capacity across calls, so a later chunk no larger than an earlier one needs no new
    // allocation here.
    room.resize(ZSTD_compressBound(plain.size()));
    const std::size_t size =
        ZSTD_compress2(context, &room[0], room.size(), plain.data(), plain.size());
    if (ZSTD_isError(size)) {
        throw Qmx_CorrException::CannotWriteDatabase("Quillmark", kSourceFile, kRevision, __LINE__,
                                                     Qmx_CorrNameSlots::kStreamName);
    }
    // Copies out only the frame's bytes and leaves the scratch space with the caller.
    return room.substr(0, size);
}

}  // namespace

Qmx_CorrNameSlots::~Qmx_CorrNameSlots() = default;

std::vector<std::string> Qmx_CorrNameSlots::CompressChunks(const Qmx_CorrStringTable& table) {
    const std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                          ZSTD_freeCCtx);
    // Any failure to set up the context refuses the write before a single chunk is made.
    if (!context ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel,
                                            kCompressionLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1))) {
        QMX_CORR_THROW(CannotWriteDatabase, kStreamName);
    }
    std::vector<std::string> chunks;
    std::string plain;
    std::string room;
    // Slot 0 is never stored. With 4 slots a chunk and a table of 11 entries, slots 1-4 go to
    // chunk 0, slots 5-8 to chunk 1, and slots 9-10 to a short last chunk.
    for (std::size_t first = 1; first < table.size(); first += kChunkSlots) {
        plain.clear();
        for (std::size_t slot = first; slot < first + kChunkSlots && slot < table.size(); ++slot) {
            const std::string_view text = table.Get(slot);
            AppendUINT32(plain, static_cast<std::uint32_t>(text.size()));
            plain.append(text);
        }
        chunks.push_back(Compress(context.get(), plain, room));
    }
    return chunks;
}

void Qmx_CorrNameSlots::Write(Qmx_CorrDb& db, const Qmx_CorrStringTable& table,
                              std::vector<std::string> chunks, unsigned int firstFreeSlot,
                              unsigned int freeCount) {
    const std::shared_ptr<const Vesk::ByteSource> stored = db.GetStoredBytes(kTableStreamName);
    std::uint32_t checksum = 0;
    // An index is tied to the stored table by that table's content checksum. With no stored table,
    // or no such checksum, the old index stream is deleted, so Open finds no index rather than a
    // stale one.
    if (!stored || !ContentChecksum(*stored, checksum)) {
        db.DeleteStream(kStreamName);
        return;
    }
    // Slot 0 is not counted: a table of 11 entries records 10 slots.
    const std::uint32_t slots = static_cast<std::uint32_t>(table.size() - 1);
    const std::uint32_t count = static_cast<std::uint32_t>(chunks.size());
    std::string header;
    for (const std::uint32_t value : {kFormat, static_cast<std::uint32_t>(stored->size()), checksum,
                                      slots, firstFreeSlot, freeCount, kChunkSlots, count})
        AppendUINT32(header, value);
    // Frames start after the header, the directory's 8 bytes per chunk and the 4-byte checksum.
    // Three chunks put the first frame at 32 + 24 + 4 = 60, and after the loop the offset is the
    // whole index's length.
    std::uint32_t offset = static_cast<std::uint32_t>(kHeaderSize + 8 * std::size_t{count} + 4);
    for (const std::string& frame : chunks) {
        AppendUINT32(header, offset);
        AppendUINT32(header, static_cast<std::uint32_t>(frame.size()));
        offset += static_cast<std::uint32_t>(frame.size());
    }
    // The checksum covers header and directory together, which is how ReadHeader recomputes it.
    AppendUINT32(header, Fnv1a(header));
    // Straight into the committed file where the database can: the chunks are held once.
    const auto index =
        std::make_shared<const std::pair<std::string, std::vector<std::string>>>(
            std::move(header), std::move(chunks));
    // The emitter holds the bytes through the shared pointer, so any copy the database keeps until
    // the commit shares one set of bytes, and they outlive this call.
    const auto writeIndex = [index](const Qmx_CorrDb::ByteEmitter& emit) {
        emit(index->first.data(), index->first.size());
        for (const std::string& frame : index->second) emit(frame.data(), frame.size());
    };
    // When the database declines to write at commit, the same bytes go through an ordinary stream
    // instead. It is truncated first, so no tail of a longer old index remains.
    if (db.WriteAtCommit(kStreamName, offset, writeIndex)) return;
    Qmx_CorrStreamCloser stream(&db, db.OpenStream(kStreamName, Qmx_CorrDb::kWrite |
                                                                    Qmx_CorrDb::kTruncate));
    if (!stream.Get()) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
    writeIndex([&stream](const char* bytes, std::size_t size) {
        stream.Get()->write(bytes, static_cast<unsigned int>(size));
    });
}

std::unique_ptr<Qmx_CorrNameSlots> Qmx_CorrNameSlots::Open(const Qmx_CorrDb& db) {
    std::unique_ptr<Qmx_CorrNameSlots> slots(new Qmx_CorrNameSlots);
    slots->m_table = db.GetStoredBytes(kTableStreamName);
    slots->m_index = db.GetStoredBytes(kStreamName);
    // A missing table or index gives no object, and Restore then reads the whole table from its
    // stream instead.
    if (!slots->m_table || !slots->m_index) return nullptr;
    try {
        if (!slots->ReadHeader()) return nullptr;
    } catch (const Vesk::IOException&) {
        // A read error is treated like a header that does not match: the result is no index.
        return nullptr;
    }
    return slots;
}

bool Qmx_CorrNameSlots::ReadHeader() {
    if (m_index->size() < static_cast<std::int64_t>(kHeaderSize + 4)) return false;
    const std::string header = ReadAt(*m_index, 0, kHeaderSize);
    std::uint32_t checksum = 0;
    // The header must match the stored table as it is now, in its size and in the content checksum
    // at its end, so an index left from another table is refused.
    if (UINT32At(header, 0) != kFormat || UINT32At(header, 4) != m_table->size() ||
        !ContentChecksum(*m_table, checksum) || UINT32At(header, 8) != checksum)
        return false;
    m_slotCount = UINT32At(header, 12);
    m_firstFreeSlot = UINT32At(header, 16);
    m_freeCount = UINT32At(header, 20);
    m_chunkSlots = UINT32At(header, 24);
    const std::uint32_t chunks = UINT32At(header, 28);
    // The chunk count must equal the slot count divided by slots per chunk, rounded up in 64 bits:
    // 10 slots in chunks of 4 give (10 + 3) / 4 = 3. The free count and the first free slot must
    // be zero together or nonzero together.
    if (m_chunkSlots == 0 ||
        chunks != (std::uint64_t{m_slotCount} + m_chunkSlots - 1) / m_chunkSlots ||
        m_freeCount > m_slotCount || m_firstFreeSlot > m_slotCount ||
        (m_freeCount == 0) != (m_firstFreeSlot == 0))
        return false;
    const std::int64_t directoryEnd = kHeaderSize + 8 * std::int64_t{chunks};
    if (directoryEnd + 4 > m_index->size()) return false;
    const std::string directory =
        ReadAt(*m_index, kHeaderSize, static_cast<std::size_t>(directoryEnd - kHeaderSize));
    if (Fnv1a(header + directory) != UINT32At(ReadAt(*m_index, directoryEnd, 4), 0)) return false;
    m_directory.resize(2 * std::size_t{chunks});
    for (std::size_t i = 0; i < m_directory.size(); ++i) {
        m_directory[i] = UINT32At(directory, 4 * i);
        // Each odd entry is a frame size, and together with the offset before it the frame must
        // end within the index.
        if (i % 2 == 1 &&
            std::int64_t{m_directory[i - 1]} + m_directory[i] > m_index->size())
            return false;
    }
    // Chunks start empty, and Get fills them on demand.
    m_chunks.resize(chunks);
    return true;
}

bool Qmx_CorrNameSlots::Get(std::size_t slot, std::string_view& text) {
    // Slot 0 is the empty name and has no chunk.
    if (slot == 0) {
        text = std::string_view();
        return true;
    }
    // With 4 slots a chunk, slot 6 falls in chunk 1 at position 1.
    const std::size_t chunk = (slot - 1) / m_chunkSlots;
    if (!m_chunks[chunk]) m_chunks[chunk] = ReadChunk(chunk);
    // A failed read leaves the entry null, so a later Get tries the chunk again. Text then falls
    // back on the whole table.
    if (!m_chunks[chunk]) return false;
    text = m_chunks[chunk]->texts[(slot - 1) % m_chunkSlots];
    return true;
}

void Qmx_CorrNameSlots::DropChunks() {
    // Views handed out by Get point into a chunk's bytes, and they end with that chunk here.
    for (std::unique_ptr<Chunk>& chunk : m_chunks) chunk.reset();
}

std::unique_ptr<Qmx_CorrNameSlots::Chunk> Qmx_CorrNameSlots::ReadChunk(std::size_t chunk) const {
    auto result = std::make_unique<Chunk>();
    try {
        const std::string frame =
            ReadAt(*m_index, m_directory[2 * chunk], m_directory[2 * chunk + 1]);
        // A frame without the magic is refused before a stream is opened over it.
        if (frame.size() < 4 || std::memcmp(frame.data(), kFrameMagic, 4) != 0) return nullptr;
        std::unique_ptr<Vesk::Stream, bool (*)(Vesk::Stream*)> plain(
            Vesk::File::openbuffer(frame.data(), frame.size(), Vesk::File::kRead, kStreamName),
            Vesk::File::close);
        if (!plain) return nullptr;
        char piece[kReadPiece];
        // Pieces are appended until readsome gives nothing.
        while (const std::size_t got = plain->readsome(piece, sizeof piece))
            result->bytes.append(piece, got);
    } catch (const Vesk::IOException&) {
        return nullptr;
    }
    const std::size_t first = chunk * m_chunkSlots;
    // The last chunk may be short: 10 slots in chunks of 4 make chunk 2 start at slot index 8 and
    // hold 2 entries.
    const std::size_t count = std::min<std::size_t>(m_chunkSlots, m_slotCount - first);
    const std::string& bytes = result->bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Each length is checked against the bytes left before it is used, so a damaged chunk is
        // refused rather than read past its end.
        if (bytes.size() - at < 4) return nullptr;
        const std::uint32_t length = UINT32At(bytes, at);
        at += 4;
        if (bytes.size() - at < length) return nullptr;
        // The views point into result->bytes, which the heap-held chunk keeps in place.
        result->texts.emplace_back(bytes.data() + at, length);
        at += length;
    }
    // Bytes left over beyond the expected entries also mark the chunk as damaged.
    if (at != bytes.size()) return nullptr;
    return result;
}
