// The internal stream over a caller's string stream and over a file of its own: exact bytes,
// one position for reading and writing, and refused reads that leave the stream usable.
#include "Qmx_CorrStream_Internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "TempDir.h"

namespace {

using qmxtest::InvalidFormat;
using qmxtest::U32;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Str = Vesk::StringBase<char>;
using Damaged = Qmx_CorrException::InvalidDatabaseFormat;

constexpr int kReadWrite = static_cast<int>(std::ios::in | std::ios::out | std::ios::binary);

class CorrStreamInternalTest : public ::testing::Test {
protected:
    CorrStreamInternalTest() : m_stream(&m_bytes, "db.cpd") {}
    // Stream contents that a damaged file might hold.
    void Hold(const std::string& bytes) {
        m_bytes.str(bytes);
        m_stream.SeekPos(0);
    }

    std::stringstream m_bytes;
    Qmx_CorrStream_Internal m_stream;
};

// Every primitive's bytes; the record cut at any length is refused, never read short.
TEST_F(CorrStreamInternalTest, EachPrimitiveWritesItsFixedBytesAndACutRecordIsRefused) {
    m_stream.WriteUINT32(258);
    m_stream.WriteUINT32(0xFFFFFFFEu);
    m_stream.WriteString("abc");
    m_stream.WriteString("");
    m_stream.WriteString(Str("a\0", 2));
    m_stream.WriteBool(true);
    m_stream.WriteBool(false);
    m_stream.WriteUINT8(0x80);
    m_stream.write("\0x\0", 3);
    const std::string whole = m_bytes.str();
    EXPECT_EQ(whole, U32(258) + U32(0xFFFFFFFEu) + U32(3) + "abc" + U32(0) + U32(2) +
                         std::string("a\0\x01\0\x80\0x\0", 8));
    const auto readAll = [&] {
        m_stream.ReadUINT32(), m_stream.ReadUINT32();
        m_stream.ReadString(), m_stream.ReadString(), m_stream.ReadString();
        m_stream.ReadBool(), m_stream.ReadBool(), m_stream.ReadUINT8();
        char raw[3];
        m_stream.read(raw, 3);
    };
    for (std::size_t length = 0; length < whole.size(); ++length) {
        Hold(whole.substr(0, length));
        EXPECT_THAT(readAll, ThrowsMessage<Damaged>(InvalidFormat("db.cpd")))
            << "cut at " << length;
    }
}

TEST_F(CorrStreamInternalTest, CallersStreamWrittenBehindItsBackIsMeasuredAgain) {
    EXPECT_EQ(m_stream.BytesLeft(), 0);
    m_bytes.write("\x2A\0\0\0", 4);
    EXPECT_EQ(m_stream.BytesLeft(), 4);
    EXPECT_EQ(m_stream.ReadUINT32(), 42u);
}

// A refused read or seek moves nothing: reading on from the old position is right.
TEST_F(CorrStreamInternalTest, RefusedReadsAndSeeksLeaveTheStreamUsable) {
    Hold(U32(0xFFFFFFF0u) + "abc");
    EXPECT_THROW(m_stream.ReadString(), Damaged);
    m_stream.SeekPos(4);
    EXPECT_THAT([&] { m_stream.SeekPos(8); }, ThrowsMessage<Damaged>(InvalidFormat("db.cpd")));
    char rest[3];
    m_stream.read(rest, 3);
    EXPECT_EQ(std::string(rest, 3), "abc");
    EXPECT_THROW(m_stream.read(rest, 1), Damaged);
    m_stream.SeekPos(0);
    EXPECT_EQ(m_stream.ReadUINT32(), 0xFFFFFFF0u);
}

// Overwriting keeps the end; writing past it moves it.
TEST(CorrStreamInternalFile, OwnFileCountsItsOwnWritesAndErrorsNameTheFile) {
    TempDir dir;
    Qmx_CorrStream_Internal stream(dir / "s", kReadWrite | static_cast<int>(std::ios::trunc));
    stream.WriteUINT32(1);
    stream.WriteUINT32(2);
    stream.SeekPos(0);
    EXPECT_EQ(stream.BytesLeft(), 8);
    stream.WriteUINT32(7);
    EXPECT_EQ(stream.BytesLeft(), 4);
    stream.SeekEnd();
    stream.WriteString("xy");
    stream.SeekPos(0);
    EXPECT_EQ(stream.BytesLeft(), 14);
    EXPECT_EQ(stream.ReadUINT32(), 7u);
    EXPECT_EQ(stream.ReadUINT32(), 2u);
    EXPECT_EQ(stream.ReadString(), "xy");
    EXPECT_THAT([&] { stream.ReadBool(); }, ThrowsMessage<Damaged>(InvalidFormat(dir / "s")));
    // Errors name the given name, or the path when the file does not open.
    WriteFileBytes(dir / "r", "ab");
    Qmx_CorrStream_Internal reader(dir / "r", static_cast<int>(std::ios::in | std::ios::binary),
                                   "db.cpd");
    EXPECT_THAT([&] { reader.ReadUINT32(); }, ThrowsMessage<Damaged>(InvalidFormat("db.cpd")));
    EXPECT_THAT([&] { reader.WriteUINT32(1); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(
                    StrEq("Qmx_CorrException::CannotWriteDatabase. Unable to write 'db.cpd'.\n")));
    // Opening names what could not be opened, whatever name later errors carry.
    EXPECT_THAT([&] { Qmx_CorrStream_Internal s(dir / "none", kReadWrite, "db.cpd"); },
                ThrowsMessage<Qmx_CorrException::CannotReadDatabase>(
                    StrEq("Qmx_CorrException::CannotReadDatabase. Unable to read '" + dir / "none" +
                          "': the file cannot be opened.\n")));
}

}  // namespace
