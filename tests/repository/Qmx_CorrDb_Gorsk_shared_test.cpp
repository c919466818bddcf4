// The scenarios of the repository-backed database that every repository component must pass
// alike, built once per engine: RepositoryPlace (support/sqlite/ or support/pg/) says where
// a test's repository lives. Scenarios that look into one engine's store stay in its suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BrokP_Factory.h"
#include "GorskStreams.h"
#include "Gorsk_AccessMode.h"
#include "Gorsk_IDisposable.h"
#include "Gorsk_IRepository.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "RepositoryPlace.h"

namespace {

using Qmx_CorrException::InvalidDatabaseFormat;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class CorrDbGorsk : public ::testing::Test {
protected:
    std::unique_ptr<Qmx_CorrDb_Gorsk> OpenDb(const std::string& storage = "corr") {
        return std::make_unique<Qmx_CorrDb_Gorsk>(m_place.Name(), storage);
    }

    // Replaces the stream by `bytes` through a database of its own, which stores it when it
    // goes (at the close, or at the release of a storage that holds a commit's streams).
    void Write(const std::string& storage, const std::string& stream, const std::string& bytes,
               int mode = 6) {
        qmxtest::WriteStream(*OpenDb(storage), stream, bytes, mode);
    }

    // The whole stream, through a database of its own.
    std::string Read(const std::string& storage, const std::string& stream) {
        return qmxtest::ReadStream(*OpenDb(storage), stream);
    }

    // A read past the end of `stream`.
    auto Damaged(const std::string& stream) {
        return ThrowsMessage<InvalidDatabaseFormat>(
            StrEq("Qmx_CorrException::InvalidDatabaseFormat. Unable to read '" + m_place.Name() +
                  "': stream '" + stream + "' ends early.\n"));
    }

    RepositoryPlace m_place{"projects"};
};

// The same bytes as every other stream of the system; any non-zero byte reads back as true,
// and a string may end exactly where the stream does.
TEST_F(CorrDbGorsk, EveryPrimitiveHasItsBytesAndRoundTripsInTwoStoragesOfOneRepository) {
    const std::string zeroed("a\0b", 3);
    for (const char* storage : {"alpha", "beta"}) {
        auto db = OpenDb(storage);
        Qmx_CorrStream* s = db->OpenStream("prims", 14);
        ASSERT_NE(s, nullptr);
        s->WriteBool(true);
        s->WriteBool(false);
        s->WriteUINT8(0xFE);
        s->WriteUINT32(0xA1B2C3D4u);
        s->write("\0\xFFz", 3);
        s->WriteString("");
        s->WriteString(zeroed);
        s->WriteString(storage);
        db->CloseStream(s);
    }
    EXPECT_EQ(Read("beta", "prims"), std::string("\x01\0\xFE\xD4\xC3\xB2\xA1\0\xFFz\0\0\0\0"
                                                 "\x03\0\0\0a\0b\x04\0\0\0beta",
                                                 29));
    for (const char* storage : {"beta", "alpha"}) {
        auto db = OpenDb(storage);
        Qmx_CorrStream* s = db->OpenStream("prims", 9);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->ReadBool());
        EXPECT_FALSE(s->ReadBool());
        EXPECT_TRUE(s->ReadBool());  // 0xFE
        EXPECT_EQ(s->ReadUINT32(), 0xA1B2C3D4u);
        char raw[3] = {};
        s->read(raw, 3);
        EXPECT_EQ(std::string(raw, 3), std::string("\0\xFFz", 3));
        EXPECT_EQ(s->ReadString(), "");
        EXPECT_EQ(s->ReadString(), zeroed);
        EXPECT_EQ(s->ReadString(), storage);
        EXPECT_EQ(s->BytesLeft(), 0);
        EXPECT_THAT([&] { s->ReadUINT8(); }, Damaged("prims"));
    }
}

