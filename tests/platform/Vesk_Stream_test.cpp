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

struct StreamCloser {
    void operator()(Vesk::Stream* stream) const { File::close(stream); }
};
using StreamPtr = std::unique_ptr<Vesk::Stream, StreamCloser>;

class VeskStreamTest : public ::testing::Test {
protected:
    StreamPtr Open(const std::string& name, int access) {
        return StreamPtr(File::open(m_dir / name, access, (access & File::kWrite) != 0));
    }
    // Writes with `fill` into `name` and returns the file's bytes.
    template <typename Fill>
    std::string Written(const std::string& name, int access, Fill fill) {
        StreamPtr out = Open(name, access);
        EXPECT_NE(out, nullptr);
        fill(*out);
        EXPECT_TRUE(File::close(out.release()));
        return ReadFileBytes(m_dir / name);
    }
    // Every byte of a valid compressed file, then its prefixes are read back in turn.
    std::string CompressedSample(const std::string& name, std::string* plain) {
        std::mt19937 random(7);
        plain->clear();
        for (int i = 0; i < 300000; ++i) plain->push_back(static_cast<char>('a' + random() % 7));
        return Written(name, File::kWrite | File::kCompressed,
                       [&](Vesk::Stream& s) { s.write(plain->data(), plain->size()); });
    }

    TempDir m_dir;
};

TEST_F(VeskStreamTest, IntegersAndStringsHaveTheirFixedBytes) {
    const std::string bytes = Written("enc", File::kWrite, [](Vesk::Stream& s) {
        s.writeuint32(258);
        s.writestring("abc");
        s.writestring("");
        s.write(static_cast<unsigned char>(0xFE));
    });
    EXPECT_EQ(bytes, std::string("\x02\x01\x00\x00"
                                 "\x03\x00\x00\x00"
                                 "abc"
                                 "\x00\x00\x00\x00\xFE",
                                 16));
}

TEST_F(VeskStreamTest, StringWithZeroBytesRoundTripsInBothForms) {
    const Str text("a\0b\0", 4);
    for (int access : {File::kWrite, File::kWrite | File::kCompressed}) {
        Written("zero", access, [&](Vesk::Stream& s) {
            s.writestring(text);
            s.writeuint32(0xDEADBEEF);
        });
        StreamPtr in = Open("zero", File::kRead);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->iscompressed(), (access & File::kCompressed) != 0);
        Str back;
        in->readstring(back);
        EXPECT_EQ(back, text);
        EXPECT_EQ(in->readuint32(), 0xDEADBEEFu);
        EXPECT_EQ(in->getfoffset(), 12);
    }
}

// Short data and absurd lengths, plain and compressed, throw instead of giving short data or
// allocating what the length claims.
TEST_F(VeskStreamTest, ShortDataAndAbsurdLengthsThrow) {
    Written("short", File::kWrite, [](Vesk::Stream& s) { s.write("abc", 3); });
    char buffer[10];
    try {
        Open("short", File::kRead)->read(buffer, 4);
        FAIL() << "short read accepted";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getKind(), IOException::kEndOfData);
    }
    EXPECT_THROW(Open("short", File::kRead)->readuint32(), IOException);

    Str text;
    for (int access : {File::kWrite, File::kWrite | File::kCompressed}) {
        const bool compressed = (access & File::kCompressed) != 0;
        Written("huge", access, [&](Vesk::Stream& s) {
            s.writeuint32(compressed ? 0x7FFFFFFFu : 0xFFFFFFF0u);
            s.write("xy", 2);
        });
        StreamPtr in = Open("huge", File::kRead);
        // A compressed stream cannot know its length: it fails at the end of the real data.
        EXPECT_EQ(in->remaining() == -1, compressed);
        EXPECT_THROW(in->readstring(text), IOException) << access;
    }

    Written("long", File::kWrite, [](Vesk::Stream& s) { s.writestring("0123456789"); });
    try {
        Open("long", File::kRead)->readstring(buffer, sizeof buffer);
        FAIL() << "string longer than its buffer accepted";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getKind(), IOException::kDamagedData);
        EXPECT_STREQ(buffer, "");
    }
}

