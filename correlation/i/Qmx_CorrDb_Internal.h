// Qmx_CorrDb_Internal: a correlation database kept in one file (the CPD file). While it is
// open, a stream is an ordinary file of the same name in a temporary directory, or, for a
// portable stream (kept in the compressed form, written from scratch and read from its
// start), bytes in memory. Opening reads the CPD file's directory; a stream is unpacked the
// first time it is opened (a compressed CPD file, which cannot be read out of order, is
// unpacked whole into the directory at opening); Commit packs every stream back, those never
// opened straight from the file they came from. Commit is atomic: the new CPD file is written
// beside the old one under a temporary name, made durable and renamed over it, so a failed commit
// (or a crash) leaves the last committed file as it was. Owns the streams it hands out. One thread
// at a time; two databases never share a temporary directory.
//
// CPD file layout (each integer 4 bytes, least significant first; a string is its 4-byte
// length, then its bytes). The whole file may be one zstd frame holding these bytes.
//   offset  size  field
//   0       4     length of the magic: 16
//   4       16    magic "OBRENT CPD V1.0\n"
//   20      4     stream count N
//   24      ...   N directory entries: name (string), length (4 bytes), in body order
//   ...     ...   N bodies, each exactly its length, back to back, nothing after the last
// An empty file is a new database without streams.
#ifndef QMX_CORRDB_INTERNAL_H
#define QMX_CORRDB_INTERNAL_H
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Qmx_CorrDb.h"

namespace Vesk {
class Stream;
class TempDirLease;
}  // namespace Vesk

class QMX_CORR_EXPORT Qmx_CorrDb_Internal : public Qmx_CorrDb {
public:
    // Opens the CPD file `name`, creating an empty one when it is missing, and unpacks it into
    // a fresh private temporary directory, removed again on destruction. Throws
    // CannotWriteDatabase when the file or directory cannot be made, InvalidDatabaseFormat
    // (with `name`) when the file is damaged; a failed construction leaves no directory
    // behind and the file untouched.
    explicit Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name);
    // The same, unpacking into `tempDir` (made if missing), which the caller keeps: it is not
    // removed, and the stream files stay in it (every stream, once the database is closed).
    Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name, const Vesk::StringBase<char>& tempDir);
    // Closes every stream; does not commit.
    ~Qmx_CorrDb_Internal() override;
    Qmx_CorrDb_Internal(const Qmx_CorrDb_Internal&) = delete;
    Qmx_CorrDb_Internal& operator=(const Qmx_CorrDb_Internal&) = delete;

    Vesk::StringBase<char> GetName() const override;
    bool StreamExists(const Vesk::StringBase<char>& name) const override;
    void DeleteStream(const Vesk::StringBase<char>& name) override;
    // Modes: 1 read, 3 read and write an existing stream, 7 (or 6) start it empty; plus 8 for
    // a portable stream (9 read, 10 or 14 write from scratch; read and write together give
    // null). Null when the stream cannot be opened, or when `name` is not a plain file name.
    Qmx_CorrStream* OpenStream(const Vesk::StringBase<char>& name, int mode) override;
    void CloseStream(Qmx_CorrStream* stream) override;
    // False from a failed closing of a portable stream opened for writing until it has been
    // written and closed again.
    bool IsStreamComplete(const Vesk::StringBase<char>& name) const override;
    void SetStreamSize(const Vesk::StringBase<char>& name, int size) override;
    // Packs every stream into the CPD file (compressed when
    // OBR_QMX_USE_COMPRESSION is set). Open streams are flushed and stay open. A portable
    // stream whose closing failed is incomplete: Commit refuses it with CannotWriteDatabase
    // until it has been written and closed again. Throws
    // CannotWriteDatabase or CannotReadDatabase on failure, and Vesk::Exception when a stream
    // is larger than 4 GiB - 1 bytes; the last committed file is then untouched and no
    // temporary file is left.
    void Commit() const override;
    bool DbgValidateState() const override;
    void DbgDump(std::ostream& out, unsigned int indent) const override;
    void DbgDump() const override;

    // True when opening found no file, or an empty one.
    bool IsNew() const { return m_isNew; }
    // The temporary directory, ending in "/". A stream that is not portable is there once it
    // has been opened; a portable one once it has been opened as a stream that is not.
    const Vesk::StringBase<char>& GetTempDir() const { return m_tempDir; }
    // The names of every stream, in the order Commit writes them (byte-wise).
    std::vector<Vesk::StringBase<char>> GetStreamNames() const;
    // A stream's length in bytes (for a portable stream, of its stored form); -1 when there
    // is no such stream.
    std::int64_t GetStreamSize(const Vesk::StringBase<char>& name) const;

