// A file that announces huge counts (streams, table sizes, strings, list lengths) must be
// refused before the library allocates for them: opening and walking it may take no more
// memory than opening the sound database it was made from, plus a small multiple of its size.
// The program counts the bytes held through operator new, and the peak of that count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Bytes.h"
#include "CountedNew.h"
#include "FuzzSupport.h"
#include "TempDir.h"

namespace {

constexpr std::uint32_t kHuge = 0x0FFFFFFF;

using qmxtest::g_held;
using qmxtest::g_peak;
using qmxtest::Put32;

// The peak of the bytes held above those held before, while `path` is opened and walked.
std::size_t PeakOfOpening(const std::string& path) {
    const std::size_t before = g_held;
    g_peak = before;
    qmxfuzz::OpenAndWalk(path);
    return g_peak - before;
}

class HostileCounts : public ::testing::Test {
protected:
    void SetUp() override {
        m_template = qmxfuzz::ReadFile(QMX_FUZZ_TEMPLATE);
        m_streams = qmxfuzz::UnpackCpd(m_template);
        qmxfuzz::WriteFile(Db(), m_template);
        // Once to settle what is made only once in a process, then measured.
        PeakOfOpening(Db());
        qmxfuzz::WriteFile(Db(), m_template);
        m_soundPeak = PeakOfOpening(Db());
        ASSERT_GT(m_soundPeak, 0u);
    }

    std::string Db() const { return m_dir / "hostile.cpd"; }

    // The template with the 32-bit value at `offset` of stream `name` (its plain bytes) set to
    // kHuge, opened and walked: the peak must stay within the bound.
    void ExpectBounded(const std::string& name, std::size_t offset) {
        qmxfuzz::Streams streams = m_streams;
        const auto stream = std::find_if(streams.begin(), streams.end(),
                                         [&](const auto& s) { return s.first == name; });
        ASSERT_NE(stream, streams.end()) << name;
        const bool compressed = qmxfuzz::IsZstdFrame(stream->second);
        std::string plain = compressed ? qmxfuzz::Decompress(stream->second) : stream->second;
        Put32(plain, offset, kHuge);
        stream->second = compressed ? qmxfuzz::Compress(plain) : plain;
        ExpectBoundedFile(qmxfuzz::PackCpd(streams), name + " at " + std::to_string(offset));
    }

    void ExpectBoundedFile(const std::string& file, const std::string& label) {
        qmxfuzz::WriteFile(Db(), file);
        const std::size_t peak = PeakOfOpening(Db());
        EXPECT_LE(peak, m_soundPeak + 16 * file.size())
            << label << ": " << peak << " bytes at the peak, " << m_soundPeak
            << " for the sound database of " << file.size() << " bytes";
    }

    TempDir m_dir;
    std::string m_template;
    qmxfuzz::Streams m_streams;
    std::size_t m_soundPeak = 0;
};

TEST_F(HostileCounts, HugeCountsAreRefusedBeforeTheyAreAllocated) {
    // The CPD directory: the stream count, and the length of the first stream.
    for (std::size_t offset : {std::size_t{20}, 24 + 4 + m_streams[0].first.size()}) {
        std::string file = m_template;
        Put32(file, offset, kHuge);
        ExpectBoundedFile(file, "directory at " + std::to_string(offset));
    }
    // "info": the sizes of the container and implicit-relationship tables.
    for (std::size_t offset : {24, 28}) ExpectBounded("info", offset);
    // The first count of every other kind of stream: strings of the name table, slots of the
    // shared data and the overflow lists, handles of an items stream, pools of the pool
    // streams, the first container's property count.
    for (const char* name :
         {"Qmx_CorrNameRepo_Basic", "shared_item_data", "shared_rel_data", "item_rel_overflow",
          "rel_item_overflow", "Container_Items_1", "Qmx_CorrManagedItemMgr",
          "Qmx_CorrManagedItemMgr_Data", "Qmx_CorrManagedExpRelMgr",
          "Qmx_CorrManagedExpRelMgr_Data", "irels"}) {
        ExpectBounded(name, 0);
    }
    ExpectBounded("containers", 1);
}

}  // namespace
