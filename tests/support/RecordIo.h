// RecordIo: one storage over a string in memory, for the tests of the classes that write and
// read records: write a record into an empty stream and take its bytes, or put bytes in and
// read them from the start. ReadStream: the bytes of a stream of a database.
#ifndef QMX_TESTS_RECORDIO_H
#define QMX_TESTS_RECORDIO_H
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Qmx_CorrStream_Internal.h"

namespace qmxtest {

struct RecordIo {
    // A stream named apart from its storage lets a refusal by a reader's own check (which
    // names the storage) be told from a read that ran past the end (which names the stream).
    explicit RecordIo(const char* storageName, const char* streamName = nullptr)
        : stream(&bytes, streamName ? streamName : storageName),
          storage(storageName, &stream, data) {}

    void Clear() {
        bytes.str("");
        bytes.clear();
    }
    // `content` to be read from its first byte.
    void Load(const std::string& content) {
        bytes.str(content);
        bytes.clear();
        stream.SeekPos(0);
    }
    // The bytes `write` puts into an empty stream.
    template <class Write>
    std::string Written(Write write) {
        Clear();
        write(storage);
        return bytes.str();
    }

    std::stringstream bytes;
    Qmx_CorrStream_Internal stream;
    Qmx_CorrStorageData data;
    Qmx_CorrStorage storage;
};

// The bytes of stream `name` of `db` opened with `mode`, to its end; a stream that cannot tell
// its length (a compressed one) is read until it refuses. Empty, and a failure, when the
// stream does not open.
inline std::string ReadStream(Qmx_CorrDb& db, const std::string& name, int mode) {
    Qmx_CorrStream* stream = db.OpenStream(name, mode);
    EXPECT_NE(stream, nullptr) << name;
    if (!stream) return std::string();
    std::string bytes;
    char byte;
    while (stream->BytesLeft() != 0) {
        try {
            stream->read(&byte, 1);
        } catch (const Qmx_CorrException::InvalidDatabaseFormat&) {
            break;
        }
        bytes += byte;
    }
    db.CloseStream(stream);
    return bytes;
}

// A record stream with the tables of a commit, which numbers containers and implicit
// relationships from 1 in the order given (0 is null).
struct TableRecordIo : RecordIo {
    TableRecordIo(const char* storageName, std::vector<Qmx_CorrManagedContainer*> containers,
                  std::vector<Qmx_CorrManagedImplicitRelationship*> rels)
        : RecordIo(storageName) {
        containers.insert(containers.begin(), nullptr);
        rels.insert(rels.begin(), nullptr);
        data.containers = containers;
        data.implicitRelationships = rels;
        data.IndexTables();
    }
    // The ordinal of `object` in `table`.
    template <class T>
    static unsigned int Of(const std::vector<T*>& table, const T* object) {
        return static_cast<unsigned int>(std::find(table.begin(), table.end(), object) -
                                         table.begin());
    }
    unsigned int Of(const Qmx_CorrManagedContainer* container) const {
        return Of(data.containers, container);
    }
};

}  // namespace qmxtest

#endif
