// Arbitrary bytes as one stream (QMX_FUZZ_STREAM) of an otherwise sound database (the
// template, QMX_FUZZ_TEMPLATE), so that the stream's reader gets them with everything it
// relies on already restored.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qmxfuzz::StreamSubstitution substitution(QMX_FUZZ_TEMPLATE, QMX_FUZZ_STREAM);
    substitution.Run(data, size);
    return 0;
}
