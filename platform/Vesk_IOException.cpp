#include "Vesk_IOException.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "Vesk_Fmt.h"

namespace Vesk {

IOException::IOException(Kind kind, const char* sourceFile, int line, const char* description)
    : Exception("Vesk", sourceFile, "1", line, description), m_kind(kind) {}

IOException IOException::SystemError(const char* sourceFile, int line, const char* what,
                                     const char* path) {
    // strerror_r rather than strerror, whose text may live in a buffer shared by all threads.
    char buffer[256];
    const char* reason = ::strerror_r(errno, buffer, sizeof buffer);
    const std::string text = Vesk_Fmt::FormatString("%s '%s': %s", what, path, reason);
    return IOException(kSystemError, sourceFile, line, text.c_str());
}

}  // namespace Vesk
