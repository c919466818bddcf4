// Bit rot: one bit of a committed database flipped, as a disk or a copy may do. Wherever it
// lies (the header, the directory, any stream, the checksums themselves), opening refuses the
// file or its checksums name a damaged stream, a commit refuses to carry the damage on, and
// the file keeps its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"

namespace {

// The bits flipped in turn: every bit of the file's header and of the checksum record's own,
// and one bit of every `stride` bytes elsewhere, at a seeded place. QMX_BIT_ROT_STRIDE sets
// the stride (1 flips every bit in turn: minutes).
std::set<std::size_t> BitsToFlip(const std::string& file, unsigned seed) {
    const char* const setting = std::getenv("QMX_BIT_ROT_STRIDE");
    const std::size_t stride = setting ? std::strtoul(setting, nullptr, 10) : 4;
    const std::size_t record = file.size() - qmxfuzz::UnpackCpd(file).back().second.size();
    std::set<std::size_t> bits;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> anyBit(0, 8 * std::max<std::size_t>(stride, 1) - 1);
    for (std::size_t byte = 0; byte < file.size(); ++byte) {
        const bool everyBit = byte < 24 || (byte >= record && byte < record + 36);
        for (std::size_t bit = 0; everyBit && bit < 8; ++bit) bits.insert(8 * byte + bit);
        if (stride <= 1) {
            for (std::size_t bit = 0; bit < 8; ++bit) bits.insert(8 * byte + bit);
        } else if (byte % stride == 0) {
            bits.insert(std::min(8 * byte + anyBit(random), 8 * file.size() - 1));
        }
    }
    return bits;
}

TEST(BitRot, EveryFlippedBitIsFoundAndNeverCommitted) {
    const std::string path = qmxfuzz::ScratchDir() + "rot.cpd";
    qmxfuzz::BuildSeedDatabase(path, 0);
    const std::string file = qmxfuzz::ReadFile(path);
    ASSERT_EQ(qmxfuzz::UnpackCpd(file).back().first, "checksums");
    const unsigned kSeed = 20261208;
    int atOpening = 0;
    int byChecksums = 0;
    for (std::size_t bit : BitsToFlip(file, kSeed)) {
        SCOPED_TRACE("bit " + std::to_string(bit) + ", seed " + std::to_string(kSeed));
        std::string flipped = file;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        qmxfuzz::WriteFile(path, flipped);
        try {
            const Qmx_CorrDb_Internal db(path);
            EXPECT_FALSE(db.VerifyChecksums().empty());
            ++byChecksums;
        } catch (const Qmx_CorrException::InvalidDatabaseFormat&) {
            ++atOpening;
        }
        try {
            Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
            mgr.GetTopContainer()->FindOrCreateItem("after the damage");
            mgr.Commit();
            ADD_FAILURE() << "committed";
        } catch (const Qmx_CorrException::Base&) {
        }
        EXPECT_EQ(qmxfuzz::ReadFile(path), flipped);
    }
    EXPECT_GT(atOpening, 0);
    EXPECT_GT(byChecksums, 0);
}

}  // namespace
