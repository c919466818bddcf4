#include "Qmx_CorrDb_Internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "RecordIo.h"
#include "TempDir.h"
#include "Vesk_Env.h"
#include "Vesk_FaultInjector.h"
#include "Vesk_File.h"
#include "Vesk_Stream.h"

namespace {

using qmxtest::InvalidFormat;
using qmxtest::Streams;
using qmxtest::U32;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Str = Vesk::StringBase<char>;

// The suite runs twice: plain, and with OBR_QMX_USE_COMPRESSION set (own test program).
bool Compressed() { return Vesk_Env::GetEnv("OBR_QMX_USE_COMPRESSION") != nullptr; }

class CorrDbInternalTest : public ::testing::Test {
protected:
    void TearDown() override { Vesk::FaultInjector::Disarm(); }

    std::string DbPath() const { return m_dir / "test.cpd"; }
    std::unique_ptr<Qmx_CorrDb_Internal> OpenDb() {
        return std::make_unique<Qmx_CorrDb_Internal>(DbPath());
    }
    static void Write(Qmx_CorrDb& db, const std::string& name, const std::string& bytes,
                      int mode = 6) {
        Qmx_CorrStream* stream = db.OpenStream(name, mode);
        ASSERT_NE(stream, nullptr) << name;
        stream->write(bytes.data(), static_cast<unsigned>(bytes.size()));
        db.CloseStream(stream);
    }
    // A database of `streams` (internal ones), committed and closed.
    void CommitStreams(const Streams& streams) {
        auto db = OpenDb();
        for (const auto& stream : streams) Write(*db, stream.first, stream.second);
        db->Commit();
    }
    static std::string Read(Qmx_CorrDb& db, const std::string& name, int mode = 1) {
        return qmxtest::ReadStream(db, name, mode);
    }
    // The plain bytes of the committed file, whichever form it was written in, but for the
    // checksum record that every commit writes last.
    std::string CommittedBytes() const {
        return qmxtest::WithoutChecksums(ReadPlainBytes(DbPath()));
    }
    // No private directory of a database and no half-written commit is left.
    bool NothingLeftBehind() const {
        return std::filesystem::is_empty(m_dir / "tmp") &&
               !Vesk::File::exist(DbPath() + ".commit-tmp");
    }
    // Opens `bytes` as a database file and says how it went: "" when it opened.
    std::string OpenOutcome(const std::string& bytes) {
        WriteFileBytes(DbPath(), bytes);
        try {
            Qmx_CorrDb_Internal db(DbPath());
        } catch (const Qmx_CorrException::InvalidDatabaseFormat& e) {
            return e.what();
        }
        return std::string();
    }

