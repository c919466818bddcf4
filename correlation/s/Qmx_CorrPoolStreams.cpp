/*
 * Reads the streams that describe record pools: a header giving record size and pool count, a
 * free-list stream of keyed index lists, and the pool records. Every reader refuses any format
 * version but 0 and reports damage as InvalidDatabaseFormat, naming the database and the stream.
 * ReadFreeLists checks the free-list stream and returns its raw bytes. ReusablePools takes the
 * pool numbers filed under kReuseKey out of those bytes in sorted order. CountLive sums the set
 * bits in the first kLiveBitBytes bytes of every pool record not skipped.
 */
#include "Qmx_CorrPoolStreams.h"

#include <algorithm>
#include <vector>

#include "Qmx_CorrException.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Qmx_CorrStream.h"
#include "Vesk_ByteSource.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrPoolStreams";
constexpr const char* kRevision = "1";

using Qmx_CorrException::Reason;

std::string Printable(const Vesk::StringBase<char>& name) {
    return Qmx_CorrException::Printable(name);
}

[[noreturn]] void Refuse(const Vesk::StringBase<char>& db, const std::string& reason) {
    QMX_CORR_THROW(InvalidDatabaseFormat, db.c_str(), reason.c_str());
}

void CheckVersion(unsigned int version, const Vesk::StringBase<char>& db,
                  const Vesk::StringBase<char>& name) {
    if (version != 0) {
        Refuse(db, Reason("stream '%s' has format version %u, this library reads 0",
                          Printable(name).c_str(), version));
    }
}

// Appends the next `count` bytes of `stream` to `bytes`, a bounded piece at a time: a count
// that the stream cannot check must meet the end of the data before it is allocated.
void ReadOn(Qmx_CorrStream& stream, std::string& bytes, std::uint64_t count) {
    // Each resize adds at most one piece, so memory grows only as fast as data is actually read
    // from the stream.
    constexpr std::uint64_t kPiece = 64 * 1024;
    while (count > 0) {
        const unsigned int piece = static_cast<unsigned int>(std::min(count, kPiece));
        const std::size_t end = bytes.size();
        bytes.resize(end + piece);
        stream.read(&bytes[end], piece);
        count -= piece;
    }
}

}  // namespace

Qmx_CorrPoolStreams::Header Qmx_CorrPoolStreams::ReadHeader(Qmx_CorrStream& stream,
                                                            const Vesk::StringBase<char>& db,
                                                            const Vesk::StringBase<char>& name) {
    // Reading always starts at position 0, whatever position the stream was left at.
    stream.SeekPos(0);
    CheckVersion(stream.ReadUINT32(), db, name);
    Header header;
    header.recordSize = stream.ReadUINT32();
    header.poolCount = stream.ReadUINT32();
    // The position must have advanced exactly kHeaderSize bytes over the three UINT32 reads.
    if (stream.GetPos() != kHeaderSize) {
        Refuse(db, Reason("the header of stream '%s' took %u bytes, not %u",
                          Printable(name).c_str(), stream.GetPos(), kHeaderSize));
    }
    return header;
}