// A read past the end takes nothing; a damaged string length must not become a huge
// allocation or short data.
TEST_F(CorrDbGorsk, ReadsPastTheEndAreRefusedBeforeTakingAnything) {
    Write("corr", "short",
          std::string("\xF0\xFF\xFF\xFF"
                      "abc",
                      7));
    auto db = OpenDb();
    Qmx_CorrStream* s = db->OpenStream("short", 1);
    char raw[8] = "-------";
    EXPECT_THAT([&] { s->read(raw, 8); }, Damaged("short"));
    EXPECT_THAT([&] { s->ReadString(); }, Damaged("short"));
    EXPECT_EQ(std::string(raw, 7), "-------");
    EXPECT_EQ(s->ReadUINT32(), 0xFFFFFFF0u);
    EXPECT_THAT([&] { s->ReadUINT32(); }, Damaged("short"));
    s->read(raw, 3);
    EXPECT_EQ(std::string(raw, 3), "abc");
}

// Reading only, a database gets no stream to write, and the repository gives no writable
// storage to a client that opened it for reading only.
TEST_F(CorrDbGorsk, ReadOnlyOpeningsRefuseWrites) {
    Write("corr", "s", "kept");
    Qmx_CorrDb_Gorsk reader(m_place.Name(), "corr", Qmx_CorrDb_Gorsk::Access::kRead);
    EXPECT_EQ(reader.OpenStream("s", 6), nullptr);
    EXPECT_EQ(qmxtest::ReadStream(reader, "s"), "kept");
    BrokI::IInterface* instance =
        BrokP::Factory::CreateInstance(Vesk::ClassId(Gorsk::kRepositoryClassId));
    auto* repository = static_cast<Gorsk::IRepository*>(
        instance->QueryInterface(Vesk::ClassId(Gorsk::kIRepositoryId)));
    Gorsk::IRepository* opened = nullptr;
    Gorsk::IStorage* storage = nullptr;
    ASSERT_EQ(repository->Open("test", m_place.Name(), Gorsk::kAccessRead | Gorsk::kAccessShared,
                               &opened, 0),
              Gorsk::Status::kOk);
    EXPECT_EQ(opened->OpenStorage("corr", Gorsk::kAccessRead | Gorsk::kAccessWrite, &storage),
              Gorsk::Status::kReadOnly);
    EXPECT_EQ(opened->Close(), Gorsk::Status::kOk);
    static_cast<Gorsk::IDisposable*>(instance->QueryInterface(Vesk::ClassId(Gorsk::kIDisposableId)))
        ->Dispose();
}

TEST_F(CorrDbGorsk, OpenModesSelectReadingWritingAndTruncation) {
    Write("corr", "s", "0123456789");
    Write("corr", "s", "XY", 10);  // write without truncation overwrites from the start
    EXPECT_EQ(Read("corr", "s"), "XY23456789");
    Write("corr", "s", "ab", 14);  // portable, write, truncate: access 18
    EXPECT_EQ(Read("corr", "s"), "ab");

    auto db = OpenDb();
    Qmx_CorrStream* both = db->OpenStream("s", 11);  // read and write share one position
    EXPECT_EQ(both->ReadUINT8(), 'a');
    both->WriteUINT8('Z');
    db->CloseStream(both);
    db->Commit();  // where the storage keeps a commit's streams, others see them from here
    EXPECT_EQ(Read("corr", "s"), "aZ");
    EXPECT_EQ(db->OpenStream("s", Qmx_CorrDb::kPortable), nullptr);  // neither read nor write
}

// The database's own stream operations leave the streams to the repository, and a stream still
// open when the database goes is stored then.
TEST_F(CorrDbGorsk, DatabaseOperationsLeaveTheStreamsToTheRepository) {
    Write("corr", "info", "kept");
    auto db = OpenDb();
    EXPECT_FALSE(db->StreamExists("info"));
    db->DeleteStream("info");
    db->SetStreamSize("info", 1);
    db->Commit();
    db->OpenStream("late", 6)->WriteUINT8('!');
    db.reset();
    EXPECT_EQ(Read("corr", "info") + Read("corr", "late"), "kept!");
    EXPECT_EQ(Read("corr", "missing"), "<missing>");
}

}  // namespace
