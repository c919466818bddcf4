/*
 * A write-only stream that collects bytes into m_piece and passes each piece of at least
 * kPieceSize to the ByteEmitter callback. GetPos counts the bytes already passed on plus the
 * pending piece. Reads, and seeks to anywhere but the current position, throw CannotWriteDatabase.
 * A partly filled piece reaches the callback only through Flush.
 */
#include "Qmx_CorrStream_Emitter.h"

#include "Qmx_CorrException.h"
#include "Vesk_Endian.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrStream_Emitter";
constexpr const char* kRevision = "1";
// Large enough that the emitter's own cost per piece does not count, small enough to stay in
// the cache.
constexpr std::size_t kPieceSize = 256 * 1024;

}  // namespace

Qmx_CorrStream_Emitter::Qmx_CorrStream_Emitter(const Qmx_CorrDb::ByteEmitter& emit,
                                               const Vesk::StringBase<char>& errorName)
    : m_emit(emit), m_errorName(errorName) {
    m_piece.reserve(kPieceSize);
}

Qmx_CorrStream_Emitter::~Qmx_CorrStream_Emitter() = default;

unsigned int Qmx_CorrStream_Emitter::GetPos() const {
    return static_cast<unsigned int>(m_handedOn + m_piece.size());
}

void Qmx_CorrStream_Emitter::SeekPos(unsigned int pos) {
    // Seeking to the current position is accepted as a no-op, since nothing needs to move.
    if (pos != GetPos()) Refuse();
}

Vesk::StringBase<char> Qmx_CorrStream_Emitter::ReadString() { Refuse(); }

void Qmx_CorrStream_Emitter::WriteString(const Vesk::StringBase<char>& text) {
    // Writes the same layout as the buffer stream: a 4-byte little-endian length, then the text.
    WriteUINT32(static_cast<unsigned int>(text.size()));
    write(text.data(), static_cast<unsigned int>(text.size()));
}

void Qmx_CorrStream_Emitter::WriteUINT32(unsigned int value) {
    char bytes[4];
    Vesk_Endian::EncodeUINT32LE(value, bytes);
    write(bytes, 4);
}

void Qmx_CorrStream_Emitter::read(char*, unsigned int) { Refuse(); }

void Qmx_CorrStream_Emitter::write(const char* buffer, unsigned int count) {
    m_piece.append(buffer, count);
    // One large write can make a piece bigger than kPieceSize, and it is then passed on whole.
    if (m_piece.size() >= kPieceSize) Flush();
}

void Qmx_CorrStream_Emitter::Flush() {
    if (m_piece.empty()) return;
    m_emit(m_piece.data(), m_piece.size());
    // The count moves forward and the piece is cleared only after the callback returns, so if the
    // callback throws, the piece is still pending.
    m_handedOn += m_piece.size();
    m_piece.clear();
}

void Qmx_CorrStream_Emitter::Refuse() const {
    QMX_CORR_THROW(CannotWriteDatabase, m_errorName.c_str());
}
