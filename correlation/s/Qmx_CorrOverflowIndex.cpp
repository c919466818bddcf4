/*
 * Builds and reads a sparse index over a stream of overflow handle lists, so that one list can be
 * found without reading the whole stream. Write walks the lists in order and records a point, a
 * key and a byte offset, for every kStep-th entry. It then writes a header, the points and a
 * closing hash to the stream named with kSuffix. Open reads that index whole and returns null when
 * any header field, size or hash disagrees with the lists stream. Find binary-searches the points,
 * then reads, checks and caches the segment of entries that begins at the chosen point.
 */
#include "Qmx_CorrOverflowIndex.h"

#include <algorithm>
#include <string>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
#include "Vesk_IOException.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrOverflowIndex";
constexpr const char* kRevision = "1";
// Format 0 closes with FNV-1a (32 bits) of the bytes before it; 1, which commits write, with
// XXH3 (64 bits): the points are read whole at opening, and the byte-wise hash cost more
// than everything else a cold question does with them.
constexpr std::uint32_t kFnvFormat = 0;
constexpr std::uint32_t kFormat = 1;
// Five UINT32 words: format, byte size of the lists stream, entry count, step and point count.
constexpr std::size_t kHeaderSize = 20;
// Each point is three UINT32 words: the two parts of the key and the byte offset of its entry in
// the lists stream.
constexpr std::size_t kPointSize = 12;
// The lists stream opens with eight bytes; Open reads the entry count from their second word.
constexpr std::int64_t kListsHeader = 8;
// An entry head is the two key words and the handle count, followed by four bytes for each handle.
constexpr std::int64_t kEntryHead = 12;
// ReadSegment refuses any entry whose second key word is larger than this.
constexpr int kMaxSelector = 1;

using Qmx_CorrIndexBytes::AppendUINT32;
using Qmx_CorrIndexBytes::AppendUINT64;
using Qmx_CorrIndexBytes::Fnv1a;
using Qmx_CorrIndexBytes::ReadAt;
using Qmx_CorrIndexBytes::UINT32At;

}  // namespace

void Qmx_CorrOverflowIndex::Write(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream,
                                  const Qmx_CorrOverflowLists& lists) {
    std::string points;
    std::uint32_t entry = 0;
    // Offsets follow the lists stream's layout: after its header, each entry advances by its head
    // plus four bytes per handle. Example: entries with 2 and 3 handles start at 8 and 28, and the
    // stream ends at 52.
    std::int64_t offset = kListsHeader;
    lists.ForEach([&](const Key& key, const unsigned int*, std::size_t count) {
        // Entries 0, kStep, 2*kStep and so on get a point, so the point count is the entry count
        // divided by kStep and rounded up.
        if (entry % kStep == 0) {
            AppendUINT32(points, key.first);
            AppendUINT32(points, static_cast<std::uint32_t>(key.second));
            AppendUINT32(points, static_cast<std::uint32_t>(offset));
        }
        ++entry;
        offset += kEntryHead + 4 * static_cast<std::int64_t>(count);
    });
    std::string index;
    for (const std::uint32_t value :
         {kFormat, static_cast<std::uint32_t>(offset), entry, kStep, (entry + kStep - 1) / kStep})
        AppendUINT32(index, value);
    index += points;
    // Format 1's hash covers the header and the points; Open recomputes it over every byte before
    // the last eight.
    AppendUINT64(index, Qmx_CorrIndexBytes::Hash64(index.data(), index.size()));
    Qmx_CorrStreamCloser out(
        &db, db.OpenStream(stream + kSuffix, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate));
    if (!out.Get()) QMX_CORR_THROW(CannotWriteDatabase, db.GetName().c_str());
    out.Get()->write(index.data(), static_cast<unsigned int>(index.size()));
}

