#include "Vesk_Stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "TempDir.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"

namespace {

using Vesk::File;
using Vesk::IOException;
using Str = Vesk::StringBase<char>;
using StreamPtr = std::unique_ptr<Vesk::Stream, bool (*)(Vesk::Stream*)>;
constexpr int kPacked = File::kWrite | File::kCompressed;

StreamPtr Own(Vesk::Stream* stream) { return StreamPtr(stream, File::close); }

// 300,000 letters of a small alphabet: compressible, and longer than any buffer of the reader.
std::string Sample() {
    std::mt19937 random(7);
    std::string plain;
    for (int i = 0; i < 300000; ++i) plain.push_back(static_cast<char>('a' + random() % 7));
    return plain;
}

// The exception kind of `read`, or -1 when it threw none.
template <typename Read>
int KindOf(Read read) {
    try {
        read();
    } catch (const IOException& e) {
        return e.getKind();
    }
    return -1;
}

class VeskStreamTest : public ::testing::Test {
protected:
    StreamPtr Open(const std::string& name, int access) {
        return Own(File::open(m_dir / name, access, (access & File::kWrite) != 0));
    }
    // Writes `bytes` into `name` and returns the file's bytes.
    std::string WrittenBytes(const std::string& name, int access, const std::string& bytes) {
        StreamPtr out = Open(name, access);
        EXPECT_NE(out, nullptr);
        out->write(bytes.data(), bytes.size());
        EXPECT_TRUE(File::close(out.release()));
        return ReadFileBytes(m_dir / name);
    }
    // The whole plain content, and that nothing follows it.
    static std::string ReadAll(Vesk::Stream& in, std::size_t size) {
        std::string back(size, '\0');
        in.read(&back[0], size);
        char more;
        EXPECT_EQ(in.readsome(&more, 1), 0u);
        return back;
    }

    TempDir m_dir;
};

// Short data and absurd lengths, plain and compressed, throw instead of giving short data or
// allocating what the length claims; a string must leave room for its end mark.
TEST_F(VeskStreamTest, ShortDataAbsurdLengthsAndStringsLongerThanTheirBufferThrow) {
    char buffer[10];
    WrittenBytes("short", File::kWrite, "abc");
    EXPECT_EQ(KindOf([&] { Open("short", File::kRead)->read(buffer, 4); }),
              IOException::kEndOfData);
    EXPECT_EQ(KindOf([&] { Open("short", File::kRead)->readuint32(); }), IOException::kEndOfData);
    for (int access : {File::kWrite, kPacked}) {
        WrittenBytes(
            "huge", access,
            std::string(access == kPacked ? "\xFF\xFF\xFF\x7F" : "\xF0\xFF\xFF\xFF") + "xy");
        StreamPtr in = Open("huge", File::kRead);
        // A compressed stream cannot know its length: it fails at the end of the real data.
        EXPECT_EQ(in->remaining() == -1, access == kPacked);
        Str text;
        EXPECT_NE(KindOf([&] { in->readstring(text); }), -1) << access;
    }
    WrittenBytes("long", File::kWrite, std::string("\x0A\0\0\0", 4) + "0123456789");
    EXPECT_EQ(KindOf([&] { Open("long", File::kRead)->readstring(buffer, sizeof buffer); }),
              IOException::kDamagedData);
    EXPECT_STREQ(buffer, "");
}

// The compressed form is recognised whatever the access value; every cut of it is noticed,
// even one that only loses the end mark. The contexts of the compressor and decompressor pass
// from stream to stream: what one stream left in them, even a failure, must not show in the
// next.
TEST_F(VeskStreamTest, CompressedFormIsDetectedAndEveryCutThrows) {
    const std::string plain = Sample();
    const std::string packed = WrittenBytes("big.z", kPacked, plain);
    EXPECT_LT(packed.size(), plain.size() / 2);
    for (int access : {File::kRead, File::kRead | File::kCompressed})
        EXPECT_EQ(ReadAll(*Open("big.z", access), plain.size()), plain);
    WrittenBytes("plain", File::kWrite, "1234");
    EXPECT_FALSE(Open("plain", File::kRead | File::kCompressed)->iscompressed());

    // Every cut inside the first and last 64 bytes, and a stride through the middle.
    for (std::size_t length = 4; length < packed.size(); ++length) {
        if (length > 64 && length < packed.size() - 64 && length % 97 != 0) continue;
        WriteFileBytes(m_dir / "cut.z", packed.substr(0, length));
        EXPECT_NE(KindOf([&] { ReadPlainBytes(m_dir / "cut.z"); }), -1) << "cut at " << length;
    }
    WrittenBytes("other.z", kPacked, std::string(200000, 'q'));
    EXPECT_EQ(WrittenBytes("again.z", kPacked, plain), packed);
    EXPECT_EQ(ReadPlainBytes(m_dir / "again.z"), plain);
}

// Plain streams seek anywhere and write in place. (Compressed ones only go forward and are never
// read and written at once: Qmx_CorrStream_UTStr_test,
// RefusedWritesAndPositionsBecomeTheDatabasesErrors.)
TEST_F(VeskStreamTest, PlainStreamsSeekAndWriteInPlace) {
    WrittenBytes("pos", File::kWrite, "0123456789");
    StreamPtr both = Open("pos", File::kRead | File::kWrite);
    ASSERT_NE(both, nullptr);
    both->setfoffset(2);
    both->write("XY", 2);
    unsigned char byte = 0;
    both->read(byte);
    EXPECT_EQ(byte, '4');
    EXPECT_EQ(both->remaining(), 5);
    both.reset();
    EXPECT_EQ(ReadFileBytes(m_dir / "pos"), "01XY456789");
}

// A compressed stream written and read back in memory: whether the text came back.
bool RoundTrips(const char* text) {
    char* buffer = nullptr;
    std::size_t size = 0;
    Vesk::Stream* out = File::openmemory(kPacked, &buffer, &size, "exit");
    if (!out) return false;
    out->write(text, std::strlen(text));
    const bool closed = File::close(out);
    const std::string held(buffer, size);
    std::free(buffer);
    StreamPtr in = Own(File::openbuffer(held.data(), held.size(), File::kRead, "exit"));
    if (!closed || !in) return false;
    std::string back(std::strlen(text), '\0');
    in->read(&back[0], back.size());
    return back == text;
}

// Destroyed after the thread's own objects, the spare contexts among them. A destructor at
// exit cannot fail a test, so it ends the program with a status of its own.
struct CompressesAtExit {
    ~CompressesAtExit() {
        if (!RoundTrips("first stream at exit") || !RoundTrips("second stream at exit"))
            std::_Exit(3);
    }
};

// A host's static database may write compressed streams while the program ends; its streams
// must not meet a spare context that the end of the thread has freed.
TEST(VeskStreamAtExit, CompressedStreamsWorkInTheDestructorsOfStaticObjects) {
    static CompressesAtExit atExit;
    EXPECT_TRUE(RoundTrips("stream in the test"));
    EXPECT_TRUE(RoundTrips("another stream, on the spare context"));
}

}  // namespace
