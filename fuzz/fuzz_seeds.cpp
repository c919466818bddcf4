// Writes the seed corpus of every fuzz target:
//   fuzz_seeds DIR              DIR/database/: whole seed databases, plain (with and without
//                               their checksums) and compressed;
//                               DIR/STREAM/: the plain bytes of each stream of the template
//   fuzz_seeds --template FILE  makes a new template database (found inputs of the stream
//                               targets then no longer replay as they did)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Vesk_File.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--template") {
        qmxfuzz::BuildSeedDatabase(argv[2], 0);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR | fuzz_seeds --template FILE\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::string scratch = qmxfuzz::ScratchDir() + "seed.cpd";
    Vesk::File::mkdir(dir + "database", true);
    for (int compressed = 0; compressed < 2; ++compressed) {
        if (compressed) ::setenv("OBR_QMX_USE_COMPRESSION", "1", 1);
        for (int variant = 0; variant < qmxfuzz::kSeedVariants; ++variant) {
            qmxfuzz::BuildSeedDatabase(scratch, variant);
            const std::string seed =
                dir + "database/seed_" + std::to_string(compressed) + "_" + std::to_string(variant);
            qmxfuzz::WriteFile(seed + ".cpd", qmxfuzz::ReadFile(scratch));
            // The checksums refuse nearly every change: without them, changes reach the
            // readers of the records.
            if (!compressed) {
                qmxfuzz::WriteFile(seed + "_unchecked.cpd",
                                   qmxtest::WithoutChecksums(qmxfuzz::ReadFile(scratch)));
            }
        }
        ::unsetenv("OBR_QMX_USE_COMPRESSION");
    }
    for (const auto& stream : qmxfuzz::PlainStreams(QMX_FUZZ_TEMPLATE)) {
        Vesk::File::mkdir(dir + stream.first, true);
        qmxfuzz::WriteFile(dir + stream.first + "/template", stream.second);
    }
    return 0;
}
