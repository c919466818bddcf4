// Qmx_CorrDb_Internal: a correlation database kept in one file (the CPD file). Opening reads
// the CPD file's directory and nothing else. A stream is read in place, from where its bytes
// lie in the file, when it is first opened; a stream written from scratch (a portable one,
// kept in the compressed form, or one opened for writing alone) is held in memory, and a
// stream that a commit builds itself (WriteAtCommit) is held nowhere. Only a stream opened for
// reading and writing goes into a file of its own, in a temporary directory that the database
// makes when it first needs it: a database that is only read, or written only by commits,
// makes no file at all. Commit writes every stream once, straight into the new CPD file: those
// never written copied from the old one. Commit is atomic: the new CPD file is written beside
// the old one under a temporary name, made durable and renamed over it, so a failed commit
// (or a crash) leaves the last committed file as it was; after it, streams are read from the
// new file. Owns the streams it hands out. One thread at a time; two databases never share a
// temporary directory.
//
// Every commit also writes the checksums of the other streams (the stream "checksums", last,
// see Qmx_CorrChecksums). A stream is checked block by block as it is first read, and a commit
// first checks every stream of the file it replaces that was not read: bytes that fail throw
// InvalidDatabaseFormat naming the database and the stream, and once one has failed no commit
// goes on. A file without checksums, or whose checksums describe another state of the file
// (a writer that does not know them changed it), is read unchecked.
//
// CPD file layout (each integer 4 bytes, least significant first; a string is its 4-byte
// length, then its bytes). The whole file may be compressed, holding these bytes.
//   offset  size  field
//   0       4     length of the magic: 16
//   4       16    magic "OBRENT CPD V1.0\n"
//   20      4     stream count N
//   24      ...   N directory entries: name (string), length (4 bytes), in body order
//   ...     ...   N bodies, each exactly its length, back to back, nothing after the last
// An empty file is a new database without streams. The library writes the directory in
// byte-wise name order, "checksums" last; a reader takes any order.
#ifndef QMX_CORRDB_INTERNAL_H
#define QMX_CORRDB_INTERNAL_H
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Qmx_CorrChecksums.h"
#include "Qmx_CorrDb.h"

namespace Vesk {
class ByteSource;
class Stream;
class TempDirLease;
}  // namespace Vesk
class Qmx_CorrStream_Packed;

class QMX_CORR_EXPORT Qmx_CorrDb_Internal : public Qmx_CorrDb {
public:
    // Where written streams go: a fresh private directory (in the system's temporary
    // directory, or inside a directory of the caller's, made when missing), removed again on
    // destruction; or a directory the caller keeps, where the stream files stay (every
    // stream, once the database is closed).
    enum class TempDirUse { kOwn, kKeep };

