// TempDir: a private directory for one test, removed with everything in it at the end; the
// bytes of files as written and as read back through the platform layer; TMPDIR pointed at a
// directory a test watches.
#ifndef QMX_TESTS_TEMPDIR_H
#define QMX_TESTS_TEMPDIR_H
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Vesk_File.h"
#include "Vesk_Stream.h"

class TempDir {
public:
    TempDir() : m_path(Vesk::File::tmpnam(nullptr)) {
        if (m_path.empty()) std::abort();
    }
    ~TempDir() { Vesk::File::remove_r(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The plain bytes of a file written plain or compressed. Throws Vesk::IOException for a
// damaged frame.
inline std::string ReadPlainBytes(const std::string& path) {
    const std::unique_ptr<Vesk::Stream, bool (*)(Vesk::Stream*)> in(
        Vesk::File::open(path, Vesk::File::kRead, false), Vesk::File::close);
    std::string plain;
    char buffer[4096];
    while (const std::size_t got = in->readsome(buffer, sizeof buffer)) plain.append(buffer, got);
    return plain;
}

// Writes `plain` as one compressed frame, as the platform layer writes a compressed file.
inline void WriteCompressedBytes(const std::string& path, const std::string& plain) {
    Vesk::Stream* out = Vesk::File::open(path, Vesk::File::kWrite | Vesk::File::kCompressed, true);
    if (!out) std::abort();
    out->write(plain.data(), plain.size());
    if (!Vesk::File::close(out)) std::abort();
}

// Databases make their private directories under TMPDIR: while this lives, that is `path`
// (made here), so that a test sees whether one is left behind.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& path) : m_path(path) {
        const char* old = std::getenv("TMPDIR");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        Vesk::File::mkdir(path, false);
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~ScopedTmpdir() { m_hadOld ? ::setenv("TMPDIR", m_old.c_str(), 1) : ::unsetenv("TMPDIR"); }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

#endif