private:
    void Open();
    void PrepareTempDir();
    // Reads the directory; a plain file stays open as m_source, and its streams are unpacked
    // when first opened.
    void Unpack(Vesk::Stream*& file);
    // Puts a stream still packed into the temporary directory. Throws InvalidDatabaseFormat
    // when the CPD file can no longer give its bytes, CannotWriteDatabase when the file
    // cannot be written; the stream then stays packed.
    void Extract(const Vesk::StringBase<char>& name);
    // Puts a stream held in memory into the temporary directory; CannotWriteDatabase when
    // the file cannot be written, and the stream stays in memory.
    void Spill(const Vesk::StringBase<char>& name);
    // The stream `name` as bytes in memory, from m_source when it is still packed.
    void LoadPacked(const Vesk::StringBase<char>& name);
    Qmx_CorrStream* OpenPortable(const Vesk::StringBase<char>& name, bool read);
    // The bytes of a stream held in memory as Commit must write them; null for any other.
    std::shared_ptr<const std::string> StoredBytes(const Vesk::StringBase<char>& name) const;
    struct PackedStream;
    // Copies a packed stream's bytes from m_source; InvalidDatabaseFormat when they cannot be
    // read, CannotWriteDatabase (the database) when `to` refuses them.
    void CopyPacked(const PackedStream& packed, Vesk::Stream& to, std::vector<char>& buffer) const;
    void Release();
    void WriteCpdFile(const Vesk::StringBase<char>& path) const;

    Vesk::StringBase<char> m_name;               // path of the CPD file
    Vesk::StringBase<char> m_tempDir;            // ends in "/"
    std::vector<Qmx_CorrStream*> m_openStreams;  // owned
    // Portable streams open for writing: their bytes are complete only once they are closed,
    // and a close that fails must stop the next commit. The buffer belongs to the C library
    // until the stream is closed; a name emptied by DeleteStream is stored nowhere.
    struct MemoryWriter {
        Vesk::StringBase<char> name;
        char* buffer = nullptr;
        std::size_t size = 0;
    };
    std::map<Qmx_CorrStream*, std::unique_ptr<MemoryWriter>> m_portableWriters;
    using Bytes = std::shared_ptr<const std::string>;
    std::map<Vesk::StringBase<char>, Bytes> m_memory;      // portable streams held in memory
    std::map<Qmx_CorrStream*, Bytes> m_memoryReaders;      // the bytes each reader reads
    std::set<Vesk::StringBase<char>> m_incompleteStreams;  // closes that failed
    // Streams of m_source not yet unpacked: where their bytes lie in it, and how many.
    struct PackedStream {
        std::int64_t offset;
        std::uint32_t length;
    };
    std::map<Vesk::StringBase<char>, PackedStream> m_packed;
    Vesk::Stream* m_source;  // owned; the CPD file as it was opened (null when compressed)
    // The temporary directory when the database made it; reclaimed by a later database in
    // the same place should this process die before removing it.
    std::unique_ptr<Vesk::TempDirLease> m_lease;
    bool m_ownsTempDir;
    bool m_isNew;
};

#endif
