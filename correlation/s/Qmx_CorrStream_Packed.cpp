/*
 * Reads a database from a shared, read-only ByteSource at m_pos. Short records go through a window
 * of kWindow bytes, and long ones go straight into the caller's buffer. The stream never writes to
 * the source: the first write calls the CopyOut callback, which must install a writable copy
 * through MoveTo. From then on every call, reads included, goes to that copy, which starts at the
 * same position. Reading past the end, or a source that fails part way, becomes a format exception
 * carrying the error name.
 */
#include "Qmx_CorrStream_Packed.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Qmx_CorrException.h"
#include "Vesk_ByteSource.h"
#include "Vesk_IOException.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrStream_Packed";
constexpr const char* kRevision = "1";
// Records of a few bytes share a window; a pool (some KiB) is read in one piece, straight
// into its records, without the bytes around it.
constexpr std::size_t kWindow = 16 * 1024;
// Reads of at least this many bytes that the window does not already hold skip the window.
constexpr std::size_t kDirectRead = 1024;

}  // namespace

Qmx_CorrStream_Packed::Qmx_CorrStream_Packed(std::shared_ptr<const Vesk::ByteSource> bytes,
                                             const Vesk::StringBase<char>& errorName,
                                             CopyOut copyOut)
    : m_bytes(std::move(bytes)), m_errorName(errorName), m_copyOut(std::move(copyOut)) {}

Qmx_CorrStream_Packed::~Qmx_CorrStream_Packed() = default;

void Qmx_CorrStream_Packed::MoveTo(std::unique_ptr<Qmx_CorrStream> copy) {
    // The copy is moved to m_pos before it is installed, so it goes on where this stream stopped;
    // the window is freed because reads no longer use it.
    copy->SeekPos(static_cast<unsigned int>(m_pos));
    m_copy = std::move(copy);
    m_window.clear();
    m_window.shrink_to_fit();
}

Qmx_CorrStream& Qmx_CorrStream_Packed::Copy() {
    // The callback is expected to call MoveTo; if there is still no copy after it, the write is
    // refused.
    if (!m_copy && m_copyOut) m_copyOut();
    if (!m_copy) QMX_CORR_THROW(CannotWriteDatabase, m_errorName.c_str());
    return *m_copy;
}

unsigned int Qmx_CorrStream_Packed::GetPos() const {
    return m_copy ? m_copy->GetPos() : static_cast<unsigned int>(m_pos);
}

void Qmx_CorrStream_Packed::SeekEnd() {
    if (m_copy) return m_copy->SeekEnd();
    // Seeks are not range-checked here; read checks m_pos against the size before it touches the
    // source.
    m_pos = m_bytes->size();
}

void Qmx_CorrStream_Packed::SeekPos(unsigned int pos) {
    if (m_copy) return m_copy->SeekPos(pos);
    m_pos = pos;
}

Vesk::StringBase<char> Qmx_CorrStream_Packed::ReadString() {
    if (m_copy) return m_copy->ReadString();
    const unsigned int length = ReadUINT32();
    // Compared in 64 bits; BytesLeft is 0 once m_pos is at or past the end.
    if (static_cast<std::int64_t>(length) > BytesLeft())
        ThrowEndOfData(m_errorName, m_bytes->size(), m_pos + length);
    std::string text(length, '\0');
    read(&text[0], length);
    return text;
}

void Qmx_CorrStream_Packed::WriteString(const Vesk::StringBase<char>& text) {
    Copy().WriteString(text);
}

void Qmx_CorrStream_Packed::read(char* buffer, unsigned int count) {
    if (m_copy) return m_copy->read(buffer, count);
    if (count == 0) return;
    // With a 100-byte source, m_pos 98 and count 4, the 4 bytes exceed the 2 left, and the error
    // names an end of 102.
    if (m_pos < 0 || static_cast<std::int64_t>(count) > m_bytes->size() - m_pos)
        ThrowEndOfData(m_errorName, m_bytes->size(), m_pos + count);
    try {
        const bool inWindow = m_pos >= m_windowStart &&
                              m_pos + count <= m_windowStart + static_cast<std::int64_t>(m_windowFill);
        // A read of 2048 bytes outside the window goes to the source directly and leaves the
        // window as it was for the small records around it.
        if (count >= kDirectRead && !inWindow) {
            m_bytes->readat(m_pos, buffer, count);
            m_pos += count;
            return;
        }
        while (count > 0) {
            // A refill always starts the window at m_pos.
            if (m_pos < m_windowStart ||
                m_pos >= m_windowStart + static_cast<std::int64_t>(m_windowFill))
                Fill();
            const std::size_t at = static_cast<std::size_t>(m_pos - m_windowStart);
            // A read that crosses the end of the window takes what the window still holds, and the
            // next loop refills from there.
            const std::size_t piece = std::min<std::size_t>(count, m_windowFill - at);
            std::memcpy(buffer, m_window.data() + at, piece);
            buffer += piece;
            count -= static_cast<unsigned int>(piece);
            m_pos += static_cast<std::int64_t>(piece);
        }
    } catch (const Vesk::IOException&) {
        // The file no longer holds what its directory promised when it was opened.
        m_windowFill = 0;
        // The window was emptied just above, so the next read refills it instead of trusting its
        // old bytes.
        QMX_CORR_THROW(InvalidDatabaseFormat, m_errorName.c_str(),
                       Qmx_CorrException::Reason("the file no longer holds %s at byte %lld",
                                                 Describe().c_str(), static_cast<long long>(m_pos))
                           .c_str());
    }
}

void Qmx_CorrStream_Packed::Fill() {
    m_window.resize(kWindow);
    // The fill is zeroed before readat, so if readat throws, the window claims no bytes at its new
    // start.
    m_windowFill = 0;
    m_windowStart = m_pos;
    const std::size_t fill = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kWindow), m_bytes->size() - m_pos));
    m_bytes->readat(m_pos, m_window.data(), fill);
    m_windowFill = fill;
}

void Qmx_CorrStream_Packed::write(const char* buffer, unsigned int count) {
    Copy().write(buffer, count);
}

void Qmx_CorrStream_Packed::Flush() {
    // Before a copy exists, nothing is buffered for writing, so there is nothing to flush.
    if (m_copy) m_copy->Flush();
}

std::int64_t Qmx_CorrStream_Packed::BytesLeft() const {
    if (m_copy) return m_copy->BytesLeft();
    return m_pos >= m_bytes->size() ? 0 : m_bytes->size() - m_pos;
}
