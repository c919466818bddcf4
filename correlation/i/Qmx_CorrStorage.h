// Qmx_CorrStorage: the typed reader and writer of one record stream. Forwards the primitives
// to the stream and turns object pointers into numbers and back: containers and implicit
// relationships as ordinals of the shared tables (WriteUINT32), items and explicit
// relationships as pool handles (4 raw bytes, least significant first). A short-lived local
// object; does not own the stream or the shared data.
#ifndef QMX_CORRSTORAGE_H
#define QMX_CORRSTORAGE_H
#include <cstdint>
#include <string>

#include "QmxCorrExport.h"
#include "Qmx_CorrStorageData.h"
#include "Vesk_StringBase.h"

class Qmx_CorrContainer;
class Qmx_CorrStream;

class QMX_CORR_EXPORT Qmx_CorrStorage {
public:
    // `name` is the database's, carried by the exceptions of every reader.
    // REQUIRES: `stream` is not null and outlives the storage.
    Qmx_CorrStorage(const Vesk::StringBase<char>& name, Qmx_CorrStream* stream,
                    Qmx_CorrStorageData& data);

    const Vesk::StringBase<char>& GetName() const { return m_name; }
    Qmx_CorrStream* GetStream() const { return m_stream; }
    Qmx_CorrStorageData& GetData() const { return m_data; }

    Vesk::StringBase<char> ReadString();
    void WriteString(const Vesk::StringBase<char>& text);
    bool ReadBool();
    void WriteBool(bool value);
    unsigned char ReadUINT8();
    void WriteUINT8(unsigned char value);
    unsigned int ReadUINT32();
    void WriteUINT32(unsigned int value);

    // Ordinal readers: an ordinal beyond its table is InvalidDatabaseFormat. A container not
    // built yet is built by the data's container table (which may throw CannotReadDatabase).
    Qmx_CorrManagedContainer* ReadManagedContainerPtr();
    unsigned int ReadContainerOrdinal();
    Qmx_CorrContainer* ReadContainerPtr();
    Qmx_CorrManagedImplicitRelationship* ReadManagedImpRelPtr();
    // REQUIRES: the data indexed the table (IndexTables). Null writes 0; an object not in
    // the table throws InvalidRequest and writes nothing.
    void WriteContainerPtr(void* p);
    void WriteImpRelPtr(void* p);

    // Handle readers ask the pool manager's swizzler (for handle 0 too); without a swizzler
    // handle 0 reads as null and any other is InvalidDatabaseFormat. Writers ask the
    // swizzler; without one, null writes 0 and an object throws InvalidRequest.
    Qmx_CorrManagedItem* ReadManagedItemPtr();
    void WriteItemPtr(void* p);
    Qmx_CorrManagedExplicitRelationship* ReadManagedExpRelPtr();
    void WriteExpRelPtr(void* p);

    // A pool handle as 4 raw bytes, least significant first.
    unsigned int ReadHandle();
    void WriteHandle(unsigned int handle);

    // The stream's BytesLeft: -1 when it cannot tell.
    std::int64_t BytesLeft() const;
    // Throws InvalidDatabaseFormat with the database name unless `count` records of at least
    // `bytesEach` bytes can still follow (when the stream can tell).
    void CheckCount(std::uint64_t count, std::uint64_t bytesEach) const;
    // What a refusal's reason calls the stream read: "stream '<name>'", or "the data".
    std::string Describe() const;
    // The reason a record reader refuses a version of its records, which the "info" stream
    // gives, other than the one this library reads.
    static std::string VersionReason(const char* records, unsigned int found, unsigned int reads);
    // InvalidDatabaseFormat with the database name and `reason`.
    [[noreturn]] void Refuse(const std::string& reason) const;
    // The same for a record that counts `count` handles where its overflow list holds `listed`,
    // and for a pool handle below `first`, the first handle a pool gives.
    [[noreturn]] void RefuseOverflow(unsigned int count, std::size_t listed) const;
    [[noreturn]] void RefuseLowHandle(unsigned int handle, unsigned int first) const;

private:
    unsigned int ReadOrdinal(std::size_t tableSize);
    // InvalidDatabaseFormat: a pool handle of `kind` other than 0 where no manager is attached.
    [[noreturn]] void RefuseHandle(const char* kind, unsigned int handle) const;

    Vesk::StringBase<char> m_name;
    Qmx_CorrStream* m_stream;  // not owned
    Qmx_CorrStorageData& m_data;
};

#endif
