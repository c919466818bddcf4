/*
 * Opens files and memory buffers as streams, and gives file-system operations that report failure
 * by their result. The open functions choose the stream type from the access bits, and when
 * reading they look at the first four bytes. Those bytes pick between a Zstd decoding stream and a
 * plain one. Raw reads and read-write opens are always plain, and writing is compressed only when
 * asked. Fault injection can make opening, renaming and directory syncing fail on demand, so
 * callers can test their failure paths.
 */
#include "Vesk_File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Vesk_ByteSource.h"
#include "Vesk_Env.h"
#include "Vesk_FaultInjector.h"
#include "Vesk_IOException.h"
#include "Vesk_PlainStream.h"
#include "Vesk_ZstdReadStream.h"
#include "Vesk_ZstdSource.h"
#include "Vesk_ZstdWriteStream.h"

namespace Vesk {

namespace {

// Zstd frames start with 28 B5 2F FD; a plain database file starts with the length of its
// magic (10 00 00 00), so the two forms are never mistaken for each other.
bool IsZstdMagic(const unsigned char head[4]) {
    return head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD;
}

// Reads at most four bytes, then rewinds so the stream chosen next starts at byte 0. A file
// shorter than four bytes has got < 4 and opens as plain.
bool StartsWithZstdMagic(std::FILE* file) {
    unsigned char head[4];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    return got == 4 && IsZstdMagic(head);
}

// `size` is the number of bytes `file` holds when the caller knows it, else -1.
Stream* ReadingStream(std::FILE* file, const StringBase<char>& name, bool raw,
                      std::int64_t size = -1) {
    // A failed fopen or fmemopen arrives here as null and leaves as null, so callers need only one
    // check.
    if (!file) return nullptr;
    if (!raw && StartsWithZstdMagic(file)) return new ZstdReadStream(file, name, size);
    return new PlainStream(file, name, true, false);
}

Stream* WritingStream(std::FILE* file, const StringBase<char>& name, bool compressed,
                      bool seekable) {
    if (!file) return nullptr;
    if (compressed) return new ZstdWriteStream(file, name, seekable);
    return new PlainStream(file, name, false, true);
}

Stream* OpenForReading(const StringBase<char>& path, bool raw) {
    return ReadingStream(std::fopen(path.c_str(), "rb"), path, raw);
}

Stream* OpenForWriting(const StringBase<char>& path, bool compressed, bool seekable) {
    return WritingStream(std::fopen(path.c_str(), "wb"), path, compressed, seekable);
}

Stream* OpenForBoth(const StringBase<char>& path, bool create) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    // The "w+b" mode would empty an existing file, so it is tried only when "r+b" failed because
    // the file is absent. A file refused for another reason, such as permissions, is never
    // emptied.
    if (!file && create && errno == ENOENT) file = std::fopen(path.c_str(), "w+b");
    if (!file) return nullptr;
    return new PlainStream(file, path, true, true);
}

bool RemoveTree(const std::string& path) {
    struct stat info;
    // lstat examines a symbolic link itself, so a link to a directory is unlinked below and never
    // entered. A path that is already gone counts as removed.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // The recursive call comes before `&& ok`, so one failed entry does not stop the others
        // from being removed. The final rmdir then fails because the directory still holds that
        // entry.
        ok = RemoveTree(path + "/" + name) && ok;
    }
    ::closedir(dir);
    return ::rmdir(path.c_str()) == 0 && ok;
}

}  // namespace

Stream* File::open(const StringBase<char>& path, int access, bool create) {
    // An embedded NUL would make c_str() name a shorter path than the one given.
    if (path.empty() || path.find('\0') != StringBase<char>::npos) return nullptr;
    if (FaultInjector::ShouldFail(FaultInjector::kOpen)) return nullptr;
    const bool read = (access & kRead) != 0;
    const bool write = (access & kWrite) != 0;
    const bool compressed = (access & kCompressed) != 0;
    // Example: 11 is 1|2|8, which is read and write together with compressed, so it gives null. 42
    // is 2|8|32, which reaches OpenForWriting as compressed and seekable. kTruncate never changes
    // the branch taken.
    if (read && write) return compressed ? nullptr : OpenForBoth(path, create);
    if (read) return OpenForReading(path, (access & kRaw) != 0);
    if (write) return OpenForWriting(path, compressed, (access & kSeekable) != 0);
    // No read or write bit, for example 0 or kCompressed alone, opens nothing.
    return nullptr;
}

// Bytes that vanish between the look at the head and the reads behind it are a file cut
// short while it was opened: no source, as for any other file that cannot be read.
std::shared_ptr<const ByteSource> File::opensource(const StringBase<char>& path) {
    std::shared_ptr<const ByteSource> file = ByteSource::openfile(path);
    if (!file) return nullptr;
    try {
        unsigned char head[4];
        // Fewer than four bytes cannot hold the magic, so the file is served as plain bytes
        // without a read.
        if (file->size() < 4) return file;
        file->readat(0, reinterpret_cast<char*>(head), sizeof head);
        if (!IsZstdMagic(head)) return file;
        return ZstdSource::open(std::move(file), path);
    } catch (const IOException&) {
        return nullptr;
    }
}

