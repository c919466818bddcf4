// Qmx_CorrStream_Buffer: a Qmx_CorrStream over bytes in memory that it owns. The pool managers
// build a whole pool record in one and write it to the file at once, and read a record from
// the file at once and parse it here: a file stream costs a call through the standard library
// for every four bytes. A short read throws InvalidDatabaseFormat with the error name. One
// thread at a time.
#ifndef QMX_CORRSTREAM_BUFFER_H
#define QMX_CORRSTREAM_BUFFER_H
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "Qmx_CorrStream.h"

class QMX_CORR_EXPORT Qmx_CorrStream_Buffer : public Qmx_CorrStream {
public:
    // Empty, at position 0; `errorName` is what a failed read carries (a database's name).
    explicit Qmx_CorrStream_Buffer(const Vesk::StringBase<char>& errorName);
    ~Qmx_CorrStream_Buffer() override;
    Qmx_CorrStream_Buffer(const Qmx_CorrStream_Buffer&) = delete;
    Qmx_CorrStream_Buffer& operator=(const Qmx_CorrStream_Buffer&) = delete;

    unsigned int GetPos() const override { return static_cast<unsigned int>(m_pos); }
    void SeekEnd() override { m_pos = m_size; }
    // A position beyond the end throws InvalidDatabaseFormat and leaves the position.
    void SeekPos(unsigned int pos) override;
    Vesk::StringBase<char> ReadString() override;
    void WriteString(const Vesk::StringBase<char>& text) override;
    // Records are mostly 32-bit values: these two skip the general read and write.
    unsigned int ReadUINT32() override;
    void WriteUINT32(unsigned int value) override;
    void read(char* buffer, unsigned int count) override;
    // Overwrites from the position on, growing the bytes where it passes their end.
    void write(const char* buffer, unsigned int count) override;
    void Flush() override {}
    // What the describer gives, when there is one: bytes parsed in memory are mostly a part of
    // a stream, which only their reader can name ("pool 17 of stream 'items'"). It runs only
    // when a refusal is built, so setting one costs a reader nothing.
    std::string Describe() const override;
    void SetDescriber(std::function<std::string()> describe) { m_describe = std::move(describe); }
    std::int64_t BytesLeft() const override { return static_cast<std::int64_t>(m_size - m_pos); }

    std::string_view GetBytes() const { return std::string_view(m_bytes.data(), m_size); }
    // Replaces the bytes and goes back to position 0.
    void Assign(std::string bytes);
    // Room for `size` bytes in all, made at once.
    void Reserve(std::size_t size) {
        if (size > m_bytes.size()) m_bytes.resize(size);
    }
    // The bytes, leaving the stream empty at position 0.
    std::string TakeBytes();

private:
    // A read of `count` bytes from the position.
    [[noreturn]] void ThrowShortRead(std::uint64_t count) const;
    // Room up to `end` at least; the bytes up to m_size stay.
    void Grow(std::size_t end);

    Vesk::StringBase<char> m_errorName;
    std::function<std::string()> m_describe;  // empty: the base class's description
    // The room written into: its first m_size bytes are the stream's, the rest spare, so that
    // a write within it is a copy and nothing else.
    std::string m_bytes;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;  // at most m_size
};

#endif