    // Opens the CPD file `name`, creating an empty one when it is missing, and reads its
    // directory. Throws CannotWriteDatabase when the file cannot be made,
    // InvalidDatabaseFormat (with `name`) when the file is damaged; a failed construction
    // leaves the file untouched. The temporary directory comes with the first write, in the
    // system's temporary directory.
    explicit Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name);
    // The same, with the temporary directory `tempDir` (kKeep) or one of the database's own
    // inside it (kOwn). The kept directory is made (when missing) and checked at once, and
    // CannotWriteDatabase is thrown when it cannot be written.
    Qmx_CorrDb_Internal(const Vesk::StringBase<char>& name, const Vesk::StringBase<char>& tempDir,
                        TempDirUse use = TempDirUse::kKeep);
    // Closes every stream; does not commit.
    ~Qmx_CorrDb_Internal() override;
    Qmx_CorrDb_Internal(const Qmx_CorrDb_Internal&) = delete;
    Qmx_CorrDb_Internal& operator=(const Qmx_CorrDb_Internal&) = delete;

    Vesk::StringBase<char> GetName() const override;
    bool StreamExists(const Vesk::StringBase<char>& name) const override;
    void DeleteStream(const Vesk::StringBase<char>& name) override;
    // Modes: 1 read, 3 read and write an existing stream, 7 start it empty, 6 write it from
    // scratch (held in memory until it is committed or opened for reading and writing); plus 8
    // for a portable stream (9 read, 10 or 14 write from scratch; read and write together
    // give null). Null when the stream cannot be opened, or when `name` is not a plain file
    // name.
    // A stream still in the CPD file is read in place; its first write copies it out (and
    // every other stream open on it follows), which throws CannotWriteDatabase when the copy
    // cannot be made.
    Qmx_CorrStream* OpenStream(const Vesk::StringBase<char>& name, int mode) override;
    void CloseStream(Qmx_CorrStream* stream) override;
    // False from a failed closing of a portable stream opened for writing until it has been
    // written and closed again.
    bool IsStreamComplete(const Vesk::StringBase<char>& name) const override;
    void SetStreamSize(const Vesk::StringBase<char>& name, int size) override;
    std::shared_ptr<const Vesk::ByteSource> GetStoredBytes(
        const Vesk::StringBase<char>& name) const override;
    bool WriteAtCommit(const Vesk::StringBase<char>& name, std::uint32_t size,
                       CommitWriter write) override;
    // Writes every stream into a new CPD file (compressed when OBR_QMX_USE_COMPRESSION is
    // set) and puts it in place of the old one; from then on, streams are read from the new
    // file and the temporary files it holds are gone. Open streams are flushed and stay
    // open. A portable stream whose closing failed is incomplete: Commit refuses it with
    // CannotWriteDatabase until it has been written and closed again. Throws
    // CannotWriteDatabase or CannotReadDatabase on failure, and Vesk::Exception when a stream
    // is larger than 4 GiB - 1 bytes; the last committed file is then untouched and no
    // temporary file is left.
    void Commit() override;
    bool DbgValidateState() const override;
    void DbgDump(std::ostream& out, unsigned int indent) const override;
    void DbgDump() const override;

    // True when opening found no file, or an empty one.
    bool IsNew() const { return m_isNew; }
    // The temporary directory, ending in "/"; empty until the database first needs one. A
    // stream that is not portable is there once it has been written; a portable one once it
    // has been opened as a stream that is not.
    const Vesk::StringBase<char>& GetTempDir() const { return m_tempDir; }
    // The names of every stream, in byte-wise order.
    std::vector<Vesk::StringBase<char>> GetStreamNames() const;
    // A stream's length in bytes (for a portable stream, of its stored form); -1 when there
    // is no such stream.
    std::int64_t GetStreamSize(const Vesk::StringBase<char>& name) const;
    // Whether the file's streams have checksums: none (a new database, or a file written
    // before them; the next commit adds them), stale (a writer that does not know them has
    // changed the file since: they are not used until the next commit) or present.
    enum class Checksums { kNone, kStale, kPresent };
    Checksums GetChecksums() const { return m_checksums; }
    // Checks every stream of the file as committed against its checksums (each block once in
    // the life of the database): the names of those that fail, empty when all pass or when
    // there are no checksums.
    std::vector<Vesk::StringBase<char>> VerifyChecksums() const;