    TempDir m_dir;
    ScopedTmpdir m_tmp{m_dir / "tmp"};
};

// A missing file is made empty at once and committed as the magic and no streams. Whatever
// order a file's directory has, a commit writes the directory and then the bodies in name
// order, streams made since ("0", "ba") among those copied from the file.
TEST_F(CorrDbInternalTest, CommittedFileHoldsDirectoryThenBodiesInNameOrder) {
    {
        auto db = OpenDb();
        EXPECT_EQ(Vesk::File::getsize_noopen(DbPath()), 0);
        db->Commit();
    }
    EXPECT_EQ(CommittedBytes(), qmxtest::PackCpd({}));
    EXPECT_EQ(ReadFileBytes(DbPath()).substr(0, 4),
              Compressed() ? std::string("\x28\xB5\x2F\xFD") : U32(16));
    EXPECT_TRUE(NothingLeftBehind());
    WriteFileBytes(DbPath(), qmxtest::PackCpd({{"b", "2"}, {"c", "33"}, {"a", "1"}}));
    {
        auto db = OpenDb();
        EXPECT_EQ(Read(*db, "a") + Read(*db, "b") + Read(*db, "c"), "1233");
        Write(*db, "ba", "");
        Write(*db, "0", "xy");
        db->Commit();
    }
    EXPECT_EQ(CommittedBytes(),
              qmxtest::PackCpd({{"0", "xy"}, {"a", "1"}, {"b", "2"}, {"ba", ""}, {"c", "33"}}));
}

// A stream that the commit writes itself goes into the file once, as given; one whose writer
// strays from the length it announced, or throws, stops the commit with the file untouched,
// and the next commit no longer runs it. After a commit, the streams are read from the new
// file: a file stream written before is gone from the temporary directory once closed.
TEST_F(CorrDbInternalTest, CommitWritersAndTheFileACommitLeaves) {
    auto db = OpenDb();
    Write(*db, "kept", "k");
    db->Commit();
    const std::string before = ReadFileBytes(DbPath());
    const auto writer = [](std::vector<std::string> pieces) {
        return [pieces](const Qmx_CorrDb::ByteEmitter& emit) {
            for (const std::string& piece : pieces) {
                if (piece == "!")
                    throw Qmx_CorrException::CannotReadDatabase("Quillmark", "t", "1", 1);
                emit(piece.data(), piece.size());
            }
        };
    };
    // Short, long, and a throw ("!") after a start.
    const std::vector<std::vector<std::string>> kStraying = {{"ab"}, {"abc", "de"}, {"ab", "!"}};
    for (const std::vector<std::string>& pieces : kStraying) {
        ASSERT_TRUE(db->WriteAtCommit("made", 3, writer(pieces)));
        EXPECT_TRUE(db->StreamExists("made"));
        EXPECT_THROW(db->Commit(), Qmx_CorrException::Base) << pieces.size();
        EXPECT_EQ(ReadFileBytes(DbPath()), before);
        EXPECT_FALSE(db->StreamExists("made"));
        EXPECT_FALSE(Vesk::File::exist(DbPath() + ".commit-tmp"));
    }
    ASSERT_TRUE(db->WriteAtCommit("made", 5, writer({"ab", "", "cde"})));
    Write(*db, "file", "f", 7);
    db->Commit();
    EXPECT_EQ(Read(*db, "made"), "abcde");
    EXPECT_EQ(Read(*db, "file"), "f");
    EXPECT_TRUE(Vesk::File::listdir(db->GetTempDir()).empty());
    EXPECT_EQ(Read(*OpenDb(), "made"), "abcde");
}

// A reopened database leaves each stream in the file until it is wanted: what is never opened
// must reach every later commit unchanged, and what is opened must carry its old bytes, or
// none when it is started afresh.
TEST_F(CorrDbInternalTest, StreamsOfAReopenedFileKeepTheirBytesUntilChanged) {
    std::string big;
    for (int i = 0; i < 150000; ++i) big += static_cast<char>(i % 251);
    Streams streams;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) streams.emplace_back(name, name + big);
    CommitStreams(streams);
    auto db = OpenDb();
    EXPECT_EQ(db->GetStreamSize("c"), static_cast<std::int64_t>(big.size() + 1));
    Qmx_CorrStream* edited = db->OpenStream("b", 3);
    ASSERT_NE(edited, nullptr);
    edited->SeekPos(1);
    edited->write("XY", 2);
    db->CloseStream(edited);
    Write(*db, "c", "fresh");
    db->SetStreamSize("d", 3);
    db->DeleteStream("e");
    Write(*db, "0new", "new");
    EXPECT_EQ(db->GetStreamNames(),
              (std::vector<Str>{"0new", "a", "b", "c", "checksums", "d", "f"}));
    const std::string b = "bXY" + big.substr(2);
    const std::string d = "d" + big.substr(0, 2);
    const Streams expected = {{"0new", "new"}, {"a", "a" + big}, {"b", b},
                              {"c", "fresh"},  {"d", d},         {"f", "f" + big}};
    // The second commit copies the untouched streams from the file the first one replaced.
    db->Commit();
    EXPECT_EQ(CommittedBytes(), qmxtest::PackCpd(expected));
    db->Commit();
    EXPECT_EQ(CommittedBytes(), qmxtest::PackCpd(expected));
}

// Portable streams are held in memory: no file is made for them, and Commit writes what they
// hold, open or closed.
TEST_F(CorrDbInternalTest, PortableStreamsStayInMemoryAndReachTheFileAsWritten) {
    const std::string payload = "portable \0 bytes " + std::string(5000, 'p');
    {
        auto db = OpenDb();
        Write(*db, "p", payload, 14);
        EXPECT_EQ(Read(*db, "p", 9), payload);
        Write(*db, "p", "second", 10);
        Qmx_CorrStream* open = db->OpenStream("open", 14);
        ASSERT_NE(open, nullptr);
        open->write("abc", 3);
        db->Commit();
        EXPECT_EQ(Read(*OpenDb(), "open", 9), "abc");
        open->write("def", 3);
        db->CloseStream(open);
        EXPECT_EQ(Read(*db, "open", 9), "abcdef");
        EXPECT_EQ(db->GetTempDir(), "");
    }
    auto db = OpenDb();
    EXPECT_EQ(Read(*db, "p", 9), "second");
    // Opened as a stream that is not portable, it is the stored (compressed) form.
    EXPECT_EQ(Read(*db, "p", 1).substr(0, 4), "\x28\xB5\x2F\xFD");
    EXPECT_EQ(db->GetStreamNames(), (std::vector<Str>{"checksums", "open", "p"}));
}