TEST_F(VeskStreamTest, CompressedFormIsSmallerAndDetectedWhateverTheAccessValue) {
    std::string plain;
    const std::string packed = CompressedSample("big.z", &plain);
    EXPECT_LT(packed.size(), plain.size() / 2);
    EXPECT_EQ(packed.substr(0, 4), "\x28\xB5\x2F\xFD");
    for (int access : {File::kRead, File::kRead | File::kCompressed}) {
        StreamPtr in = Open("big.z", access);
        std::string back(plain.size(), '\0');
        in->read(&back[0], back.size());
        EXPECT_EQ(back, plain);
        char extra;
        EXPECT_EQ(in->readsome(&extra, 1), 0u);
    }
    Written("plain", File::kWrite, [](Vesk::Stream& s) { s.writeuint32(1); });
    StreamPtr in = Open("plain", File::kRead | File::kCompressed);
    EXPECT_FALSE(in->iscompressed());
    EXPECT_EQ(in->readuint32(), 1u);
}

TEST_F(VeskStreamTest, TruncatedCompressedFileThrowsAtEveryCut) {
    std::string plain;
    const std::string packed = CompressedSample("cut.z", &plain);
    // Every cut inside the first and last 64 bytes, and a stride through the middle.
    for (std::size_t length = 4; length < packed.size(); ++length) {
        if (length > 64 && length < packed.size() - 64 && length % 97 != 0) continue;
        WriteFileBytes(m_dir / "cut.z", packed.substr(0, length));
        StreamPtr in = Open("cut.z", File::kRead);
        ASSERT_NE(in, nullptr);
        // Even a cut that only loses the end mark is noticed when the reader reaches it.
        char buffer[65536];
        EXPECT_THROW(while (in->readsome(buffer, sizeof buffer) > 0){}, IOException)
            << "cut at " << length;
    }
}

// The contexts of the compressor and decompressor pass from stream to stream: what one stream
// left in them, even a failure, must not show in the next.
TEST_F(VeskStreamTest, CompressedStreamsDoNotDependOnTheStreamsBeforeThem) {
    std::string plain;
    const std::string first = CompressedSample("first.z", &plain);
    const std::string other(200000, 'q');
    Written("other.z", File::kWrite | File::kCompressed,
            [&](Vesk::Stream& s) { s.write(other.data(), other.size()); });
    // A flipped byte is found wherever it lies.
    for (const std::size_t at : {first.size() / 3, first.size() / 2}) {
        std::string damaged = first;
        damaged[at] ^= at == first.size() / 3 ? 0x41 : 0x20;
        WriteFileBytes(m_dir / "damaged.z", damaged);
        StreamPtr in = Open("damaged.z", File::kRead);
        std::string back(plain.size(), '\0');
        EXPECT_THROW(in->read(&back[0], back.size()), IOException) << at;
    }
    EXPECT_EQ(CompressedSample("again.z", &plain), first);
    StreamPtr in = Open("again.z", File::kRead);
    std::string back(plain.size(), '\0');
    in->read(&back[0], back.size());
    EXPECT_EQ(back, plain);
}

