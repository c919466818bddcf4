// Qmx_CorrStream_Packed: a stream of a database file read in place, from where its bytes lie
// in the file, so that a question asked of a large database reads only the records it
// touches and copies nothing. Writing is the database's to arrange: the first write asks it
// to copy the stream out (the copy-out function), and the database then hands the stream
// the copy (MoveTo); the stream carries on there at the same position. Without a copy-out
// function, a write throws CannotWriteDatabase. A read that cannot be satisfied, or bytes
// the file no longer holds, throw InvalidDatabaseFormat with the database name. One thread
// at a time.
#ifndef QMX_CORRSTREAM_PACKED_H
#define QMX_CORRSTREAM_PACKED_H
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Qmx_CorrStream.h"

namespace Vesk {
class ByteSource;
}

class QMX_CORR_EXPORT Qmx_CorrStream_Packed : public Qmx_CorrStream {
public:
    using CopyOut = std::function<void()>;

    Qmx_CorrStream_Packed(std::shared_ptr<const Vesk::ByteSource> bytes,
                          const Vesk::StringBase<char>& errorName, CopyOut copyOut);
    ~Qmx_CorrStream_Packed() override;
    Qmx_CorrStream_Packed(const Qmx_CorrStream_Packed&) = delete;
    Qmx_CorrStream_Packed& operator=(const Qmx_CorrStream_Packed&) = delete;

    // From now on reads and writes go to `copy` (owned), at this stream's position.
    void MoveTo(std::unique_ptr<Qmx_CorrStream> copy);
    bool IsInPlace() const { return !m_copy; }

    unsigned int GetPos() const override;
    void SeekEnd() override;
    void SeekPos(unsigned int pos) override;
    Vesk::StringBase<char> ReadString() override;
    void WriteString(const Vesk::StringBase<char>& text) override;
    void read(char* buffer, unsigned int count) override;
    void write(const char* buffer, unsigned int count) override;
    void Flush() override;
    std::int64_t BytesLeft() const override;

private:
    // The copy, made on the first write.
    Qmx_CorrStream& Copy();
    void Fill();

    std::shared_ptr<const Vesk::ByteSource> m_bytes;
    Vesk::StringBase<char> m_errorName;
    CopyOut m_copyOut;
    std::unique_ptr<Qmx_CorrStream> m_copy;
    std::int64_t m_pos = 0;
    // Records are read a few bytes at a time: a window of the bytes saves a system call each.
    std::vector<char> m_window;
    std::int64_t m_windowStart = 0;
    std::size_t m_windowFill = 0;
};

#endif
