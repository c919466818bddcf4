// Qmx_CorrOverflowIndex: finds one list of a stored overflow stream without reading the
// stream. A commit writes beside each overflow stream every kStep-th entry's key and offset;
// a list is then found by a binary search of those keys and a short walk through the stored
// entries from the one before it. Only the entries walked are read, and they are checked as a
// full restore checks them.
//
// Stream "<overflow stream>_Keys" (stored raw; each value 4 bytes, least significant first):
//   offset  size    field
//   0       4       format: 1 (0 in files written before it, with an FNV-1a (32 bits) at the end)
//   4       4       the stored length of the overflow stream it describes
//   8       4       E: its entry count
//   12      4       S: entries per point
//   16      4       P: points, E / S rounded up
//   20      12 * P  point p: the key (handle, selector) and offset of entry p * S
//   20+12P  8       XXH3 (64 bits) of the bytes before it
// The index is trusted only while it describes the stream as stored: another length or entry
// count, or a damaged header, make Open give null; a point whose offset does not hold its key
// makes Find answer kUntrusted. The caller then reads the stream whole. The entries from one
// point to the next are read at once, checked (keys ascending, as a full restore checks them)
// and kept.
#ifndef QMX_CORROVERFLOWINDEX_H
#define QMX_CORROVERFLOWINDEX_H
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "QmxCorrExport.h"
#include "Qmx_CorrOverflowLists.h"
#include "Vesk_StringBase.h"

class Qmx_CorrDb;
namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrOverflowIndex {
public:
    using Key = Qmx_CorrOverflowLists::Key;
    using Handles = Qmx_CorrOverflowLists::Handles;
    static constexpr const char* kSuffix = "_Keys";
    static constexpr std::uint32_t kStep = 64;
    enum class Found { kYes, kNo, kUntrusted };

    // Writes the index of `lists` as the overflow stream `stream` holds them.
    static void Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                      const Qmx_CorrOverflowLists& lists);
    // The index of the overflow stream `stream` of `db`, or null when there is none that
    // describes it.
    static std::unique_ptr<Qmx_CorrOverflowIndex> Open(const Qmx_CorrDb& db,
                                                       const Vesk::StringBase<char>& stream);

    // The list kept under `key` into `list`. Throws InvalidDatabaseFormat with the database
    // name for a damaged entry on the way.
    Found Find(const Key& key, Handles& list) const;
    // Forgets the stretches of the stream read so far.
    void DropSegments() { m_segments.clear(); }
    // The overflow stream's bytes, for reading it whole.
    const std::shared_ptr<const Vesk::ByteSource>& GetListsBytes() const { return m_lists; }
    const Vesk::StringBase<char>& GetDbName() const { return m_dbName; }
    const Vesk::StringBase<char>& GetStreamName() const { return m_streamName; }

private:
    struct Point {
        Key key;
        std::uint32_t offset;
    };

    // The entries from one point to the next, checked as a full restore checks them.
    struct Segment {
        struct Entry {
            Key key;
            std::uint32_t at;  // of its first handle in `bytes`
            std::uint32_t count;
        };
        std::string bytes;
        std::vector<Entry> entries;  // ascending keys
    };

    Qmx_CorrOverflowIndex() = default;
    Point PointAt(std::size_t point) const;
    const Segment& SegmentAt(std::size_t point) const;
    Segment ReadSegment(std::size_t point) const;
    // "stream '<name>'" of the overflow stream, and refusals of it: InvalidDatabaseFormat
    // with the database name.
    std::string Describe() const;
    [[noreturn]] void Refuse(const std::string& reason) const;
    [[noreturn]] void RefuseEntry(std::size_t entry, const char* what) const;

    Vesk::StringBase<char> m_dbName;
    Vesk::StringBase<char> m_streamName;
    std::shared_ptr<const Vesk::ByteSource> m_lists;
    std::uint32_t m_entries = 0;
    std::string m_index;          // the whole index, its points searched where they lie
    std::size_t m_pointCount = 0;
    mutable std::unordered_map<std::size_t, Segment> m_segments;  // read so far, by point
};

#endif
