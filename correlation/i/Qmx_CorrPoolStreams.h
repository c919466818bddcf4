// Qmx_CorrPoolStreams: the one reader of the streams of a pool manager (items, explicit
// relationships) where they are read without the manager's objects: the pool stream's header,
// the free-pool stream's lists, and the live bits of the pool records. The pool manager reads
// its header and free pools through it; tools that describe a database without loading it
// count live objects through it. Stateless; the layouts are in Qmx_CorrObjMgrT.h and
// Qmx_ObjectPoolT.h.
#ifndef QMX_CORRPOOLSTREAMS_H
#define QMX_CORRPOOLSTREAMS_H
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "QmxCorrExport.h"
#include "Vesk_Endian.h"
#include "Vesk_StringBase.h"

class Qmx_CorrStream;
namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrPoolStreams {
public:
    static constexpr unsigned int kHeaderSize = 12;
    static constexpr unsigned int kPoolSize = 128;  // objects in a pool
    // A pool record opens with a live bit for each of its slots.
    static constexpr unsigned int kLiveBitBytes = kPoolSize / 8;
    // The free-pool list key of the pools that were emptied and may be reused by any container.
    static constexpr unsigned int kReuseKey = 0xFFFFFFFFu;

    struct Header {
        unsigned int recordSize;  // R, the size of a pool record
        unsigned int poolCount;   // P
    };

    // Reads the header at the start of pool stream `name` of database `db`. Throws
    // InvalidDatabaseFormat (with `db`) for a format version other than 0 or a header that does
    // not take kHeaderSize bytes, and what the stream throws when it ends first.
    static Header ReadHeader(Qmx_CorrStream& stream, const Vesk::StringBase<char>& db,
                             const Vesk::StringBase<char>& name);

    // Reads the whole free-pool stream `name` from its start and returns its bytes, checked:
    // version 0, entries in strictly ascending key order, counts that fit in the data, nothing
    // after the last entry. Throws InvalidDatabaseFormat (with `db`) for any other stream, and
    // what the stream throws when it ends first.
    static std::string ReadFreeLists(Qmx_CorrStream& stream, const Vesk::StringBase<char>& db,
                                     const Vesk::StringBase<char>& name);
    // Calls visit(key, at, count) for each entry of bytes ReadFreeLists returned, `at` being
    // where its `count` pool indices lie (read them with Word).
    template <class Visit>
    static void ForEachFreeList(const std::string& bytes, Visit visit) {
        std::size_t at = 8;
        for (unsigned int entry = Word(bytes, 4); entry > 0; --entry) {
            const unsigned int count = Word(bytes, at + 4);
            visit(Word(bytes, at), at + 8, count);
            at += 8 + 4 * std::size_t{count};
        }
    }
    // The pools of the kReuseKey entry of bytes ReadFreeLists returned, ascending.
    static std::vector<unsigned int> ReusablePools(const std::string& bytes);
    static unsigned int Word(const std::string& bytes, std::size_t at) {
        return Vesk_Endian::DecodeUINT32LE(bytes.data() + at);
    }

    // The live objects of the pool stream `stored` with header `header`, leaving out the pools
    // in `skipped` (emptied pools keep their old records). Reads the live bits only. Throws
    // InvalidDatabaseFormat (with `db`) when the stream is not exactly the header and P records,
    // and Vesk::IOException when it cannot be read.
    static std::uint64_t CountLive(const Vesk::ByteSource& stored, const Header& header,
                                   const std::set<unsigned int>& skipped,
                                   const Vesk::StringBase<char>& db,
                                   const Vesk::StringBase<char>& name);
};

#endif
