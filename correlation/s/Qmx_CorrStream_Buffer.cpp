/*
 * An in-memory stream that reads and writes at m_pos inside m_bytes, where m_size marks how many
 * bytes hold data and anything past it is spare room made by Grow. Writes move m_size forward when
 * they pass it. Reads are checked against m_size, and a shortfall is reported through
 * ThrowEndOfData with the name given at construction. Assign loads bytes to be read from the
 * start, and TakeBytes hands out what was written and leaves the buffer empty.
 */
#include "Qmx_CorrStream_Buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Qmx_CorrException.h"
#include "Vesk_Endian.h"

namespace {
const char* const kSourceFile = "s/Qmx_CorrStream_Buffer";
const char* const kRevision = "1";
}  // namespace

Qmx_CorrStream_Buffer::Qmx_CorrStream_Buffer(const Vesk::StringBase<char>& errorName)
    : m_errorName(errorName) {}

Qmx_CorrStream_Buffer::~Qmx_CorrStream_Buffer() = default;

void Qmx_CorrStream_Buffer::ThrowShortRead(std::uint64_t count) const {
    // Reports the end the read would have needed, m_pos plus count, against the m_size bytes there
    // are.
    ThrowEndOfData(m_errorName, m_size, m_pos + count);
}

std::string Qmx_CorrStream_Buffer::Describe() const {
    return m_describe ? m_describe() : Qmx_CorrStream::Describe();
}

void Qmx_CorrStream_Buffer::SeekPos(unsigned int pos) {
    // A position equal to m_size is allowed, since it is the end of the data, so m_pos never
    // passes m_size.
    if (pos > m_size) ThrowEndOfData(m_errorName, m_size, pos);
    m_pos = pos;
}

Vesk::StringBase<char> Qmx_CorrStream_Buffer::ReadString() {
    const unsigned int length = ReadUINT32();
    // The check compares against the bytes left rather than adding length to m_pos, so a huge
    // length cannot wrap around; with m_size 10 and m_pos 6, a length of 5 exceeds the 4 left and
    // throws.
    if (length > m_size - m_pos) ThrowShortRead(length);
    Vesk::StringBase<char> text(m_bytes.data() + m_pos, length);
    m_pos += length;
    return text;
}

void Qmx_CorrStream_Buffer::WriteString(const Vesk::StringBase<char>& text) {
    if (text.size() > 0xFFFFFFFFu) QMX_CORR_THROW(CannotWriteDatabase, m_errorName.c_str());
    WriteUINT32(static_cast<unsigned int>(text.size()));
    write(text.data(), static_cast<unsigned int>(text.size()));
}

unsigned int Qmx_CorrStream_Buffer::ReadUINT32() {
    if (m_size - m_pos < 4) ThrowShortRead(4);
    const unsigned int value = Vesk_Endian::DecodeUINT32LE(m_bytes.data() + m_pos);
    m_pos += 4;
    return value;
}

void Qmx_CorrStream_Buffer::WriteUINT32(unsigned int value) {
    // m_bytes.size() is the capacity here, not the data size; Grow is needed only when fewer than
    // 4 bytes of room follow m_pos.
    if (m_bytes.size() - m_pos < 4) Grow(m_pos + 4);
    Vesk_Endian::EncodeUINT32LE(value, &m_bytes[m_pos]);
    m_pos += 4;
    if (m_pos > m_size) m_size = m_pos;
}

void Qmx_CorrStream_Buffer::read(char* buffer, unsigned int count) {
    if (count > m_size - m_pos) ThrowShortRead(count);
    if (count != 0) std::memcpy(buffer, m_bytes.data() + m_pos, count);
    m_pos += count;
}

void Qmx_CorrStream_Buffer::write(const char* buffer, unsigned int count) {
    if (count == 0) return;
    if (m_bytes.size() - m_pos < count) Grow(m_pos + count);
    std::memcpy(&m_bytes[m_pos], buffer, count);
    m_pos += count;
    if (m_pos > m_size) m_size = m_pos;
}

void Qmx_CorrStream_Buffer::Grow(std::size_t end) {
    // Takes the largest of the end needed, double the current room and 64: from 0 bytes, an end of
    // 4 gives 64; from 64, an end of 70 gives 128; from 64, an end of 300 gives 300.
    m_bytes.resize(std::max({end, 2 * m_bytes.size(), std::size_t{64}}));
}

void Qmx_CorrStream_Buffer::Assign(std::string bytes) {
    m_bytes = std::move(bytes);
    m_size = m_bytes.size();
    m_pos = 0;
}

std::string Qmx_CorrStream_Buffer::TakeBytes() {
    // Cuts the spare room past the data before the bytes are handed out.
    m_bytes.resize(m_size);
    // The spare room is resident memory, and the bytes may be kept a long time.
    m_bytes.shrink_to_fit();
    std::string taken = std::move(m_bytes);
    // A moved-from string is left valid but unspecified, so it is cleared to give the buffer a
    // known empty state.
    m_bytes.clear();
    m_size = 0;
    m_pos = 0;
    return taken;
}
