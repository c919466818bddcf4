// The repository-backed database over the real repository component, as a host uses it;
// SQLite is used directly only to look at and to damage the repository file.
#include "Qmx_CorrDb_Gorsk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "Bytes.h"
#include "GorskStreams.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "TempDir.h"

namespace {

using Qmx_CorrException::CannotReadDatabase;
using Qmx_CorrException::InvalidDatabaseFormat;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class CorrDbGorsk : public ::testing::Test {
protected:
    std::unique_ptr<Qmx_CorrDb_Gorsk> OpenDb(const std::string& storage = "corr") {
        return std::make_unique<Qmx_CorrDb_Gorsk>(m_repository, storage);
    }

    // Replaces the stream by `bytes`, through the database.
    void Write(const std::string& storage, const std::string& stream, const std::string& bytes,
               int mode = 6) {
        qmxtest::WriteStream(*OpenDb(storage), stream, bytes, mode);
    }

    // The whole stream, through the database.
    std::string Read(const std::string& storage, const std::string& stream) {
        return qmxtest::ReadStream(*OpenDb(storage), stream);
    }

    // Runs `sql` on the repository file with `blob` bound to ?1 (when given); the first
    // column of the first row, or "<none>".
    std::string Sql(const std::string& sql, const std::string* blob = nullptr) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(m_repository.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        if (blob) sqlite3_bind_blob(statement, 1, blob->data(), int(blob->size()), nullptr);
        std::string result = "<none>";
        const int code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
            result.assign(bytes ? bytes : "", size_t(sqlite3_column_bytes(statement, 0)));
        } else {
            EXPECT_EQ(code, SQLITE_DONE) << sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return result;
    }

    auto Unreadable() { return qmxtest::Unreadable(m_repository); }
    // A read past the end of `stream`.
    std::string Damaged(const std::string& stream) {
        return "Qmx_CorrException::InvalidDatabaseFormat. Unable to read '" + m_repository +
               "': stream '" + stream + "' ends early.\n";
    }

    TempDir m_dir;
    std::string m_repository = m_dir / "projects.repo";
};

// The same bytes as every other stream of the system; any non-zero byte reads back as true.
TEST_F(CorrDbGorsk, EveryPrimitiveRoundTripsInTwoStoragesOfOneRepository) {
    const std::string zeroed("a\0b", 3);
    for (const char* storage : {"alpha", "beta"}) {
        auto db = OpenDb(storage);
        Qmx_CorrStream* s = db->OpenStream("prims", 14);
        ASSERT_NE(s, nullptr);
        s->WriteString(storage);
        s->WriteString("");
        s->WriteString(zeroed);
        s->WriteBool(true);
        s->WriteBool(false);
        s->WriteUINT8(0xFE);
        s->WriteUINT32(0xA1B2C3D4u);
        s->write("\0\xFFz", 3);
        db->CloseStream(s);
    }
    EXPECT_EQ(
        Sql("SELECT data FROM gorsk_stream WHERE name = CAST('prims' AS BLOB) AND "
            "storage = (SELECT id FROM gorsk_storage WHERE name = CAST('beta' AS BLOB))"),
        std::string("\x04\0\0\0beta\0\0\0\0\x03\0\0\0a\0b\x01\0\xFE\xD4\xC3\xB2\xA1\0\xFFz", 29));
    for (const char* storage : {"beta", "alpha"}) {
        auto db = OpenDb(storage);
        Qmx_CorrStream* s = db->OpenStream("prims", 9);
        ASSERT_NE(s, nullptr);
        s->read(nullptr, 0);
        EXPECT_EQ(s->ReadString(), storage);
        EXPECT_EQ(s->ReadString(), "");
        EXPECT_EQ(s->ReadString(), zeroed);
        EXPECT_TRUE(s->ReadBool());
        EXPECT_FALSE(s->ReadBool());
        EXPECT_TRUE(s->ReadBool());  // 0xFE
        EXPECT_EQ(s->ReadUINT32(), 0xA1B2C3D4u);
        char raw[3] = {};
        s->read(raw, 3);
        EXPECT_EQ(std::string(raw, 3), std::string("\0\xFFz", 3));
        EXPECT_EQ(s->BytesLeft(), 0);
        EXPECT_THAT([&] { s->ReadUINT8(); },
                    ThrowsMessage<InvalidDatabaseFormat>(StrEq(Damaged("prims"))));
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM gorsk_storage"), "2");
}

TEST_F(CorrDbGorsk, StreamBecomesVisibleWholeWhenClosed) {
    Write("corr", "info", "old");
    auto writer = OpenDb();
    Qmx_CorrStream* s = writer->OpenStream("info", 6);
    s->write("new content", 11);
    s->Flush();
    EXPECT_EQ(Read("corr", "info"), "old");
    writer->CloseStream(s);
    EXPECT_EQ(Read("corr", "info"), "new content");

    // A stream still open when the database goes is stored by its destruction.
    writer->OpenStream("late", 6)->WriteUINT8('!');
    writer.reset();
    EXPECT_EQ(Read("corr", "late"), "!");
}

TEST_F(CorrDbGorsk, ProcessKilledWhileWritingLeavesThePreviousContent) {
    Write("corr", "done", "old done");
    Write("corr", "busy", "old busy");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Qmx_CorrDb_Gorsk db(m_repository, "corr");
        Qmx_CorrStream* done = db.OpenStream("done", 6);
        done->WriteString("new done");
        db.CloseStream(done);
        Qmx_CorrStream* busy = db.OpenStream("busy", 6);
        busy->WriteString("half of a new");
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Read("corr", "busy"), "old busy");
    EXPECT_EQ(Read("corr", "done"), std::string("\x08\0\0\0new done", 12));
}

TEST_F(CorrDbGorsk, ReadsPastTheEndAreRefusedBeforeTakingAnything) {
    Write("corr", "short", "abc");
    auto db = OpenDb();
    Qmx_CorrStream* s = db->OpenStream("short", 1);
    char raw[4] = {'-', '-', '-', '-'};
    const std::string damaged = Damaged("short");
    EXPECT_THAT([&] { s->read(raw, 4); }, ThrowsMessage<InvalidDatabaseFormat>(StrEq(damaged)));
    EXPECT_THAT([&] { s->ReadUINT32(); }, ThrowsMessage<InvalidDatabaseFormat>(StrEq(damaged)));
    EXPECT_EQ(std::string(raw, 4), "----");
    s->read(raw, 3);
    EXPECT_EQ(std::string(raw, 3), "abc");

    // A damaged string length must not become a huge allocation or short data.
    const std::string length(
        "\xF0\xFF\xFF\xFF"
        "abc",
        7);
    Sql("UPDATE gorsk_stream SET data = ?1 WHERE name = CAST('short' AS BLOB)", &length);
    Qmx_CorrStream* again = db->OpenStream("short", 1);
    EXPECT_THAT([&] { again->ReadString(); }, ThrowsMessage<InvalidDatabaseFormat>(StrEq(damaged)));
    EXPECT_EQ(again->ReadUINT32(), 0xFFFFFFF0u);
}

TEST_F(CorrDbGorsk, RepositoryThatCannotBeOpenedIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string storage;
    };
    const Case cases[] = {
        {"not a database", [&] { WriteFileBytes(m_repository, std::string(4096, 'x')); }, "corr"},
        {"another program's database", [&] { Sql("CREATE TABLE notes(text)"); }, "corr"},
        {"a newer format",
         [&] {
             Write("corr", "info", "1");
             Sql("PRAGMA user_version = 2");
         },
         "corr"},
        {"an empty storage name", [&] { Write("corr", "info", "1"); }, ""},
    };
    for (const Case& c : cases) {
        Vesk::File::remove_f(m_repository);
        c.arrange();
        const std::string before = ReadFileBytes(m_repository);
        EXPECT_THAT([&] { OpenDb(c.storage); }, ThrowsMessage<CannotReadDatabase>(Unreadable()))
            << c.what;
        EXPECT_TRUE(ReadFileBytes(m_repository) == before) << c.what;
    }
    m_repository = m_dir / "missing/projects.repo";
    EXPECT_THAT([&] { OpenDb(); }, ThrowsMessage<CannotReadDatabase>(Unreadable()));
}

}  // namespace
