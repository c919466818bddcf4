#include "Vesk_TempDirLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Vesk_File.h"

namespace Vesk {

namespace {

constexpr const char* kPrefix = "vesk-";
constexpr std::size_t kRandomChars = 6;
// A lock file is made under the name ".new", locked, and only then renamed to ".lock", so
// that a lock file found unlocked under either name belongs to no live holder (but see
// MakeLease for the one moment a ".new" is unlocked).
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kNewSuffix = ".new";
constexpr int kAttempts = 8;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The directory that the lock file `name` guards ("vesk-XXXXXX"), or "" for another name.
std::string GuardedName(const std::string& name) {
    for (const std::string suffix : {kLockSuffix, kNewSuffix}) {
        if (EndsWith(name, suffix) &&
            name.size() == std::string(kPrefix).size() + kRandomChars + suffix.size() &&
            name.compare(0, std::string(kPrefix).size(), kPrefix) == 0) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return "";
}

// Whether the descriptor still is the file at `path`: a reclaimer or the holder may have
// removed or replaced it since it was opened.
bool IsFileAt(int fd, const std::string& path) {
    struct stat byDescriptor, byPath;
    return ::fstat(fd, &byDescriptor) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
           byDescriptor.st_dev == byPath.st_dev && byDescriptor.st_ino == byPath.st_ino;
}

// Makes "<base>/vesk-XXXXXX" and its locked "<base>/vesk-XXXXXX.lock": the lock file first
// (as ".new", locked, then renamed), so that no state a holder can die in leaves a directory
// without a lock file. Between making ".new" and locking it, a reclaimer may take it for a dead
// holder's and remove it; the rename then finds no file, or the lock is on a removed file, and
// the attempt is made again. False when no attempt succeeded; `lock` is -1 then.
bool MakeLease(const std::string& base, std::string& path, int& lock) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string pattern = base + "/" + kPrefix + std::string(kRandomChars, 'X') + kNewSuffix;
        lock =
            ::mkostemps(&pattern[0], static_cast<int>(std::string(kNewSuffix).size()), O_CLOEXEC);
        if (lock < 0) return false;
        path = pattern.substr(0, pattern.size() - std::string(kNewSuffix).size());
        const std::string lockPath = path + kLockSuffix;
        const bool made = ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::mkdir(path.c_str(), 0700) == 0;
        if (made && ::rename(pattern.c_str(), lockPath.c_str()) == 0 && IsFileAt(lock, lockPath))
            return true;
        if (made) File::remove_r(path);
        ::unlink(pattern.c_str());
        ::close(lock);
        lock = -1;
    }
    return false;
}

// Removes the directory that the lock file `name` in `base` guards, when nobody holds the lock.
bool ReclaimOne(const std::string& base, const std::string& name) {
    const std::string guarded = GuardedName(name);
    if (guarded.empty()) return false;
    const std::string lockPath = base + "/" + name;
    // Not through a link: only a lock file itself, made by a lease, is ever taken.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool reclaimed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && IsFileAt(fd, lockPath)) {
        // The directory goes first: a reclaimer that dies half-way leaves the lock file for
        // the next one.
        reclaimed = File::remove_r(base + "/" + guarded) && ::unlink(lockPath.c_str()) == 0;
    }
    ::close(fd);
    return reclaimed;
}

}  // namespace

TempDirLease::TempDirLease(const char* parent) : m_lock(-1) {
    const std::string base = File::tmpdir(parent);
    Reclaim(base);
    std::string path;
    if (MakeLease(base, path, m_lock)) {
        m_path = path;
        return;
    }
    m_path = File::tmpnam(base.c_str());
}

TempDirLease::~TempDirLease() {
    if (!m_path.empty()) File::remove_r(m_path);
    if (m_lock >= 0) {
        ::unlink((m_path + kLockSuffix).c_str());
        ::close(m_lock);
    }
}

unsigned TempDirLease::Reclaim(const StringBase<char>& parent) {
    const std::string base = File::tmpdir(parent.c_str());
    unsigned count = 0;
    for (const StringBase<char>& name : File::listdir(base)) count += ReclaimOne(base, name);
    return count;
}

}  // namespace Vesk
