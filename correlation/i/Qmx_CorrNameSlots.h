// Qmx_CorrNameSlots: the names of a stored name table, reached by slot without reading the
// table. The table stream is one compressed frame, which can only be read from its start, and
// a question about a few items needs a few dozen of its millions of names; so a commit writes
// the names a second time beside it, in chunks of kChunkSlots slots compressed one by one,
// with a directory of the chunks. A chunk is read when a slot of it is first wanted, and kept.
//
// Stream "Qmx_CorrNameRepo_Basic_Slots" (stored raw; each value 4 bytes, least significant
// first):
//   offset  size  field
//   0       4     format: 0
//   4       4     the stored length of "Qmx_CorrNameRepo_Basic" it describes
//   8       4     that stream's last 4 bytes (its frame's content checksum)
//   12      4     N: the slots after slot 0 (as the table's own count)
//   16      4     the table's first free slot
//   20      4     the table's free count
//   24      4     K: slots per chunk
//   28      4     C: chunks, N / K rounded up
//   32      8 * C for each chunk its offset in this stream and its length
//   32+8C   4     FNV-1a (32 bits) of the bytes before it
//   ...           the chunks: chunk c is one compressed frame holding slots cK+1 to
//                 min(N, cK+K) as strings (an empty slot as the empty string)
// The index is trusted only while it describes the table stream as it is stored: a table
// rewritten by a writer that does not know the index (another length or another content
// checksum), a table stored without a content checksum, or a damaged header make Open give
// null, and the table is read whole as before. A damaged chunk makes Get fail, never give a
// wrong text.
#ifndef QMX_CORRNAMESLOTS_H
#define QMX_CORRNAMESLOTS_H
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

class Qmx_CorrDb;
class Qmx_CorrStringTable;
namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrNameSlots {
public:
    static constexpr const char* kStreamName = "Qmx_CorrNameRepo_Basic_Slots";
    static constexpr const char* kTableStreamName = "Qmx_CorrNameRepo_Basic";
    static constexpr unsigned int kChunkSlots = 1024;

    // The index of the table stored in `db`, or null when there is none that describes it.
    static std::unique_ptr<Qmx_CorrNameSlots> Open(const Qmx_CorrDb& db);
    // The compressed chunks of `table`, in order, as Write wants them: the bulk of the index's
    // work, which only reads `table` and may run on another thread while the table is
    // written. Throws CannotWriteDatabase when a chunk cannot be compressed.
    static std::vector<std::string> CompressChunks(const Qmx_CorrStringTable& table);
    // Writes the index of `table`, whose chunks CompressChunks gave, and its two counters,
    // whose stream has just been written to `db`; removes a stale one instead when `db` cannot
    // show the stored table. Throws CannotWriteDatabase.
    static void Write(Qmx_CorrDb& db, const Qmx_CorrStringTable& table,
                      std::vector<std::string> chunks, unsigned int firstFreeSlot,
                      unsigned int freeCount);

    ~Qmx_CorrNameSlots();
    Qmx_CorrNameSlots(const Qmx_CorrNameSlots&) = delete;
    Qmx_CorrNameSlots& operator=(const Qmx_CorrNameSlots&) = delete;

    // Slots, slot 0 included.
    std::size_t size() const { return m_slotCount + 1; }
    unsigned int GetFirstFreeSlot() const { return m_firstFreeSlot; }
    unsigned int GetFreeCount() const { return m_freeCount; }
    // The text of `slot` (below size()), valid as long as this object. False when its chunk
    // is damaged.
    bool Get(std::size_t slot, std::string_view& text);
    // Forgets the chunks read so far, so that reading every name does not keep them all;
    // texts that Get gave are no longer valid.
    void DropChunks();
    // The table stream's bytes as stored, for reading it whole.
    const std::shared_ptr<const Vesk::ByteSource>& GetTableBytes() const { return m_table; }

private:
    struct Chunk {
        std::string bytes;
        std::vector<std::string_view> texts;
    };

    Qmx_CorrNameSlots() = default;
    bool ReadHeader();
    std::unique_ptr<Chunk> ReadChunk(std::size_t chunk) const;

    std::shared_ptr<const Vesk::ByteSource> m_table;
    std::shared_ptr<const Vesk::ByteSource> m_index;
    std::uint32_t m_slotCount = 0;
    std::uint32_t m_firstFreeSlot = 0;
    std::uint32_t m_freeCount = 0;
    std::uint32_t m_chunkSlots = 0;
    std::vector<std::uint32_t> m_directory;  // offset and length of each chunk
    std::vector<std::unique_ptr<Chunk>> m_chunks;
};

#endif
