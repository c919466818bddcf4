// The bytes tests write and damage: 32-bit values least significant byte first, strings
// with their length in front, the plain database file (magic, a directory of stream names
// and lengths, then the bodies in directory order) and the refusals that name a database.
#ifndef QMX_TESTS_BYTES_H
#define QMX_TESTS_BYTES_H
#include <gmock/gmock.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qmxtest {

inline std::string U32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::string Words(const std::vector<std::uint32_t>& values) {
    std::string bytes;
    for (std::uint32_t value : values) bytes += U32(value);
    return bytes;
}

inline std::string Str(const std::string& text) {
    return U32(static_cast<std::uint32_t>(text.size())) + text;
}

// Throws std::out_of_range when fewer than four bytes are left at `at`.
inline std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The refusals that name a database, then say what is wrong with it: any reason, or one that
// holds `reason`.
inline auto Refusal(const std::string& kind, const std::string& database,
                    const std::string& reason) {
    return ::testing::AllOf(::testing::StartsWith("Qmx_CorrException::" + kind +
                                                  ". Unable to read '" + database + "': "),
                            ::testing::HasSubstr(reason), ::testing::EndsWith(".\n"));
}
inline auto InvalidFormat(const std::string& database, const std::string& reason = "") {
    return Refusal("InvalidDatabaseFormat", database, reason);
}
inline auto Unreadable(const std::string& database, const std::string& reason = "") {
    return Refusal("CannotReadDatabase", database, reason);
}

using Streams = std::vector<std::pair<std::string, std::string>>;  // name, bytes; file order

constexpr const char* kCpdMagic = "OBRENT CPD V1.0\n";

inline std::string PackCpd(const Streams& streams) {
    std::string file = Str(kCpdMagic) + U32(static_cast<std::uint32_t>(streams.size()));
    for (const auto& s : streams)
        file += Str(s.first) + U32(static_cast<std::uint32_t>(s.second.size()));
    for (const auto& s : streams) file += s.second;
    return file;
}

// Reads bytes in order; throws std::out_of_range past their end.
struct ByteReader {
    const std::string& bytes;
    std::size_t at = 0;

    std::string Take(std::size_t count) {
        if (count > bytes.size() - at) throw std::out_of_range("short");
        at += count;
        return bytes.substr(at - count, count);
    }
    std::uint32_t Word() { return Get32(Take(4), 0); }
};

// Throws std::runtime_error or std::out_of_range for what is not a whole plain file.
inline Streams UnpackCpd(const std::string& file) {
    ByteReader in{file};
    if (in.Take(in.Word()) != kCpdMagic) throw std::runtime_error("not a database file");
    std::vector<std::pair<std::string, std::uint32_t>> directory(in.Word());
    for (auto& entry : directory) {
        entry.first = in.Take(in.Word());
        entry.second = in.Word();
    }
    Streams streams;
    for (const auto& entry : directory) streams.emplace_back(entry.first, in.Take(entry.second));
    return streams;
}

// A committed plain file without its checksum record, which a commit writes last: for tests
// of what the record leaves as it was.
inline std::string WithoutChecksums(const std::string& file) {
    Streams streams = UnpackCpd(file);
    if (streams.empty() || streams.back().first != "checksums")
        throw std::runtime_error("no checksum record last");
    streams.pop_back();
    return PackCpd(streams);
}

// Where the body of stream `name` starts in a plain file; npos when it has none.
inline std::size_t StreamOffset(const std::string& file, const std::string& name) {
    std::size_t body = file.size();
    const Streams streams = UnpackCpd(file);
    for (const auto& s : streams) body -= s.second.size();
    for (const auto& s : streams) {
        if (s.first == name) return body;
        body += s.second.size();
    }
    return std::string::npos;
}

}  // namespace qmxtest

#endif