std::unique_ptr<Qmx_CorrOverflowIndex> Qmx_CorrOverflowIndex::Open(
    const Qmx_CorrDb& db, const Vesk::StringBase<char>& stream) {
    std::unique_ptr<Qmx_CorrOverflowIndex> found(new Qmx_CorrOverflowIndex);
    found->m_dbName = db.GetName();
    found->m_streamName = stream;
    found->m_lists = db.GetStoredBytes(stream);
    const std::shared_ptr<const Vesk::ByteSource> index = db.GetStoredBytes(stream + kSuffix);
    // Missing streams, or an index too short for a header and the smallest hash, mean no usable
    // index: the caller gets null, not an exception.
    if (!found->m_lists || !index || index->size() < static_cast<std::int64_t>(kHeaderSize + 4))
        return nullptr;
    try {
        // Read whole: the points are searched where they lie.
        std::string& bytes = found->m_index;
        bytes = Qmx_CorrIndexBytes::ReadAll(*index);
        const std::uint32_t format = UINT32At(bytes.data());
        // Format 0 ends with a four-byte hash and format 1 with an eight-byte one; any other
        // format is refused by the checks below.
        const std::size_t hashSize = format == kFnvFormat ? 4 : 8;
        const std::uint32_t points = UINT32At(bytes.data() + 16);
        found->m_entries = UINT32At(bytes.data() + 8);
        const std::uint32_t step = UINT32At(bytes.data() + 12);
        // Every field must agree: a known format, a lists size equal to the stream's, a nonzero
        // step, the point count rounded up from entries and step, a total of exactly header,
        // points and hash, and an entry count matching the lists stream's second word. Any
        // mismatch returns null.
        if ((format != kFormat && format != kFnvFormat) ||
            UINT32At(bytes.data() + 4) != found->m_lists->size() || step == 0 ||
            points != (std::uint64_t{found->m_entries} + step - 1) / step ||
            kHeaderSize + kPointSize * std::uint64_t{points} + hashSize != bytes.size() ||
            found->m_lists->size() < kListsHeader ||
            UINT32At(ReadAt(*found->m_lists, 4, 4).data()) != found->m_entries)
            return nullptr;
        const std::size_t hashed = bytes.size() - hashSize;
        // The hash is compared only after the layout checks, and a mismatch makes the index absent
        // rather than an error.
        if (format == kFnvFormat ? Fnv1a(bytes.data(), hashed) != UINT32At(bytes.data() + hashed)
                                 : Qmx_CorrIndexBytes::Hash64(bytes.data(), hashed) !=
                                       Qmx_CorrIndexBytes::UINT64At(bytes.data() + hashed))
            return nullptr;
        found->m_pointCount = points;
    } catch (const Vesk::IOException&) {
        return nullptr;
    }
    return found;
}

Qmx_CorrOverflowIndex::Point Qmx_CorrOverflowIndex::PointAt(std::size_t point) const {
    // The caller keeps `point` below m_pointCount; nothing here checks it.
    const char* at = m_index.data() + kHeaderSize + kPointSize * point;
    return Point{Key(UINT32At(at), static_cast<int>(UINT32At(at + 4))), UINT32At(at + 8)};
}

Qmx_CorrOverflowIndex::Found Qmx_CorrOverflowIndex::Find(const Key& key, Handles& list) const {
    // The first point whose key is above `key`; the one before it starts the segment.
    std::size_t low = 0;
    std::size_t high = m_pointCount;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (key < PointAt(middle).key)
            high = middle;
        else
            low = middle + 1;
    }
    // A key below the first point's key lies before every entry, so no list holds it.
    if (low == 0) return Found::kNo;
    const std::size_t point = low - 1;
    const Segment& segment = SegmentAt(point);
    // The segment's first entry must carry the point's key; otherwise index and lists disagree,
    // and the caller gets kUntrusted instead of an answer.
    if (segment.entries.empty() || segment.entries.front().key != PointAt(point).key)
        return Found::kUntrusted;
    // ReadSegment refuses entries that do not rise strictly by key, which lower_bound relies on
    // here.
    const auto found = std::lower_bound(
        segment.entries.begin(), segment.entries.end(), key,
        [](const Segment::Entry& entry, const Key& wanted) { return entry.key < wanted; });
    if (found == segment.entries.end() || found->key != key) return Found::kNo;
    list.resize(found->count);
    for (std::uint32_t i = 0; i < found->count; ++i)
        list[i] = UINT32At(segment.bytes.data() + found->at + 4 * std::size_t{i});
    return Found::kYes;
}

