/*
 * Serialises primitive values and object references to a Qmx_CorrStream for archived objects, and
 * names the database in each format error it throws. Containers and implicit relationships are
 * written as ordinals into the tables of the shared Qmx_CorrStorageData, where ordinal 0 is null.
 * Items and explicit relationships go through swizzlers as 32-bit little-endian handles. Reads
 * check each ordinal against its table, and CheckCount lets callers refuse counts that the
 * remaining bytes cannot hold before they allocate.
 */
#include "Qmx_CorrStorage.h"

#include "Qmx_CorrContainerTable.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrStream.h"
#include "Vesk_Endian.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrStorage";
constexpr const char* kRevision = "1";

using Qmx_CorrException::Reason;

// An object missing from the table has no ordinal: a record naming it would be lost or, with
// any stand-in, refer to another object.
unsigned int OrdinalOf(const Qmx_CorrStorageData& data, void* p, bool container,
                       const char* what) {
    unsigned int ordinal;
    // IndexOf lets a null pointer through with ordinal 0. Any other pointer must have been indexed
    // by IndexTables, or the write throws before a byte goes out.
    if (!data.IndexOf(p, container, ordinal)) QMX_CORR_THROW(InvalidRequest, what);
    return ordinal;
}

// Without a swizzler only the null reference can be written: a real object would become
// the null handle and its link would be lost.
template <class T>
unsigned int HandleOf(Qmx_CorrPtrSwizzlerT<T, unsigned int>* swizzler, void* p, const char* what) {
    T* const object = static_cast<T*>(p);
    if (swizzler) return swizzler->GetHandle(object);
    // A null pointer without a swizzler writes handle 0.
    if (object) QMX_CORR_THROW(InvalidRequest, what);
    return 0;
}

}  // namespace

Qmx_CorrStorage::Qmx_CorrStorage(const Vesk::StringBase<char>& name, Qmx_CorrStream* stream,
                                 Qmx_CorrStorageData& data)
    : m_name(name), m_stream(stream), m_data(data) {}

Vesk::StringBase<char> Qmx_CorrStorage::ReadString() { return m_stream->ReadString(); }
void Qmx_CorrStorage::WriteString(const Vesk::StringBase<char>& text) {
    m_stream->WriteString(text);
}
bool Qmx_CorrStorage::ReadBool() { return m_stream->ReadBool(); }
void Qmx_CorrStorage::WriteBool(bool value) { m_stream->WriteBool(value); }
unsigned char Qmx_CorrStorage::ReadUINT8() { return m_stream->ReadUINT8(); }
void Qmx_CorrStorage::WriteUINT8(unsigned char value) { m_stream->WriteUINT8(value); }
unsigned int Qmx_CorrStorage::ReadUINT32() { return m_stream->ReadUINT32(); }
void Qmx_CorrStorage::WriteUINT32(unsigned int value) { m_stream->WriteUINT32(value); }

unsigned int Qmx_CorrStorage::ReadOrdinal(std::size_t tableSize) {
    const unsigned int ordinal = m_stream->ReadUINT32();
    // Ordinal 0 is the null slot, so a table of size 5 accepts 0 to 4 and throws on 5. The
    // reported byte is the ordinal's own start, four bytes before the position after reading it.
    if (ordinal >= tableSize) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                       Reason("ordinal %u at byte %u of %s is beyond its table of %zu", ordinal,
                              m_stream->GetPos() - 4, Describe().c_str(), tableSize)
                           .c_str());
    }
    return ordinal;
}

Qmx_CorrManagedContainer* Qmx_CorrStorage::ReadManagedContainerPtr() {
    const unsigned int ordinal = ReadContainerOrdinal();
    // An empty table slot falls back to the attached container table, if there is one; ordinal 0
    // never consults it.
    if (ordinal != 0 && !m_data.containers[ordinal] && m_data.containerTable)
        return m_data.containerTable->Get(ordinal);
    return m_data.containers[ordinal];
}

unsigned int Qmx_CorrStorage::ReadContainerOrdinal() {
    return ReadOrdinal(m_data.containers.size());
}

Qmx_CorrContainer* Qmx_CorrStorage::ReadContainerPtr() { return ReadManagedContainerPtr(); }

Qmx_CorrManagedImplicitRelationship* Qmx_CorrStorage::ReadManagedImpRelPtr() {
    // The ordinal is checked against this table before it is used as an index.
    return m_data.implicitRelationships[ReadOrdinal(m_data.implicitRelationships.size())];
}

