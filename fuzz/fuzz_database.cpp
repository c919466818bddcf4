// Arbitrary bytes as a database file: opened read-only and walked whole, and when it opened,
// changed, committed and opened again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = qmxfuzz::ScratchDir() + "input.cpd";
    qmxfuzz::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
    qmxfuzz::OpenAndWalk(path);
    return 0;
}
