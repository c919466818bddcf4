/*
 * Checks the compressed streams and random-access byte sources of the platform file layer. Inputs
 * come from the test helpers: one-shot frames, unseekable streamed frames, or seekable multi-frame
 * files. The tests then read the data back whole, in pieces, at ranges that cross frame borders
 * and from several threads. Read turns an IOException into a prefixed message, so one string
 * comparison covers both data and errors. The damage test edits bytes of a good seekable file,
 * guided by the table of frame sizes at its end, and checks which frame each read reports as
 * damaged.
 */
#include "Vesk_ZstdSource.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Vesk_Endian.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_ZstdWriteStream.h"

namespace {

using Vesk::File;
// The plain bytes per seekable frame; frame indices and borders below are computed from it.
constexpr std::size_t kFrame = Vesk::ZstdWriteStream::kSeekableFrameSize;

// Runs of few letters, of one byte and of noise, so that frames compress unequally.
std::string Varied(std::size_t size) {
    // A fixed seed makes every run produce the same bytes, so size-dependent expectations repeat.
    std::mt19937 random(7);
    std::string bytes;
    while (bytes.size() < size) {
        // kind 0 gives letters among eight, kind 1 repeats the single byte fill, kind 2 is noise;
        // each run is 1 to 5000 bytes long.
        const unsigned kind = random() % 3, fill = random();
        for (unsigned i = 1 + random() % 5000; i > 0; --i) {
            const unsigned value = kind == 1 ? fill : random();
            bytes.push_back(static_cast<char>(kind == 0 ? 'a' + value % 8 : value));
        }
    }
    // The last run may overshoot, so the result is cut to exactly size bytes.
    bytes.resize(size);
    return bytes;
}

// The bytes read, or what the read threw.
std::string Read(const Vesk::ByteSource& source, std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    try {
        source.readat(offset, &bytes[0], count);
    } catch (const Vesk::IOException& e) {
        // Damaged data gets its own prefix, so expectations can name the kind of failure as well
        // as its message.
        return (e.getKind() == Vesk::IOException::kDamagedData ? "damaged: " : "other: ") +
               std::string(e.what());
    }
    return bytes;
}

// One frame as the one-shot compressor writes it, which announces its plain size (the
// platform layer's streamed frames do not).
std::string Frame(const std::string& plain) {
    // The worst-case bound lets a single compress call always fit.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress(&packed[0], packed.size(), plain.data(), plain.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    packed.resize(size);
    return packed;
}

class VeskZstdSourceTest : public ::testing::Test {
protected:
    // Writes `plain` compressed, a few bytes first so that frames are both gathered and taken
    // from the caller's buffer; returns the stored bytes.
    std::string Write(const std::string& name, const std::string& plain, bool seekable) {
        // Without kSeekable the writer produces one streamed frame, which is the single-frame case
        // below.
        const int access = File::kWrite | File::kCompressed | (seekable ? File::kSeekable : 0);
        Vesk::Stream* out = File::open(m_dir / name, access, false);
        EXPECT_NE(out, nullptr);
        // At most five bytes go first, so the rest arrives in a separate write; for empty data
        // both writes are zero-length.
        const std::size_t head = std::min<std::size_t>(plain.size(), 5);
        out->write(plain.data(), head);
        out->write(plain.data() + head, plain.size() - head);
        EXPECT_TRUE(File::close(out));
        return ReadFileBytes(m_dir / name);
    }

    TempDir m_dir;
};

// The read stream's buffers are sized from the compressed size and from the first frame's
// announced size; what does not fit them must still come through whole.
TEST_F(VeskZstdSourceTest, DataLargerThanTheReadBuffersSizedForItComesThroughWhole) {
    const std::string small = "ab", large = Varied(300000), zeros(1 << 20, '\0');
    const struct {
        const char* what;
        std::string plain, packed;
    } cases[] = {
        {"a small frame, then a large one", small + large, Frame(small) + Frame(large)},
        {"a tiny frame of a megabyte of zeros", zeros, Frame(zeros)},
        {"an empty frame, then a large one", large, Frame("") + Frame(large)},
        {"a streamed frame of a megabyte of zeros", zeros, Write("z", zeros, false)},
        {"a small streamed frame, then a large one", small + large,
         Write("s", small, false) + Frame(large)},
    };
    for (const auto& c : cases) {
        // Written once per case, since every piece size and source kind reads the same file.
        WriteFileBytes(m_dir / "data.z", c.packed);
        for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 18}) {
            for (bool fromMemory : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) +
                             (fromMemory ? ", from memory" : ", from a file"));
                Vesk::Stream* in = fromMemory ? File::openbuffer(c.packed.data(), c.packed.size(),
                                                                 File::kRead, "m")
                                              : File::open(m_dir / "data.z", File::kRead, false);
                // ASSERT stops the case before a null stream would be dereferenced.
                ASSERT_TRUE(in && in->iscompressed());
                std::string back, buffer(piece, '\0');
                // readsome returns 0 at the end, and only the got bytes of the buffer are kept.
                for (std::size_t got; (got = in->readsome(&buffer[0], piece)) > 0;)
                    back.append(buffer, 0, got);
                EXPECT_TRUE(File::close(in));
                EXPECT_TRUE(back == c.plain);
            }
        }
    }
}

