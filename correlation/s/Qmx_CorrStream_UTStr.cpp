/*
 * Adapts a Vesk::Stream, opened from a path through Vesk::File or given by the caller, to the
 * database stream calls. Each operation runs inside QMX_UTSTR_CALL, which turns a
 * Vesk::IOException into InvalidDatabaseFormat for reading calls, with the reason chosen by
 * ThrowUnreadable, or into CannotWriteDatabase for writing calls. The destructor closes the stream
 * through Vesk::File::close whichever constructor supplied it. Close sets the pointer to null, so
 * no other call may follow it.
 */
#include "Qmx_CorrStream_UTStr.h"

#include "Qmx_CorrException.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrStream_UTStr";
constexpr const char* kRevision = "1";

}  // namespace

// Every operation on the layer's stream goes through here: its failures become the errors of
// a database stream (damage when reading, a refused write otherwise).
#define QMX_UTSTR_CALL(reading, expression)                       \
    try {                                                         \
        expression;                                               \
    } catch (const Vesk::IOException& failure) {                  \
        if (reading) ThrowUnreadable(failure);                    \
        QMX_CORR_THROW(CannotWriteDatabase, m_errorName.c_str()); \
    }

Qmx_CorrStream_UTStr::Qmx_CorrStream_UTStr(const Vesk::StringBase<char>& path, int access,
                                           bool create, const Vesk::StringBase<char>& errorName)
    : m_stream(Vesk::File::open(path, access, create)),
      m_errorName(errorName.empty() ? path : errorName) {
    // A failed open throws with the path, even when another error name was given.
    if (!m_stream) QMX_CORR_THROW(CannotReadDatabase, path.c_str(), "the file cannot be opened");
}

Qmx_CorrStream_UTStr::Qmx_CorrStream_UTStr(Vesk::Stream* stream,
                                           const Vesk::StringBase<char>& errorName)
    : m_stream(stream), m_errorName(errorName) {
    // Unlike the path constructor, this one keeps errorName as given, even when it is empty.
    if (!m_stream) QMX_CORR_THROW(CannotReadDatabase, errorName.c_str(), "no stream was given");
}

Qmx_CorrStream_UTStr::~Qmx_CorrStream_UTStr() { Close(); }

void Qmx_CorrStream_UTStr::ThrowUnreadable(const Vesk::IOException& failure) const {
    const char* what = " cannot be read";
    // End of data, damaged data and an unsupported move each get their own reason; a system error
    // and any other kind keep " cannot be read".
    switch (failure.getKind()) {
        case Vesk::IOException::kEndOfData:
            what = " ends early";
            break;
        case Vesk::IOException::kDamagedData:
            what = " holds data that does not decode";
            break;
        case Vesk::IOException::kUnsupported:
            what = " cannot move back while it is read";
            break;
        case Vesk::IOException::kSystemError:
            break;
    }
    QMX_CORR_THROW(InvalidDatabaseFormat, m_errorName.c_str(), (Describe() + what).c_str());
}

bool Qmx_CorrStream_UTStr::Close() {
    // The destructor calls this too and discards the result, so only an explicit Close lets a
    // caller see a failed close.
    const bool ok = Vesk::File::close(m_stream);
    m_stream = nullptr;
    return ok;
}

unsigned int Qmx_CorrStream_UTStr::GetPos() const {
    // The offset is cut to unsigned int, like the positions of the other streams.
    return static_cast<unsigned int>(m_stream->getfoffset());
}

// Seeks count as reading calls, so a failure is reported as damage; a stream that cannot move back
// gives "cannot move back while it is read".
void Qmx_CorrStream_UTStr::SeekEnd() { QMX_UTSTR_CALL(true, m_stream->seekend()); }

void Qmx_CorrStream_UTStr::SeekPos(unsigned int pos) {
    QMX_UTSTR_CALL(true, m_stream->setfoffset(pos));
}

Vesk::StringBase<char> Qmx_CorrStream_UTStr::ReadString() {
    Vesk::StringBase<char> text;
    QMX_UTSTR_CALL(true, m_stream->readstring(text));
    return text;
}

void Qmx_CorrStream_UTStr::WriteString(const Vesk::StringBase<char>& text) {
    QMX_UTSTR_CALL(false, m_stream->writestring(text));
}

unsigned char Qmx_CorrStream_UTStr::ReadUINT8() {
    unsigned char byte = 0;
    QMX_UTSTR_CALL(true, m_stream->read(byte));
    return byte;
}

void Qmx_CorrStream_UTStr::WriteUINT8(unsigned char value) {
    QMX_UTSTR_CALL(false, m_stream->write(value));
}

unsigned int Qmx_CorrStream_UTStr::ReadUINT32() {
    unsigned int value = 0;
    // The assignment sits inside the macro, so value changes only when readuint32 returns
    // normally.
    QMX_UTSTR_CALL(true, value = m_stream->readuint32());
    return value;
}

void Qmx_CorrStream_UTStr::WriteUINT32(unsigned int value) {
    QMX_UTSTR_CALL(false, m_stream->writeuint32(value));
}

void Qmx_CorrStream_UTStr::read(char* buffer, unsigned int count) {
    QMX_UTSTR_CALL(true, m_stream->read(buffer, count));
}

void Qmx_CorrStream_UTStr::write(const char* buffer, unsigned int count) {
    QMX_UTSTR_CALL(false, m_stream->write(buffer, count));
}

void Qmx_CorrStream_UTStr::Flush() { QMX_UTSTR_CALL(false, m_stream->flush()); }

// This call is not wrapped in QMX_UTSTR_CALL; the count is returned as the stream gives it.
std::int64_t Qmx_CorrStream_UTStr::BytesLeft() const { return m_stream->remaining(); }
