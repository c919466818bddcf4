#include "Vesk_ZstdReadStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <string>

#include "TempDir.h"
#include "Vesk_File.h"

namespace {

using Vesk::File;

// One frame as the one-shot compressor writes it, which announces its plain size.
std::string Frame(const std::string& plain) {
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress(&packed[0], packed.size(), plain.data(), plain.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    packed.resize(size);
    return packed;
}

std::string Letters(std::size_t count) {
    std::mt19937 random(11);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + random() % 23));
    return text;
}

// A frame as the platform layer writes it, streamed, which does not announce its plain size.
std::string Streamed(const TempDir& dir, const std::string& plain) {
    WriteCompressedBytes(dir / "streamed.z", plain);
    return ReadFileBytes(dir / "streamed.z");
}

class ZstdReadStreamTest : public ::testing::Test {
protected:
    // The plain bytes of `packed` read back in pieces of `piece` bytes, from a file or from
    // memory: the two ways the buffers learn the compressed size.
    std::string ReadBack(const std::string& packed, std::size_t piece, bool fromMemory) {
        WriteFileBytes(m_dir / "data.z", packed);
        Vesk::Stream* in =
            fromMemory ? File::openbuffer(packed.data(), packed.size(), File::kRead, "data.z")
                       : File::open(m_dir / "data.z", File::kRead, false);
        EXPECT_NE(in, nullptr);
        EXPECT_TRUE(in->iscompressed());
        std::string back;
        std::string buffer(piece, '\0');
        for (std::size_t got; (got = in->readsome(&buffer[0], piece)) > 0;)
            back.append(buffer, 0, got);
        EXPECT_TRUE(File::close(in));
        return back;
    }

    TempDir m_dir;
};

// The buffers are sized from the compressed size and from the first frame's announced size;
// what does not fit them must still come through whole.
TEST_F(ZstdReadStreamTest, DataLargerThanTheBuffersSizedForItComesThroughWhole) {
    const std::string small = "ab";
    const std::string large = Letters(300000);
    const std::string zeros(1 << 20, '\0');
    struct Case {
        const char* what;
        std::string plain;
        std::string packed;
    };
    const Case cases[] = {
        {"a small frame, then a large one", small + large, Frame(small) + Frame(large)},
        {"a tiny frame of a megabyte of zeros", zeros, Frame(zeros)},
        {"an empty frame, then a large one", large, Frame("") + Frame(large)},
        {"a streamed frame of a megabyte of zeros", zeros, Streamed(m_dir, zeros)},
        {"a small streamed frame, then a large one", small + large,
         Streamed(m_dir, small) + Frame(large)},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 18}) {
            for (bool fromMemory : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) +
                             (fromMemory ? ", from memory" : ", from a file"));
                const std::string back = ReadBack(c.packed, piece, fromMemory);
                EXPECT_EQ(back.size(), c.plain.size());
                EXPECT_TRUE(back == c.plain);
            }
        }
    }
}

}  // namespace