TEST_F(VeskZstdSourceTest, SeekableFilesReadAnyRangeAndDecodeAsOneFrame) {
    // Empty, under one frame, exactly one frame, and three frames with a 17-byte partial fourth.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, kFrame, 3 * kFrame + 17}) {
        const std::string plain = Varied(size);
        const std::string packed = Write("seekable.z", plain, true);
        EXPECT_TRUE(ReadPlainBytes(m_dir / "seekable.z") == plain) << size;
        // The first frame announces only its own plain size: 3 * kFrame + 17 bytes give kFrame,
        // and 1000 bytes give 1000.
        EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), std::min(size, kFrame));

        const auto source = File::opensource(m_dir / "seekable.z");
        ASSERT_NE(source, nullptr) << size;
        ASSERT_EQ(source->size(), static_cast<std::int64_t>(size));
        EXPECT_TRUE(Read(*source, 0, size) == plain) << size;
        // Readers on several threads share the kept frames; odd ranges straddle a frame border.
        std::vector<std::thread> readers;
        // The size > 0 guard matters because random() % size would divide by zero for the empty
        // file.
        for (unsigned seed = 0; seed < 4 && size > 0; ++seed) {
            readers.emplace_back([&, seed] {
                std::mt19937 random(seed);
                for (int i = 0; i < 50; ++i) {
                    // A multiple of kFrame from 0 up to the last frame's start.
                    const std::size_t border = kFrame * (random() % (size / kFrame + 1));
                    // Odd rounds start 50 bytes before a border, so a count of up to 599 bytes can
                    // reach into the next frame; even rounds start anywhere.
                    const std::size_t from = i % 2 && border >= 50 ? border - 50 : random() % size;
                    // Clipped so that from + count never passes the end.
                    const std::size_t count = std::min<std::size_t>(random() % 600, size - from);
                    EXPECT_TRUE(Read(*source, from, count) == plain.substr(from, count)) << size;
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        // One byte at offset size lies past the end; rfind at position 0 checks that the message
        // starts with the prefix.
        EXPECT_EQ(Read(*source, size, 1).rfind("damaged: Bytes missing", 0), 0u);
    }
}

TEST_F(VeskZstdSourceTest, DamageIsFoundInItsFrameAndUntrustedTablesFallBack) {
    const std::string plain = Varied(3 * kFrame + 17);
    const std::string packed = Write("good.z", plain, true);
    const std::string single = Write("single.z", plain, false);
    // The file ends in a 9-byte trailer, preceded by four 8-byte entries, one per frame. In each
    // entry the compressed size comes first and the plain size follows at offset 4, so table + 28
    // is the last frame's plain size.
    const std::size_t table = packed.size() - 9 - 4 * 8;  // the four entries
    const auto entry = [&](int i) { return Vesk_Endian::DecodeUINT32LE(&packed[table + 8 * i]); };
    // The byte offset where frame 2 starts: the compressed sizes of frames 0 and 1 added together.
    const std::size_t frame2 = entry(0) + entry(1);
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::size_t size;  // of the plain bytes read; 0: no source
        int damagedFrame;  // -1: none
    };
    const Case cases[] = {
        {"a byte flipped in frame 1", [&](std::string& b) { b[entry(0) + entry(1) / 2] ^= 0x20; },
         plain.size(), 1},
        {"the last plain size one short", [&](std::string& b) { --b[table + 28]; },
         plain.size() - 1, 3},
        {"a compressed size one long", [&](std::string& b) { ++b[table + 8]; }, plain.size(), -1},
        {"a single frame", [&](std::string& b) { b = single; }, plain.size(), -1},
        {"cut inside the table", [&](std::string& b) { b.pop_back(); }, 0, -1},
        {"cut inside frame 2", [&](std::string& b) { b.resize(frame2 + 10); }, 0, -1},
        {"cut after frame 1, which loses the table", [&](std::string& b) { b.resize(frame2); },
         2 * kFrame, -1},
        {"noise after the magic", [&](std::string& b) { b = b.substr(0, 4) + "noise"; }, 0, -1},
    };
    const std::string path = m_dir / "damaged.z";
    for (const Case& c : cases) {
        std::string bytes = packed;
        c.change(bytes);
        WriteFileBytes(path, bytes);
        const auto source = File::opensource(path);
        // A size of 0 in a case means opensource must refuse the file and return null.
        ASSERT_EQ(source != nullptr, c.size > 0) << c.what;
        if (!source) continue;
        ASSERT_EQ(source->size(), static_cast<std::int64_t>(c.size)) << c.what;
        // One step per frame; frame is the index that a damage message names.
        for (std::size_t from = 0; from < c.size; from += kFrame) {
            const int frame = static_cast<int>(from / kFrame);
            // Whole frames are decoded into the caller's buffer, parts through the kept ones.
            for (const std::size_t skip : {std::size_t{0}, std::size_t{3}}) {
                // With skip 0 a whole frame, or the short last one, is read; with skip 3 the read
                // starts three bytes in and stops at the same frame end.
                const std::size_t count = std::min(kFrame, c.size - from) - skip;
                const std::string want = frame == c.damagedFrame
                                             ? "damaged: Damaged compressed frame " +
                                                   std::to_string(frame) + " in '" + path + "'."
                                             : plain.substr(from + skip, count);
                EXPECT_TRUE(Read(*source, from + skip, count) == want) << c.what << ", " << frame;
            }
        }
    }
    // A file cut short under an open source gives an error, never a crash.
    const auto cut = File::opensource(m_dir / "good.z");
    // The file is cut to 100 bytes while the source is open, so frame 1, which the read at kFrame
    // + 1 needs, is gone.
    ASSERT_TRUE(cut && File::resize_f(m_dir / "good.z", 100));
    EXPECT_EQ(Read(*cut, kFrame + 1, 10),
              "damaged: Bytes missing from '" + m_dir / "good.z" + "'.");
}

}  // namespace
