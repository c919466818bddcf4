// One stream of a repository-backed database, written or read through the database as a host
// does: how the repository suites put bytes into a component and look at what it kept.
#ifndef QMXTEST_GORSKSTREAMS_H
#define QMXTEST_GORSKSTREAMS_H
#include <gtest/gtest.h>

#include <string>

#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrStream.h"

namespace qmxtest {

// Replaces the stream by `bytes` (opened with `mode`); it is stored when `db` stores it.
inline void WriteStream(Qmx_CorrDb_Gorsk& db, const std::string& stream, const std::string& bytes,
                        int mode = 6) {
    Qmx_CorrStream* s = db.OpenStream(stream, mode);
    ASSERT_NE(s, nullptr);
    s->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    db.CloseStream(s);
}
// The same through a database of its own, which stores the stream when it goes.
inline void WriteStream(Qmx_CorrDb_Gorsk&& db, const std::string& stream,
                        const std::string& bytes) {
    WriteStream(db, stream, bytes);
}

// The whole stream, or "<missing>".
inline std::string ReadStream(Qmx_CorrDb_Gorsk& db, const std::string& stream) {
    Qmx_CorrStream* s = db.OpenStream(stream, 1);
    if (!s) return "<missing>";
    std::string bytes(static_cast<std::size_t>(s->BytesLeft()), '\0');
    s->read(&bytes[0], static_cast<unsigned int>(bytes.size()));
    db.CloseStream(s);
    return bytes;
}

}  // namespace qmxtest

#endif
