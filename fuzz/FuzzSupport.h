// What the fuzz targets, the seed maker and the replay of found inputs share: the CPD
// directory taken apart and put together again, the databases the seeds come from, and the
// walk that touches everything a host can reach in a database. The walk lets only the
// library's own refusals through; anything else that escapes it (another exception, a null
// where the interface promises an object) is a finding.
#ifndef QMX_FUZZSUPPORT_H
#define QMX_FUZZSUPPORT_H
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"

namespace qmxfuzz {

// The directory of a plain CPD file, as the tests take it apart and put it together.
using qmxtest::PackCpd;
using qmxtest::Streams;
using qmxtest::UnpackCpd;

// zstd frames, as the portable streams are stored. Decompress throws std::runtime_error for a
// damaged frame.
bool IsZstdFrame(const std::string& bytes);
std::string Compress(const std::string& plain);
std::string Decompress(const std::string& frame);

// The seed databases: small graphs of every kind of object (containers several levels deep,
// items with several relationships, relationships with several ends, implicit relationships
// with and without transforms, properties on all of them, deleted objects), variant 0 to
// kSeedVariants - 1. Writes the committed database to `path` (replacing it).
constexpr int kSeedVariants = 4;
void BuildSeedDatabase(const std::string& path, int variant);

// Opens the database at `path` read-only and walks it whole; when that worked, opens it
// writable, changes it and commits it (the file is changed then). Returns false when the
// library refused the database, true when it opened; throws std::logic_error for what the
// interface promises never to give (a null end of a relationship, a container reached twice).
bool OpenAndWalk(const std::string& path);

// A private scratch directory for the process (under TMPDIR), made on first use, ending in "/".
const std::string& ScratchDir();

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The stream fuzz targets: the template database (a seed database of variant 0, kept as a
// file because the bytes of a commit depend on where the objects lay in memory, and a
// stream's ordinals must match the tables of the streams around it) with stream `name`
// replaced by `bytes`, stored as a zstd frame when the template's stream is one, then opened
// and walked.
class StreamSubstitution {
public:
    StreamSubstitution(const std::string& templatePath, std::string name);
    bool Run(const std::uint8_t* data, std::size_t size);

private:
    std::string m_name;
    Streams m_template;
    bool m_compressed = false;
};

// The streams of the template as the stream targets receive them: plain.
Streams PlainStreams(const std::string& templatePath);

}  // namespace qmxfuzz

#endif
