/*
 * Gives every Qmx_CorrStream the same byte encoding on top of its read, write and seek methods.
 * Bools and 8-bit values take one byte, and 32-bit values take four little-endian bytes.
 */
#include "Qmx_CorrStream.h"

#include "Qmx_CorrException.h"
#include "Vesk_Endian.h"

namespace {
constexpr const char* kSourceFile = "s/Qmx_CorrStream";
constexpr const char* kRevision = "1";
}  // namespace

Qmx_CorrStream::~Qmx_CorrStream() = default;

// Any nonzero byte reads as true, though WriteBool only writes 0 or 1.
bool Qmx_CorrStream::ReadBool() { return ReadUINT8() != 0; }

void Qmx_CorrStream::WriteBool(bool value) { WriteUINT8(value ? 1 : 0); }

unsigned char Qmx_CorrStream::ReadUINT8() {
    char byte;
    read(&byte, 1);
    return static_cast<unsigned char>(byte);
}

void Qmx_CorrStream::WriteUINT8(unsigned char value) {
    const char byte = static_cast<char>(value);
    write(&byte, 1);
}

unsigned int Qmx_CorrStream::ReadUINT32() {
    char bytes[4];
    read(bytes, 4);
    return Vesk_Endian::DecodeUINT32LE(bytes);
}

void Qmx_CorrStream::WriteUINT32(unsigned int value) {
    char bytes[4];
    Vesk_Endian::EncodeUINT32LE(value, bytes);
    write(bytes, 4);
}

// The base reports -1, meaning the length is unknown; callers such as CheckCount then skip their
// checks.
std::int64_t Qmx_CorrStream::BytesLeft() const { return -1; }

bool Qmx_CorrStream::HasMoreBytes() {
    const std::int64_t left = BytesLeft();
    if (left >= 0) return left > 0;
    const unsigned int pos = GetPos();
    // With no known length, seeking to the end and comparing positions tells whether bytes remain;
    // the position is left at the end.
    SeekEnd();
    return GetPos() != pos;
}

std::string Qmx_CorrStream::Describe() const {
    if (m_streamName.empty()) return "the data";
    return "stream '" + Qmx_CorrException::Printable(m_streamName) + "'";
}

void Qmx_CorrStream::ThrowEndOfData(const Vesk::StringBase<char>& database, std::uint64_t end,
                                    std::uint64_t needed) const {
    QMX_CORR_THROW(InvalidDatabaseFormat, database.c_str(),
                   Qmx_CorrException::Reason("%s ends at byte %llu of %llu", Describe().c_str(),
                                             static_cast<unsigned long long>(end),
                                             static_cast<unsigned long long>(needed))
                       .c_str());
}