// One read for each entry: its indices and the head of the next one. Nothing is reserved from
// a count: a portable stream may not know its length, so a damaged count runs into the end of
// the data instead.
std::string Qmx_CorrPoolStreams::ReadFreeLists(Qmx_CorrStream& stream,
                                               const Vesk::StringBase<char>& db,
                                               const Vesk::StringBase<char>& name) {
    Qmx_CorrStorageData data;
    // The storage is built here only to call CheckCount on the entry and index counts.
    const Qmx_CorrStorage storage(db, &stream, data);
    std::string bytes;
    // The first eight bytes are the version and the entry count.
    ReadOn(stream, bytes, 8);
    CheckVersion(Word(bytes, 0), db, name);
    const unsigned int entries = Word(bytes, 4);
    storage.CheckCount(entries, 8);
    // Entry 0's head is read here. Each loop pass then reads its indices plus the next entry's
    // head, so the last eight bytes of `bytes` are always the current head. Example: 2 entries of
    // 3 and 1 indices take reads of 8, 8, 20 and 4 bytes, 40 in all.
    if (entries > 0) ReadOn(stream, bytes, 8);
    unsigned int lastKey = 0;
    for (unsigned int entry = 0; entry < entries; ++entry) {
        const std::size_t head = bytes.size() - 8;
        const unsigned int key = Word(bytes, head);
        const unsigned int count = Word(bytes, head + 4);
        // Keys must rise strictly, so a repeated key is refused too.
        if (entry > 0 && lastKey >= key) {
            Refuse(db, Reason("entry %u of stream '%s' has key %u after key %u", entry,
                              Printable(name).c_str(), key, lastKey));
        }
        lastKey = key;
        storage.CheckCount(count, 4);
        // The count is multiplied in 64 bits so that count * 4 cannot overflow.
        ReadOn(stream, bytes, count * std::uint64_t{4} + (entry + 1 < entries ? 8 : 0));
    }
    // Trailing bytes are refused, so the returned bytes are exactly the stream's contents.
    if (stream.HasMoreBytes())
        Refuse(db, Reason("stream '%s' has bytes after its last entry", Printable(name).c_str()));
    return bytes;
}

std::vector<unsigned int> Qmx_CorrPoolStreams::ReusablePools(const std::string& bytes) {
    std::vector<unsigned int> pools;
    ForEachFreeList(bytes, [&](unsigned int key, std::size_t at, unsigned int count) {
        // Only a list under kReuseKey names reusable pools; lists under other keys are passed
        // over.
        if (key != kReuseKey) return;
        for (; count > 0; --count, at += 4) pools.push_back(Word(bytes, at));
    });
    // The pools are returned in rising order, whatever order the stream stored them in.
    std::sort(pools.begin(), pools.end());
    return pools;
}

// Read in runs of pools rather than a few bytes of each: tens of thousands of small reads cost
// more than the bytes, and every byte read is checked against its checksum anyway.
std::uint64_t Qmx_CorrPoolStreams::CountLive(const Vesk::ByteSource& stored, const Header& header,
                                             const std::set<unsigned int>& skipped,
                                             const Vesk::StringBase<char>& db,
                                             const Vesk::StringBase<char>& name) {
    const std::uint64_t recordSize = header.recordSize;
    const unsigned int pools = header.poolCount;
    // The stream must be exactly the header plus poolCount records, each at least kLiveBitBytes
    // long; e.g. 100 pools of 64 bytes need kHeaderSize + 6400 bytes. The product is taken in 64
    // bits.
    if (recordSize < kLiveBitBytes ||
        kHeaderSize + recordSize * pools != static_cast<std::uint64_t>(stored.size())) {
        Refuse(db, Reason("stream '%s' holds %lld bytes, not %u pools of %llu bytes after its "
                          "header",
                          Printable(name).c_str(), static_cast<long long>(stored.size()), pools,
                          static_cast<unsigned long long>(recordSize)));
    }
    // A run holds as many pools as fit in 256 KiB, but at least one: e.g. 4096-byte records give
    // runs of 64 pools.
    const unsigned int run =
        static_cast<unsigned int>(std::max<std::uint64_t>(1, (256 * 1024) / recordSize));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(run * recordSize));
    std::uint64_t live = 0;
    for (unsigned int start = 0; start < pools; start += run) {
        // The last run may hold fewer pools than `run`.
        const unsigned int count = std::min(run, pools - start);
        stored.readat(static_cast<std::int64_t>(kHeaderSize + start * recordSize),
                      reinterpret_cast<char*>(bytes.data()),
                      static_cast<std::size_t>(count * recordSize));
        for (unsigned int pool = start; pool < start + count; ++pool) {
            // Skipped pools are read with their run but add nothing to the count.
            if (skipped.count(pool) != 0) continue;
            const unsigned char* bits =
                &bytes[static_cast<std::size_t>((pool - start) * recordSize)];
            for (unsigned int i = 0; i < kLiveBitBytes; ++i)
                live += static_cast<unsigned int>(__builtin_popcount(bits[i]));
        }
    }
    return live;
}