// Bytes cut from the file after it was opened and checked cannot be handed out as a stream.
TEST_F(CorrDbInternalTest, FileCutAfterOpeningIsRefusedWhenAStreamIsWanted) {
    if (Compressed()) GTEST_SKIP() << "the cut takes the compressed form's table of frames, read at opening";
    // "second" is longer than the reading buffer, so that its end is read only when wanted.
    CommitStreams({{"first", "11111111"}, {"second", std::string(100000, '2')}});
    // Without the checksums, written last, the cut takes the end of "second".
    WriteFileBytes(DbPath(), qmxtest::WithoutChecksums(ReadFileBytes(DbPath())));
    auto db = OpenDb();
    std::filesystem::resize_file(DbPath(), std::filesystem::file_size(DbPath()) - 4);
    Qmx_CorrStream* second = db->OpenStream("second", 3);
    ASSERT_NE(second, nullptr);
    std::string bytes(100000, '\0');
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { second->read(&bytes[0], 100000); }, [&] { second->write("x", 1); }}) {
        EXPECT_THAT(
            use, ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(InvalidFormat(DbPath())));
    }
    db->CloseStream(second);
    EXPECT_EQ(Read(*db, "first"), "11111111");
    EXPECT_THROW(db->Commit(), Qmx_CorrException::InvalidDatabaseFormat);
    EXPECT_FALSE(Vesk::File::exist(DbPath() + ".commit-tmp"));
}

// A portable stream writes its compressed bytes when it is closed; a failure there must not
// let the next commit pack the cut-off stream.
TEST_F(CorrDbInternalTest, PortableStreamThatFailedToCloseStopsTheCommit) {
    auto db = OpenDb();
    Write(*db, "names", "first", 14);
    db->Commit();
    const std::string before = ReadFileBytes(DbPath());
    Qmx_CorrStream* stream = db->OpenStream("names", 14);
    stream->WriteString("second, never whole");
    Vesk::FaultInjector::Arm(1);
    db->CloseStream(stream);
    Vesk::FaultInjector::Disarm();
    EXPECT_THAT([&] { db->Commit(); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(
                    StrEq("Qmx_CorrException::CannotWriteDatabase. Unable to write '" +
                          db->GetTempDir() + "names'.\n")));
    EXPECT_EQ(ReadFileBytes(DbPath()), before);
    Write(*db, "names", "third", 14);
    db->Commit();
    EXPECT_EQ(Read(*OpenDb(), "names", 9), "third");
}

TEST_F(CorrDbInternalTest, StreamOverFourGigabytesIsRefusedAndNothingChanges) {
    auto db = OpenDb();
    Write(*db, "a", "a");
    db->Commit();
    const std::string before = ReadFileBytes(DbPath());
    Write(*db, "huge", "", 7);
    // A sparse file: no disk space is used. The limit is a plain platform exception.
    ASSERT_TRUE(Vesk::File::resize_f(db->GetTempDir() + "huge", 4294967296LL));
    EXPECT_THAT([&] { db->Commit(); },
                ThrowsMessage<Vesk::Exception>(
                    StrEq("The correlation data has grown to be larger than 4GB. Qmx is unable "
                          "to store that much data.")));
    EXPECT_EQ(ReadFileBytes(DbPath()), before);
    EXPECT_FALSE(Vesk::File::exist(DbPath() + ".commit-tmp"));
}

// A bad magic, counts and lengths that disagree with the file, and directory entries that are
// paths rather than data are all refused before any file is made: nothing may appear outside
// the temporary directory, and the file keeps its bytes.
TEST_F(CorrDbInternalTest, DamagedHeaderOrDirectoryIsRefusedBeforeAnyFileIsMade) {
    const std::string good = qmxtest::PackCpd({{"a", "xyz"}});
    std::string badMagic = good, lengthTooBig = good;
    badMagic[10] = 'X';
    lengthTooBig[29] = 4;  // length of "a" claims 4 bytes
    const std::string magic = qmxtest::Str(qmxtest::kCpdMagic);
    std::vector<std::string> damaged = {badMagic,
                                        "not a database at all",
                                        magic + U32(0xFFFFFFFFu),           // absurd count
                                        magic + U32(1) + U32(0x7FFFFFFFu),  // absurd name length
                                        good.substr(0, good.size() - 1),
                                        good + "!",
                                        lengthTooBig};
    // Names that would be paths, and a name given twice.
    const std::string names[] = {"../x", "/x", "", ".", "..", "a\\x", std::string("a\0x", 3),
                                 "dup"};
    for (const std::string& name : names)
        damaged.push_back(qmxtest::PackCpd({{"dup", "1"}, {name, "2"}}));
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_THAT(OpenOutcome(bytes), InvalidFormat(DbPath()));
        EXPECT_EQ(ReadFileBytes(DbPath()), bytes);
        EXPECT_FALSE(Vesk::File::exist(m_dir / "x"));
        EXPECT_FALSE(Vesk::File::exist(m_dir / "tmp/x"));
        EXPECT_TRUE(NothingLeftBehind());
    }
    EXPECT_EQ(OpenOutcome(good), "");
}