// Plain streams seek anywhere and write in place; compressed ones only go forward. kTruncate
// changes nothing: 14 writes as 10.
TEST_F(VeskStreamTest, PositioningReadWriteAndAccessValues) {
    Written("pos", File::kWrite, [](Vesk::Stream& s) { s.write("0123456789", 10); });
    StreamPtr in = Open("pos", File::kRead);
    in->seekend();
    EXPECT_EQ(in->getfoffset(), 10);
    EXPECT_EQ(in->remaining(), 0);
    in->setfoffset(4);
    EXPECT_EQ(in->remaining(), 6);
    unsigned char byte = 0;
    in->read(byte);
    EXPECT_EQ(byte, '4');

    Written("pos.z", File::kWrite | File::kCompressed,
            [](Vesk::Stream& s) { s.write("0123456789", 10); });
    StreamPtr packed = Open("pos.z", File::kRead);
    packed->setfoffset(6);
    packed->read(byte);
    EXPECT_EQ(byte, '6');
    EXPECT_THROW(packed->setfoffset(2), IOException);
    packed->seekend();
    EXPECT_EQ(packed->getfoffset(), 10);

    StreamPtr both = Open("pos", File::kRead | File::kWrite);
    ASSERT_NE(both, nullptr);
    both->setfoffset(2);
    both->write("XY", 2);
    both->read(byte);
    EXPECT_EQ(byte, '4');
    both.reset();
    EXPECT_EQ(ReadFileBytes(m_dir / "pos"), "01XY456789");
    EXPECT_EQ(Open("pos", 11), nullptr);  // compressed cannot be read and written at once
    EXPECT_EQ(Open("missing", File::kRead), nullptr);
    const auto x = [](Vesk::Stream& s) { s.writestring("x"); };
    EXPECT_EQ(Written("ten", 10, x), Written("fourteen", 14, x));
}

}  // namespace

// Streams over memory must give exactly the bytes a file would hold, so that a database can
// keep a stream in memory and write it into its file later.
TEST_F(VeskStreamTest, MemoryStreamsHoldTheBytesAFileWould) {
    std::string plain;
    const std::string onDisk = CompressedSample("c", &plain);
    for (const int access : {int(File::kWrite), File::kWrite | File::kCompressed}) {
        char* buffer = nullptr;
        std::size_t size = 0;
        Vesk::Stream* out = File::openmemory(access, &buffer, &size, "mem");
        ASSERT_NE(out, nullptr);
        out->write(plain.data(), plain.size());
        EXPECT_TRUE(File::close(out));
        const std::string held(buffer, size);
        std::free(buffer);
        EXPECT_EQ(held, access == File::kWrite ? plain : onDisk);

        StreamPtr in(File::openbuffer(held.data(), held.size(), File::kRead, "mem"));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->iscompressed(), access != File::kWrite);
        std::string back(plain.size(), '\0');
        in->read(&back[0], back.size());
        EXPECT_EQ(back, plain);
        char more;
        EXPECT_EQ(in->readsome(&more, 1), 0u);
    }
    // Raw reading hands out the stored form; a plain buffer knows how much is left.
    StreamPtr raw(File::openbuffer(onDisk.data(), onDisk.size(), File::kRead | File::kRaw, "r"));
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->iscompressed());
    EXPECT_EQ(raw->remaining(), static_cast<std::int64_t>(onDisk.size()));
    StreamPtr empty(File::openbuffer(nullptr, 0, File::kRead, "e"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->remaining(), 0);
    EXPECT_THROW(empty->readuint32(), IOException);
    // Neither writes where it reads, nor reads where it writes.
    char* buffer = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(File::openbuffer("x", 1, File::kWrite, "w"), nullptr);
    EXPECT_EQ(File::openmemory(File::kRead, &buffer, &size, "r"), nullptr);
    EXPECT_EQ(File::openmemory(File::kWrite, nullptr, &size, "r"), nullptr);
}

namespace {

// A compressed stream written and read back in memory: whether the text came back.
bool RoundTrips(const char* text) {
    char* buffer = nullptr;
    std::size_t size = 0;
    Vesk::Stream* out = File::openmemory(File::kWrite | File::kCompressed, &buffer, &size, "exit");
    if (!out) return false;
    out->write(text, std::strlen(text));
    const bool closed = File::close(out);
    const std::string held(buffer, size);
    std::free(buffer);
    StreamPtr in(File::openbuffer(held.data(), held.size(), File::kRead, "exit"));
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

}  // namespace

// A host's static database may write compressed streams while the program ends; its streams
// must not meet a spare context that the end of the thread has freed.
TEST(VeskStreamAtExit, CompressedStreamsWorkInTheDestructorsOfStaticObjects) {
    static CompressesAtExit atExit;
    EXPECT_TRUE(RoundTrips("stream in the test"));
    EXPECT_TRUE(RoundTrips("another stream, on the spare context"));
}