void Qmx_CorrStorage::WriteContainerPtr(void* p) {
    // The container flag selects the container ordinals; WriteImpRelPtr passes false to use the
    // relationship ordinals.
    m_stream->WriteUINT32(
        OrdinalOf(m_data, p, true, "WriteContainerPtr: the container is not in the table"));
}

void Qmx_CorrStorage::WriteImpRelPtr(void* p) {
    m_stream->WriteUINT32(
        OrdinalOf(m_data, p, false, "WriteImpRelPtr: the relationship is not in the table"));
}

Qmx_CorrManagedItem* Qmx_CorrStorage::ReadManagedItemPtr() {
    const unsigned int handle = ReadHandle();
    // Without a swizzler only handle 0, the null reference, can be read back, which mirrors
    // HandleOf on the writing side.
    if (!m_data.itemSwizzler) {
        if (handle != 0) RefuseHandle("item", handle);
        return nullptr;
    }
    return m_data.itemSwizzler->GetPtr(handle);
}

void Qmx_CorrStorage::WriteItemPtr(void* p) {
    WriteHandle(HandleOf(m_data.itemSwizzler, p, "WriteItemPtr: no item swizzler"));
}

Qmx_CorrManagedExplicitRelationship* Qmx_CorrStorage::ReadManagedExpRelPtr() {
    const unsigned int handle = ReadHandle();
    if (!m_data.expRelSwizzler) {
        if (handle != 0) RefuseHandle("explicit relationship", handle);
        return nullptr;
    }
    return m_data.expRelSwizzler->GetPtr(handle);
}

void Qmx_CorrStorage::WriteExpRelPtr(void* p) {
    WriteHandle(
        HandleOf(m_data.expRelSwizzler, p, "WriteExpRelPtr: no explicit-relationship swizzler"));
}

unsigned int Qmx_CorrStorage::ReadHandle() {
    // Handles use the same four little-endian bytes as WriteUINT32, but go through the stream's
    // raw read and write.
    char bytes[4];
    m_stream->read(bytes, 4);
    return Vesk_Endian::DecodeUINT32LE(bytes);
}

void Qmx_CorrStorage::WriteHandle(unsigned int handle) {
    char bytes[4];
    Vesk_Endian::EncodeUINT32LE(handle, bytes);
    m_stream->write(bytes, 4);
}

std::int64_t Qmx_CorrStorage::BytesLeft() const { return m_stream->BytesLeft(); }

void Qmx_CorrStorage::CheckCount(std::uint64_t count, std::uint64_t bytesEach) const {
    const std::int64_t left = BytesLeft();
    // A negative count means the stream cannot tell its length, so the check is skipped.
    if (left < 0) return;
    // Divide rather than multiply: an absurd count must not overflow into a small product.
    if (bytesEach != 0 && count > static_cast<std::uint64_t>(left) / bytesEach) {
        QMX_CORR_THROW(InvalidDatabaseFormat, m_name.c_str(),
                       Reason("%s has %lld bytes left at byte %u, too few for %llu records "
                              "of %llu bytes",
                              Describe().c_str(), static_cast<long long>(left), m_stream->GetPos(),
                              static_cast<unsigned long long>(count),
                              static_cast<unsigned long long>(bytesEach))
                           .c_str());
    }
}

std::string Qmx_CorrStorage::Describe() const { return m_stream->Describe(); }

// Only builds the message text; the caller decides whether to throw with it.
std::string Qmx_CorrStorage::VersionReason(const char* records, unsigned int found,
                                           unsigned int reads) {
    return Reason("stream 'info' gives %s records version %u, this library reads %u", records,
                  found, reads);
}

// Used by the read paths when a handle other than 0 arrives with no swizzler to resolve it.
void Qmx_CorrStorage::RefuseHandle(const char* kind, unsigned int handle) const {
    QMX_CORR_THROW(
        InvalidDatabaseFormat, m_name.c_str(),
        Reason("%s names %s handle %u where none can be", Describe().c_str(), kind, handle)
            .c_str());
}

void Qmx_CorrStorage::Refuse(const std::string& reason) const {
    QMX_CORR_THROW(InvalidDatabaseFormat, GetName().c_str(), reason.c_str());
}

void Qmx_CorrStorage::RefuseOverflow(unsigned int count, std::size_t listed) const {
    Refuse(Qmx_CorrException::Reason("%s counts %u handles, its overflow list holds %zu",
                                     Describe().c_str(), count, listed));
}

void Qmx_CorrStorage::RefuseLowHandle(unsigned int handle, unsigned int first) const {
    Refuse(Qmx_CorrException::Reason("%s holds handle %u, below the first handle %u",
                                     Describe().c_str(), handle, first));
}