// The checksums describe the streams, not the file's layout: another order of the directory
// keeps them; a writer that changes a length leaves them stale (the file is read without them
// and the next commit writes them anew); a file written before them has none; the record
// under another name is a damaged directory. A block is checked when first read: damage
// 192 KiB into a stream is refused there, not at opening nor by a read of its first bytes.
TEST_F(CorrDbInternalTest, ChecksumsFollowTheStreamsAndAreCheckedBlockByBlock) {
    CommitStreams({{"big", std::string(200000, 'b')}, {"small", "s"}});
    using State = Qmx_CorrDb_Internal::Checksums;
    const Streams committed = qmxtest::UnpackCpd(ReadPlainBytes(DbPath()));
    ASSERT_EQ(committed.back().first, "checksums");
    const auto reopen = [this](const Streams& streams) {
        WriteFileBytes(DbPath(), qmxtest::PackCpd(streams));
        return OpenDb();
    };
    EXPECT_EQ(reopen(Streams(committed.rbegin(), committed.rend()))->GetChecksums(),
              State::kPresent);
    EXPECT_EQ(reopen(Streams(committed.begin(), committed.end() - 1))->GetChecksums(),
              State::kNone);
    Streams longer = committed;
    longer[1].second += "!";
    {
        auto db = reopen(longer);
        EXPECT_EQ(db->GetChecksums(), State::kStale);
        EXPECT_EQ(Read(*db, "small"), "s!");
        db->Commit();
    }
    EXPECT_EQ(OpenDb()->GetChecksums(), State::kPresent);

    Streams rotten = committed;
    rotten[0].second[3 * 65536 + 5] ^= 0x04;
    auto db = reopen(rotten);
    Qmx_CorrStream* big = db->OpenStream("big", 1);
    ASSERT_NE(big, nullptr);
    char bytes[16];
    big->read(bytes, sizeof bytes);
    big->SeekPos(3 * 65536);
    EXPECT_THAT([&] { big->read(bytes, sizeof bytes); },
                ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                    HasSubstr("': stream 'big' does not match its checksum.")));
    db->CloseStream(big);
    EXPECT_EQ(db->VerifyChecksums(), std::vector<Str>{"big"});
    db.reset();

    Streams renamed = committed;
    renamed.back().first = "checksumz";
    EXPECT_THAT(OpenOutcome(qmxtest::PackCpd(renamed)),
                HasSubstr("the directory does not match its checksum"));
}

// A file cut at any length is refused and left as it was. (Flipped bits of a committed file:
// bit_rot_test.)
TEST_F(CorrDbInternalTest, CutFileIsRefusedAndLeftAsItWas) {
    CommitStreams({{"alpha", "0123456789"}, {"beta", "abc"}});
    const std::string file = ReadFileBytes(DbPath());
    for (std::size_t length = 1; length < file.size(); ++length) {
        const std::string cut = file.substr(0, length);
        const std::string outcome = OpenOutcome(cut);
        EXPECT_EQ(ReadFileBytes(DbPath()), cut);
        // Only the compressed form's trailing table of frames may go without loss: the file
        // then opens whole.
        if (outcome.empty() && Compressed()) {
            EXPECT_EQ(Read(*OpenDb(), "alpha"), "0123456789") << "cut at " << length;
            continue;
        }
        EXPECT_THAT(outcome, InvalidFormat(DbPath())) << "cut at " << length;
    }
    EXPECT_TRUE(NothingLeftBehind());
}

}  // namespace
