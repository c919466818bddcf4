// Qmx_CorrStream_Emitter: a Qmx_CorrStream that only writes, front to back, and hands what it
// is given on to a byte emitter in pieces of some size: a record written by a commit goes
// straight to the committed file, held nowhere whole. Flush hands on the last piece; what is
// not flushed is lost. Reading, or seeking anywhere but the end, throws CannotWriteDatabase
// with the error name. One thread at a time.
#ifndef QMX_CORRSTREAM_EMITTER_H
#define QMX_CORRSTREAM_EMITTER_H
#include <cstdint>
#include <string>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrStream.h"

class QMX_CORR_EXPORT Qmx_CorrStream_Emitter : public Qmx_CorrStream {
public:
    // `emit` must outlive the stream.
    Qmx_CorrStream_Emitter(const Qmx_CorrDb::ByteEmitter& emit,
                           const Vesk::StringBase<char>& errorName);
    ~Qmx_CorrStream_Emitter() override;
    Qmx_CorrStream_Emitter(const Qmx_CorrStream_Emitter&) = delete;
    Qmx_CorrStream_Emitter& operator=(const Qmx_CorrStream_Emitter&) = delete;

    unsigned int GetPos() const override;
    void SeekEnd() override {}
    void SeekPos(unsigned int pos) override;
    Vesk::StringBase<char> ReadString() override;
    void WriteString(const Vesk::StringBase<char>& text) override;
    void WriteUINT32(unsigned int value) override;
    void read(char* buffer, unsigned int count) override;
    void write(const char* buffer, unsigned int count) override;
    void Flush() override;
    // Bytes written so far, handed on or not.
    std::uint64_t GetLength() const { return m_handedOn + m_piece.size(); }

private:
    [[noreturn]] void Refuse() const;

    const Qmx_CorrDb::ByteEmitter& m_emit;
    Vesk::StringBase<char> m_errorName;
    std::string m_piece;           // written, not yet handed on
    std::uint64_t m_handedOn = 0;  // bytes handed on
};

#endif
