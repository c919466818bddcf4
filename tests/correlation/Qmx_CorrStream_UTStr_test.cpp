// The portable stream over files of the portability layer, plain and compressed: the bytes
// it leaves in the file, and the layer's failures turned into the database's errors.
#include "Qmx_CorrStream_UTStr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "TempDir.h"
#include "Vesk_File.h"
#include "Vesk_Stream.h"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Str = Vesk::StringBase<char>;
using Damaged = Qmx_CorrException::InvalidDatabaseFormat;

constexpr int kPlainRead = 1;
constexpr int kPlainWrite = 2;
constexpr int kPortableRead = 9;
constexpr int kPortableWrite = 10;

const auto kDamagedText = qmxtest::InvalidFormat("db.cpd");

class CorrStreamUTStrTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir / "s"; }
    // A record of every primitive, as a portable stream writes it.
    void WriteRecord(int access) {
        Qmx_CorrStream_UTStr out(Path(), access, true, "db.cpd");
        out.WriteUINT32(258);
        out.WriteString(Str("a\0b", 3));
        out.WriteBool(true);
        out.WriteUINT8(0x7F);
        out.write("zz", 2);
    }
    // Reads the record back; throws where the data cannot satisfy it.
    void ReadRecord(int access) {
        Qmx_CorrStream_UTStr in(Path(), access, false, "db.cpd");
        EXPECT_EQ(in.ReadUINT32(), 258u);
        EXPECT_EQ(in.ReadString(), Str("a\0b", 3));
        EXPECT_TRUE(in.ReadBool());
        EXPECT_EQ(in.ReadUINT8(), 0x7F);
        char raw[2];
        in.read(raw, 2);
        EXPECT_EQ(std::string(raw, 2), "zz");
    }
    TempDir m_dir;
    const std::string m_record{
        "\x02\x01\0\0"
        "\x03\0\0\0a\0b"
        "\x01\x7Fzz",
        15};
};

// A plain file holds the record bytes as they are; a portable one one compressed frame of them.
TEST_F(CorrStreamUTStrTest, FilesHoldTheRecordPlainOrCompressed) {
    WriteRecord(kPlainWrite);
    EXPECT_EQ(ReadFileBytes(Path()), m_record);
    ReadRecord(kPlainRead);

    WriteRecord(kPortableWrite);
    EXPECT_EQ(ReadFileBytes(Path()).substr(0, 4), "\x28\xB5\x2F\xFD");
    EXPECT_EQ(ReadPlainBytes(Path()), m_record);
    ReadRecord(kPortableRead);
}

// Cut short, not decoding, or a string longer than the file. (Frames cut or flipped
// anywhere: archive_corruption_test, DamagedCompressedStreamsAreRefused.)
TEST_F(CorrStreamUTStrTest, CutOrDamagedFilesAreInvalidDatabaseFormat) {
    WriteRecord(kPlainWrite);
    const std::string plain = ReadFileBytes(Path());
    for (std::size_t length = 0; length < plain.size(); ++length) {
        WriteFileBytes(Path(), plain.substr(0, length));
        EXPECT_THAT([&] { ReadRecord(kPortableRead); }, ThrowsMessage<Damaged>(kDamagedText))
            << "cut at " << length;
    }
    WriteFileBytes(Path(), std::string("\x28\xB5\x2F\xFD\xFF\xFF\xFF\xFF\xFF\xFF", 10));
    EXPECT_THAT([&] { ReadRecord(kPortableRead); },
                ThrowsMessage<Damaged>(qmxtest::InvalidFormat("db.cpd", "does not decode")));
    // The compressed form cannot tell its length: the string is read in pieces until the
    // data ends, never allocated whole.
    for (int access : {kPlainWrite, kPortableWrite}) {
        Vesk::Stream* out = Vesk::File::open(Path(), access, true);
        out->writeuint32(0x7FFFFFFFu);
        out->write("abc", 3);
        Vesk::File::close(out);
        Qmx_CorrStream_UTStr in(Path(), kPortableRead, false, "db.cpd");
        EXPECT_THAT([&] { in.ReadString(); }, ThrowsMessage<Damaged>(kDamagedText))
            << "access " << access;
    }
}

TEST_F(CorrStreamUTStrTest, RefusedWritesAndPositionsBecomeTheDatabasesErrors) {
    WriteRecord(kPortableWrite);
    Qmx_CorrStream_UTStr in(Path(), kPortableRead, false, "db.cpd");
    EXPECT_THAT([&] { in.WriteUINT32(1); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(
                    StrEq("Qmx_CorrException::CannotWriteDatabase. Unable to write 'db.cpd'.\n")));
    in.SeekPos(8);  // forward: decoded and dropped
    EXPECT_TRUE(in.ReadBool());
    EXPECT_THAT([&] { in.SeekPos(0); }, ThrowsMessage<Damaged>(kDamagedText));
    // The compressed form cannot be read and written at once. (A file that cannot be opened is
    // named whole: Qmx_CorrStream_Internal_test, OwnFileCountsItsOwnWritesAndErrorsNameTheFile.)
    EXPECT_THROW(Qmx_CorrStream_UTStr s(Path(), 11, false), Qmx_CorrException::CannotReadDatabase);
}

}  // namespace
