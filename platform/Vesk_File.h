// Vesk::File: the file system as the system sees it. Static operations only; they report
// failure by their result and never throw, so that callers decide what a failure means.
#ifndef VESK_FILE_H
#define VESK_FILE_H
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "VeskExport.h"
#include "Vesk_StringBase.h"

namespace Vesk {

class ByteSource;
class Stream;

class VESK_EXPORT File {
public:
    // Access values of open.
    static constexpr int kRead = 1;        // an existing file, from its start
    static constexpr int kWrite = 2;       // a new file, or the old one emptied
    static constexpr int kTruncate = 4;    // with kWrite: the same (writing always replaces)
    static constexpr int kCompressed = 8;  // writing: the compressed form
    static constexpr int kRaw = 16;        // reading: the bytes as stored, never decompressed
    static constexpr int kSeekable = 32;   // with kWrite | kCompressed: the seekable layout

    // Opens `path`. Reading (kRead, with or without kCompressed) recognises the compressed
    // form by its magic number, so a file opens in whichever form it was written. Writing
    // (kWrite, 6, 10, 14) makes a new or emptied file, compressed with kCompressed. Read and
    // write together (3) opens an existing file for both, or, with `create`, makes it; the
    // compressed form cannot be read and written at once (11 and 15 give null). kRaw with
    // kRead reads the stored bytes of either form as they are. kSeekable with kWrite and
    // kCompressed (42, 46) writes the compressed form as independent frames followed by a
    // table of them (Vesk_ZstdWriteStream.h), which any zstd decoder reads like one frame and
    // opensource reads in place; it is ignored without both. `create` has no other effect.
    // Returns null on any failure. The caller releases it with close.
    static Stream* open(const StringBase<char>& path, int access, bool create);
    // The plain bytes of the file at `path`, read in place: a plain file as it is, the
    // seekable compressed form one frame at a time as reads need them. Any other compressed
    // file is decoded whole into memory here, since it can only be read from its start. Throws
    // nothing of its own: null when the file cannot be opened or its compressed form does not
    // decode (damage the caller reports). A damaged frame of the seekable form is found only
    // when a read needs it (IOException(kDamagedData)).
    static std::shared_ptr<const ByteSource> opensource(const StringBase<char>& path);
    // Completes and closes the stream and deletes it; false when completing it failed (the
    // bytes may not all have reached the file). A null stream is no error.
    static bool close(Stream* stream);

    // Streams over memory, for data that need not touch the disk; close them with close.
    // openbuffer reads the `size` bytes at `data`, which must stay unchanged while it is open;
    // the compressed form is recognised as open does, unless `access` has kRaw. openmemory
    // writes (kWrite; with kCompressed the compressed form, as one frame: kSeekable is ignored)
    // into a buffer that grows as needed: *buffer and *size hold the bytes written after each
    // flush and after close, and the caller frees *buffer with free() once the stream is
    // closed. `name` is what messages call the stream. Both return null on failure, as open does.
    static Stream* openbuffer(const char* data, std::size_t size, int access,
                              const StringBase<char>& name);
    static Stream* openmemory(int access, char** buffer, std::size_t* size,
                              const StringBase<char>& name);

    static bool exist(const StringBase<char>& path);
    // Size in bytes, or -1 when the file cannot be examined.
    static std::int64_t getsize_noopen(const StringBase<char>& path);
    // Creates an empty file, or empties an existing one. False on failure.
    static bool touchfile(const StringBase<char>& path);

    // Where temporary directories are made: `parent`, or $TMPDIR or /tmp when `parent` is
    // null or empty; without trailing "/".
    static StringBase<char> tmpdir(const char* parent);
    // A fresh private directory (mode 0700), made atomically so that no other process can
    // claim it, inside tmpdir(parent).
    // Returns its path without a trailing "/", or the empty string on failure.
    static StringBase<char> tmpnam(const char* parent);
    // Releases a name made by tmpnam: removes the directory if it is empty.
    static void remtmpnam(const StringBase<char>& path);

    static bool isdir(const StringBase<char>& path);
    // Creates the directory (with `recursive`, its missing parents too). True when it exists
    // afterwards.
    static bool mkdir(const StringBase<char>& path, bool recursive);
    static bool canwrite_dir(const StringBase<char>& path);
    // Removes one file. True when it is gone afterwards (a missing file is no error).
    static bool remove_f(const StringBase<char>& path);
    // Removes a directory and everything in it, without following symbolic links.
    static bool remove_r(const StringBase<char>& path);
    // Sets the file's length (zero bytes appended when it grows), creating a missing file.
    // False on failure.
    static bool resize_f(const StringBase<char>& path, std::int64_t size);
    // Renames atomically, replacing `to`. False on failure.
    static bool rename_f(const StringBase<char>& from, const StringBase<char>& to);
    // Makes the entries of a directory durable (fsync of the directory).
    static bool sync_dir(const StringBase<char>& path);

    // The names of the regular files of a directory (no "." or ".."), sorted byte-wise so that
    // every listing of the same directory has the same order. Empty when it cannot be read.
    static std::vector<StringBase<char>> listdir(const StringBase<char>& path);
};

}  // namespace Vesk

#endif
