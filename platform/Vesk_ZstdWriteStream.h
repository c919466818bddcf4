// Vesk::ZstdWriteStream: writes a file in the compressed form, in constant memory. Made only by
// Vesk::File::open. Two layouts, both plain zstd that any decoder reads:
//  - single: one frame with a checksum, ended at finish (or when the stream is closed);
//  - seekable: independent frames of kSeekableFrameSize plain bytes each (the last holds the
//    rest; an empty file has one empty frame), each with a checksum and its plain size in its
//    header, then a skippable frame holding the seek table, so that a reader decodes only the
//    frames it needs (Vesk::ZstdSource). The table is found from the file's last 9 bytes;
//    offsets count from the start of the skippable frame:
//
//      offset          size  field
//      0               4     kSkippableMagic
//      4               4     table size in bytes: 8 * frames + 9
//      8 + 8 * i       4     compressed size of data frame i, in bytes
//      12 + 8 * i      4     plain size of data frame i, in bytes
//      8 + 8 * frames  4     frames: the number of data frames
//      12 + 8 * frames 1     descriptor: 0 (no per-frame checksums in the table)
//      13 + 8 * frames 4     kSeekTableMagic
//
//    All values are least significant byte first. Writing keeps one frame's plain bytes in
//    memory, and the table's 8 bytes for each frame written.
#ifndef VESK_ZSTDWRITESTREAM_H
#define VESK_ZSTDWRITESTREAM_H
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Vesk_Stream.h"

namespace Vesk {

class ZstdWriteStream : public Stream {
public:
    // Plain bytes per data frame of the seekable layout: small enough that reading a record
    // decodes little more than the record, large enough that the frames compress nearly as
    // well as one and the table stays small (8 bytes per frame).
    static constexpr std::size_t kSeekableFrameSize = 256 * 1024;
    static constexpr std::uint32_t kSkippableMagic = 0x184D2A5E;
    static constexpr std::uint32_t kSeekTableMagic = 0x8F92EAB1;
    static constexpr std::size_t kSeekFooterSize = 9;

    // Takes ownership of `file`, empty and positioned at its start; `seekable` chooses the
    // layout.
    ZstdWriteStream(std::FILE* file, const StringBase<char>& path, bool seekable);
    ~ZstdWriteStream() override;

    std::int64_t getfoffset() const override { return m_pos; }
    // Only the current position is accepted.
    void setfoffset(std::int64_t offset) override;
    void seekend() override {}
    std::int64_t remaining() const override { return 0; }
    bool iscompressed() const override { return true; }
    // In the seekable layout the frame being gathered stays in memory: a frame announces its
    // plain size, so it cannot be cut short here.
    void flush() override;
    void finish() override;
    void sync() override;

    bool closefile() override;

protected:
    std::size_t doRead(char* buffer, std::size_t count) override;
    void doWrite(const char* buffer, std::size_t count) override;

private:
    // Runs the compressor with `mode` until it has nothing more to give.
    void Drive(const char* buffer, std::size_t count, ZSTD_EndDirective mode);
    // Hands the gathered input to the compressor.
    void DrainInput();
    // Seekable layout: adds to the frame being gathered, writing each frame once it is full.
    void Gather(const char* buffer, std::size_t count);
    // Seekable layout: compresses `count` bytes as one whole frame and notes it in the table.
    void WriteFrame(const char* buffer, std::size_t count);
    void WriteSeekTable();
    void WriteOut(const char* buffer, std::size_t count);
    [[noreturn]] void Fail(int line, const char* what) const;

    std::FILE* m_file;  // owned
    StringBase<char> m_path;
    ZSTD_CCtx* m_context;  // owned
    std::size_t m_outSize;
    std::unique_ptr<char[]> m_out;  // not cleared: the compressor only writes into it
    // Callers write a few bytes at a time; the compressor is driven once per block.
    // Seekable: the plain bytes of the frame being gathered.
    std::vector<char> m_in;
    std::int64_t m_pos;
    std::int64_t m_written;  // compressed bytes handed to the file
    bool m_seekable;
    std::vector<std::uint32_t> m_table;  // seekable: compressed and plain size of each frame
    bool m_finished;
};

}  // namespace Vesk

#endif
