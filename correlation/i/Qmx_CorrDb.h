// Qmx_CorrDb: a correlation database as a set of named byte streams, which it opens, closes,
// sizes and deletes by name and commits as a whole. The database owns every stream it hands
// out until CloseStream or its own destruction. Implementations: Qmx_CorrDb_Internal (one
// file) and Qmx_CorrDb_Gorsk (a storage of the project-repository component). One thread at a
// time.
#ifndef QMX_CORRDB_H
#define QMX_CORRDB_H
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

class Qmx_CorrStream;
namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrDb {
public:
    // Bits of the `mode` of OpenStream.
    static constexpr int kRead = 1;
    static constexpr int kWrite = 2;
    static constexpr int kTruncate = 4;  // discard the stream's old contents
    static constexpr int kPortable = 8;  // a stream of the portability layer (compressed form)

    virtual ~Qmx_CorrDb();

    virtual Vesk::StringBase<char> GetName() const = 0;
    virtual bool StreamExists(const Vesk::StringBase<char>& name) const = 0;
    virtual void DeleteStream(const Vesk::StringBase<char>& name) = 0;
    // Null when the stream cannot be opened (for reading: when it does not exist). The
    // database keeps ownership.
    virtual Qmx_CorrStream* OpenStream(const Vesk::StringBase<char>& name, int mode) = 0;
    // Destroys a stream this database handed out; any other pointer is left alone.
    virtual void CloseStream(Qmx_CorrStream* stream) = 0;
    // False while the last writing of the stream is known not to have reached its end (its
    // closing failed); true otherwise. A writer that keeps no other copy of what it wrote asks
    // before it lets go of it. This implementation knows of no failure: always true.
    virtual bool IsStreamComplete(const Vesk::StringBase<char>& name) const;
    // Sets the stream's length, creating it when it is missing.
    virtual void SetStreamSize(const Vesk::StringBase<char>& name, int size) = 0;
    // The stream's bytes as stored (a portable stream's in the compressed form), for readers
    // that reach into a stream by position without opening it; they stay readable, as they
    // were, while the returned source lives. Null when the stream does not exist or the
    // database cannot give its bytes so (this implementation: always null).
    virtual std::shared_ptr<const Vesk::ByteSource> GetStoredBytes(
        const Vesk::StringBase<char>& name) const;
    // Gives a stream's bytes, in order, to `emit`, in as many pieces as it likes.
    using ByteEmitter = std::function<void(const char* bytes, std::size_t count)>;
    using CommitWriter = std::function<void(const ByteEmitter& emit)>;
    // Makes `name` a stream of exactly `size` bytes that `write` gives when the database next
    // commits, so that a large stream built from memory goes once, straight to where the
    // commit puts it. Until then, and after a failed commit, the stream reads as it did;
    // after a commit, a stream open on `name` still reads what it read before and must be
    // opened again to read what was committed. `write` may throw; the commit then fails.
    // False, with nothing done, when this database cannot write so: the caller then writes
    // the stream itself (this implementation: always false).
    virtual bool WriteAtCommit(const Vesk::StringBase<char>& name, std::uint32_t size,
                               CommitWriter write);
    virtual void Commit() = 0;
    virtual bool DbgValidateState() const = 0;
    virtual void DbgDump(std::ostream& out, unsigned int indent) const = 0;
    virtual void DbgDump() const = 0;

protected:
    Qmx_CorrDb() = default;
};

#endif
