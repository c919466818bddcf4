// The inputs the fuzz targets once failed on, and the seeds every target starts from. A found
// input must now be opened whole or refused by the library; the seeds must all open, walk,
// take a change and commit, or the targets would spend their time on refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStreamTarget = "fuzz_stream_";

TEST(FuzzRegressions, FoundInputsAreOpenedOrRefused) {
    TempDir dir;
    int replayed = 0;
    for (const fs::directory_entry& target : fs::directory_iterator(QMX_FUZZ_REGRESSIONS)) {
        const std::string name = target.path().filename();
        for (const fs::directory_entry& found : fs::directory_iterator(target.path())) {
            const std::string input = qmxfuzz::ReadFile(found.path());
            const std::string label = name + "/" + found.path().filename().string();
            if (name == "fuzz_database") {
                const std::string path = dir / "input.cpd";
                qmxfuzz::WriteFile(path, input);
                EXPECT_NO_THROW(qmxfuzz::OpenAndWalk(path)) << label;
            } else {
                ASSERT_EQ(name.rfind(kStreamTarget, 0), 0u) << "not a target: " << name;
                qmxfuzz::StreamSubstitution substitution(QMX_FUZZ_TEMPLATE,
                                                         name.substr(std::strlen(kStreamTarget)));
                EXPECT_NO_THROW(substitution.Run(
                    reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
                    << label;
            }
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

TEST(FuzzRegressions, SeedDatabasesOpenWholeAndTakeAChange) {
    TempDir dir;
    for (int variant = 0; variant < qmxfuzz::kSeedVariants; ++variant) {
        const std::string path = dir / "seed.cpd";
        qmxfuzz::BuildSeedDatabase(path, variant);
        EXPECT_TRUE(qmxfuzz::OpenAndWalk(path)) << "variant " << variant;
    }
}

}  // namespace