// Read at once, checked and kept: a search asks for the lists of neighbouring items again
// and again, warm questions ask for the same ones.
const Qmx_CorrOverflowIndex::Segment& Qmx_CorrOverflowIndex::SegmentAt(std::size_t point) const {
    const auto kept = m_segments.find(point);
    if (kept != m_segments.end()) return kept->second;
    return m_segments.emplace(point, ReadSegment(point)).first->second;
}

Qmx_CorrOverflowIndex::Segment Qmx_CorrOverflowIndex::ReadSegment(std::size_t point) const {
    const std::int64_t begin = PointAt(point).offset;
    // A segment runs to the next point's offset, or for the last point to the end of the lists
    // stream.
    const std::int64_t end = point + 1 < m_pointCount ? PointAt(point + 1).offset : m_lists->size();
    // The offsets come from the index file, so they are checked against the bounds of the lists
    // stream before any read; a bad range throws InvalidDatabaseFormat through Refuse.
    if (begin < kListsHeader || end < begin || end > m_lists->size()) {
        Refuse(Qmx_CorrException::Reason(
            "index point %zu gives bytes %lld to %lld of %s, which "
            "holds %lld",
            point, static_cast<long long>(begin), static_cast<long long>(end), Describe().c_str(),
            static_cast<long long>(m_lists->size())));
    }
    Segment segment;
    try {
        segment.bytes = ReadAt(*m_lists, begin, static_cast<std::size_t>(end - begin));
    } catch (const Vesk::IOException&) {
        Refuse("the file no longer holds " + Describe());
    }
    const std::string& bytes = segment.bytes;
    const std::size_t first = point * kStep;
    std::size_t at = 0;
    // Walks at most kStep entries from point*kStep, and fewer in the last segment, where m_entries
    // ends. Example: if kStep were 4, with 10 entries point 2 would cover entries 8 and 9 only.
    for (std::size_t entry = first; entry < m_entries && entry < first + kStep; ++entry) {
        // Each check compares the bytes that remain before reading, so a cut or damaged segment
        // throws instead of reading past its end.
        if (bytes.size() - at < kEntryHead) RefuseEntry(entry, "is cut short");
        const char* head = bytes.data() + at;
        const Key key(UINT32At(head), static_cast<int>(UINT32At(head + 4)));
        const std::uint32_t count = UINT32At(head + 8);
        if (UINT32At(head + 4) > static_cast<std::uint32_t>(kMaxSelector))
            RefuseEntry(entry, "has an unknown selector");
        // Dividing the remaining bytes by four avoids computing count * 4, which could overflow.
        if ((bytes.size() - at - kEntryHead) / 4 < count)
            RefuseEntry(entry, "counts more handles than follow it");
        // Strictly rising keys are required, so a repeated key is refused too.
        if (!segment.entries.empty() && !(segment.entries.back().key < key))
            RefuseEntry(entry, "is out of key order");
        segment.entries.push_back({key, static_cast<std::uint32_t>(at + kEntryHead), count});
        at += kEntryHead + 4 * std::size_t{count};
    }
    return segment;
}

std::string Qmx_CorrOverflowIndex::Describe() const {
    return "stream '" + Qmx_CorrException::Printable(m_streamName) + "'";
}

void Qmx_CorrOverflowIndex::Refuse(const std::string& reason) const {
    QMX_CORR_THROW(InvalidDatabaseFormat, m_dbName.c_str(), reason.c_str());
}

void Qmx_CorrOverflowIndex::RefuseEntry(std::size_t entry, const char* what) const {
    // The message gives the entry's number in the whole stream, not its place in the segment.
    Refuse(Qmx_CorrException::Reason("entry %zu of %s %s", entry, Describe().c_str(), what));
}