private:
    void Open();
    // The temporary directory, made on first need; CannotWriteDatabase when it cannot be.
    const Vesk::StringBase<char>& TempDir();
    void PrepareTempDir();
    // Reads the directory of the CPD file whose plain bytes m_source gives.
    void ReadDirectory();
    // Throw InvalidDatabaseFormat: the bodies that start at `bodyStart` and need `total`
    // bytes do not end where the file does; stream `stream` can no longer be read from it.
    [[noreturn]] void RefuseBodies(std::int64_t bodyStart, std::int64_t total) const;
    [[noreturn]] void RefuseChanged(std::string_view stream) const;
    // Takes the checksum record of the directory just read, when it has one that describes
    // it; throws InvalidDatabaseFormat when it is damaged.
    void LoadChecksums();
    // The streams the checksum record of the file describes, in name order.
    std::vector<Qmx_CorrChecksums::Described> DescribedStreams() const;
    // Puts a stream still packed into the temporary directory, and moves the streams open on
    // it in place into the copy. Throws InvalidDatabaseFormat when the CPD file can no longer
    // give its bytes, CannotWriteDatabase when the file cannot be written; the stream then
    // stays packed.
    void Extract(const Vesk::StringBase<char>& name);
    // Puts a stream held in memory into the temporary directory; CannotWriteDatabase when
    // the file cannot be written, and the stream stays in memory.
    void Spill(const Vesk::StringBase<char>& name);
    Qmx_CorrStream* OpenPortable(const Vesk::StringBase<char>& name, bool read);
    Qmx_CorrStream* OpenHeld(const Vesk::StringBase<char>& name);
    // What a commit wrote, in body order: its directory.
    struct DirectoryEntry {
        Vesk::StringBase<char> name;
        std::uint32_t length;
    };
    struct WrittenFile {
        std::vector<DirectoryEntry> entries;
        std::int64_t bodyStart = 0;
        std::string checksums;  // the record, written last
    };
    // Makes the file just committed the one streams are read from: what it holds no longer
    // needs a temporary file or memory, except where a stream open for writing goes on.
    void Adopt(const WrittenFile& written);
    void RemoveFileIfStale(const Vesk::StringBase<char>& name);
    // The bytes of a stream held in memory as Commit must write them; null for any other.
    std::shared_ptr<const std::string> StoredBytes(const Vesk::StringBase<char>& name) const;
    struct PackedStream;
    // A packed stream's bytes, checked against the checksums as they are read.
    std::shared_ptr<const Vesk::ByteSource> PackedBytes(const Vesk::StringBase<char>& name,
                                                        const PackedStream& packed) const;
    // Copies a packed stream's bytes from m_source, and gives them to `sums` when there is one;
    // InvalidDatabaseFormat when they cannot be read or fail their checksum,
    // CannotWriteDatabase (the database) when `to` refuses them.
    void CopyPacked(const Vesk::StringBase<char>& name, const PackedStream& packed,
                    Vesk::Stream& to, std::vector<char>& buffer,
                    Qmx_CorrChecksums::Builder* sums = nullptr) const;
    // Throws InvalidDatabaseFormat when a stream of the file was found damaged, or, with
    // `all`, when any stream not yet checked fails its checksum now.
    void RefuseDamage(bool all) const;
    void Release();
    WrittenFile WriteCpdFile(const Vesk::StringBase<char>& path) const;
    // Runs the writer WriteAtCommit was given for `name`, into `to` and `sums`.
    void WritePlanned(const Vesk::StringBase<char>& name, Vesk::Stream& to,
                      Qmx_CorrChecksums::Builder& sums) const;

    Vesk::StringBase<char> m_name;        // path of the CPD file
    Vesk::StringBase<char> m_tempDir;     // ends in "/"; empty until made, unless kept
    Vesk::StringBase<char> m_tempParent;  // where an own directory is made; empty: the system's
    std::vector<Qmx_CorrStream*> m_openStreams;  // owned
    // Streams open in place, with the name they read and the std::ios mode a copy takes.
    struct InPlace {
        Qmx_CorrStream_Packed* stream;
        Vesk::StringBase<char> name;
        int openMode;
    };
    std::map<const Qmx_CorrStream*, InPlace> m_inPlace;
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
    // Streams written from scratch and not portable, open: their bytes go to m_memory when
    // they are closed. Each is a Qmx_CorrStream_Buffer; a name emptied by DeleteStream is
    // stored nowhere.
    std::map<Qmx_CorrStream*, Vesk::StringBase<char>> m_heldWriters;
    // Streams open on a temporary file, with its name.
    std::map<const Qmx_CorrStream*, Vesk::StringBase<char>> m_fileStreams;
    // Temporary files that a commit replaced while a stream was open on them: removed when
    // the last such stream closes. The committed file is read meanwhile.
    std::set<Vesk::StringBase<char>> m_staleFiles;
    // What WriteAtCommit was given, until the next commit.
    struct Planned {
        std::uint32_t size;
        CommitWriter write;
    };
    std::map<Vesk::StringBase<char>, Planned> m_planned;
    // Streams still in the CPD file: where their bytes lie in its plain form, and how many.
    struct PackedStream {
        std::int64_t offset;
        std::uint32_t length;
        // Its place among the streams the checksum record describes (kNotDescribed: the record).
        std::uint32_t described;
    };
    static constexpr std::uint32_t kNotDescribed = 0xFFFFFFFF;
    // The CPD file's directory, flat: all names in one buffer, the entries sorted by name. A
    // process may open a database of tens of thousands of streams to ask one question, so
    // opening must not cost a node and a string for each. A stream written or deleted since
    // opening is only marked gone: entries never move once the directory is read.
    class PackedDirectory {
    public:
        struct Entry {
            std::uint32_t nameStart;  // in the names buffer
            std::uint16_t nameSize;
            bool gone;
            PackedStream bytes;
        };
        // Takes the entries in any order; false, and empty, when a name repeats. Numbers the
        // streams the checksum record describes.
        bool Assign(std::string names, std::vector<Entry> entries);
        void Clear();
        // Null when there is no such stream in the file, or it is gone.
        const PackedStream* Find(std::string_view name) const;
        void Erase(std::string_view name);
        // Gone ones included, in name order.
        const std::vector<Entry>& Entries() const { return m_entries; }
        std::string_view Name(const Entry& entry) const {
            return std::string_view(m_names).substr(entry.nameStart, entry.nameSize);
        }

    private:
        // The index of the entry of `name`, gone or not; the entry count when the file had none.
        std::size_t Locate(std::string_view name) const;

        std::string m_names;
        std::vector<Entry> m_entries;
    };
    PackedDirectory m_packed;
    // The plain bytes of the CPD file as it was opened; null for a new database.
    std::shared_ptr<const Vesk::ByteSource> m_source;
    // The checksums of m_source's streams, when it has some that describe it.
    std::shared_ptr<const Qmx_CorrChecksums> m_checks;
    Checksums m_checksums = Checksums::kNone;
    // The temporary directory when the database made it; reclaimed by a later database in
    // the same place should this process die before removing it.
    std::unique_ptr<Vesk::TempDirLease> m_lease;
    bool m_ownsTempDir;
    bool m_isNew;
};

#endif