Stream* File::openbuffer(const char* data, std::size_t size, int access,
                         const StringBase<char>& name) {
    // Only read access is allowed: (access & 3) must be 1. For example, 17 (kRead|kRaw) passes,
    // while 2 and 3 give null.
    if ((access & (kRead | kWrite)) != kRead) return nullptr;
    if (FaultInjector::ShouldFail(FaultInjector::kOpen)) return nullptr;
    // fmemopen reads nothing past `size`, and an empty buffer needs no bytes at all.
    static char empty = 0;
    // The const_cast is only to fit the fmemopen signature; the "rb" mode never writes to the
    // buffer.
    std::FILE* file = ::fmemopen(size == 0 ? &empty : const_cast<char*>(data), size, "rb");
    // The known size is handed on, so a compressed stream need not find out where the buffer ends.
    return ReadingStream(file, name, (access & kRaw) != 0, static_cast<std::int64_t>(size));
}

Stream* File::openmemory(int access, char** buffer, std::size_t* size,
                         const StringBase<char>& name) {
    if ((access & (kRead | kWrite)) != kWrite || !buffer || !size) return nullptr;
    if (FaultInjector::ShouldFail(FaultInjector::kOpen)) return nullptr;
    // The seekable flag is passed as false, whatever kSeekable says.
    return WritingStream(::open_memstream(buffer, size), name, (access & kCompressed) != 0, false);
}

bool File::close(Stream* stream) {
    if (!stream) return true;
    const bool ok = stream->closefile();
    // The stream is deleted even when completing it failed, so the caller must not use it after
    // close in any case.
    delete stream;
    return ok;
}

bool File::exist(const StringBase<char>& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::int64_t File::getsize_noopen(const StringBase<char>& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool File::touchfile(const StringBase<char>& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

StringBase<char> File::tmpdir(const char* parent) {
    std::string base = parent && *parent ? parent : "";
    if (base.empty()) {
        const char* tmp = Vesk_Env::GetEnv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return StringBase<char>(base);
}

StringBase<char> File::tmpnam(const char* parent) {
    std::string pattern = std::string(tmpdir(parent)) + "/vesk-XXXXXX";
    // mkdtemp replaces the six X characters inside the string's own buffer, so on success pattern
    // holds the path it made.
    if (!::mkdtemp(&pattern[0])) return StringBase<char>();
    return StringBase<char>(pattern);
}

// rmdir removes only an empty directory, and its failure is ignored.
void File::remtmpnam(const StringBase<char>& path) { ::rmdir(path.c_str()); }

bool File::isdir(const StringBase<char>& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool File::mkdir(const StringBase<char>& path, bool recursive) {
    if (path.empty()) return false;
    if (isdir(path)) return true;
    if (recursive) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const std::size_t slash = trimmed.rfind('/');
        // The parent is made first, and its result is ignored because the final mkdir reports.
        // Example: "a/b/" trims to "a/b", slash is 1, so "a" is made first. For "/x" the slash is
        // at 0, so it does not recurse.
        if (slash != std::string::npos && slash > 0) mkdir(trimmed.substr(0, slash), true);
    }
    // isdir catches a directory made by someone else between the check above and this call.
    return ::mkdir(path.c_str(), 0777) == 0 || isdir(path);
}

bool File::canwrite_dir(const StringBase<char>& path) {
    return isdir(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool File::remove_f(const StringBase<char>& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool File::remove_r(const StringBase<char>& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // A trailing slash would make lstat follow a symbolic link, so trimming keeps a link given as
    // "link/" from being entered.
    return RemoveTree(trimmed);
}

bool File::resize_f(const StringBase<char>& path, std::int64_t size) {
    if (size < 0) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // The descriptor is closed even when ftruncate failed; either failure gives false.
    return ::close(fd) == 0 && ok;
}

bool File::rename_f(const StringBase<char>& from, const StringBase<char>& to) {
    if (FaultInjector::ShouldFail(FaultInjector::kRename)) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool File::sync_dir(const StringBase<char>& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The injection is decided before fsync, but fsync still runs; only the reported result
    // changes.
    const bool injected = FaultInjector::ShouldFail(FaultInjector::kSync);
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok && !injected;
}

std::vector<StringBase<char>> File::listdir(const StringBase<char>& path) {
    std::vector<StringBase<char>> names;
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (!dir) return names;
    std::string prefix = path;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (struct dirent* entry = ::readdir(dir)) {
        struct stat info;
        // lstat together with S_ISREG leaves out ".", "..", subdirectories and symbolic links,
        // even links to regular files.
        if (::lstat((prefix + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const StringBase<char>& a, const StringBase<char>& b) {
        return a.Compare(b) < 0;
    });
    return names;
}

}  // namespace Vesk
