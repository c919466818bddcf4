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
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class CorrDbGorsk : public ::testing::Test {
protected:
    std::unique_ptr<Qmx_CorrDb_Gorsk> OpenDb(const std::string& storage = "corr") {
        return std::make_unique<Qmx_CorrDb_Gorsk>(m_repository, storage);
    }

    // Replaces the stream by `bytes`, or reads it whole, through a database of its own.
    void Write(const std::string& stream, const std::string& bytes) {
        qmxtest::WriteStream(*OpenDb(), stream, bytes);
    }
    std::string Read(const std::string& stream) { return qmxtest::ReadStream(*OpenDb(), stream); }

    // Runs `sql` on the repository file, where it must succeed.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_repository.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    TempDir m_dir;
    std::string m_repository = m_dir / "projects.repo";
};

// What a process wrote is kept only from the close of its stream; a flush is not enough.
TEST_F(CorrDbGorsk, ProcessKilledWhileWritingLeavesThePreviousContent) {
    Write("done", "old done");
    Write("busy", "old busy");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Qmx_CorrDb_Gorsk db(m_repository, "corr");
        Qmx_CorrStream* done = db.OpenStream("done", 6);
        done->WriteString("new done");
        db.CloseStream(done);
        Qmx_CorrStream* busy = db.OpenStream("busy", 6);
        busy->WriteString("half of a new");
        busy->Flush();
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Read("busy"), "old busy");
    EXPECT_EQ(Read("done"), std::string("\x08\0\0\0new done", 12));
}

TEST_F(CorrDbGorsk, RepositoryThatCannotBeOpenedIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string storage;
        const char* reason;
    };
    const Case cases[] = {
        {"not a database", [&] { WriteFileBytes(m_repository, std::string(4096, 'x')); }, "corr",
         "the repository does not open (status "},
        {"another program's database", [&] { Sql("CREATE TABLE notes(text)"); }, "corr",
         "the repository does not open (status "},
        {"a newer format",
         [&] {
             Write("info", "1");
             Sql("PRAGMA user_version = 2");
         },
         "corr", "the repository does not open (status "},
        {"an empty storage name", [&] { Write("info", "1"); }, "",
         "storage '' does not open (status "},
    };
    for (const Case& c : cases) {
        Vesk::File::remove_f(m_repository);
        c.arrange();
        const std::string before = ReadFileBytes(m_repository);
        EXPECT_THAT([&] { OpenDb(c.storage); },
                    ThrowsMessage<CannotReadDatabase>(qmxtest::Unreadable(m_repository, c.reason)))
            << c.what;
        EXPECT_TRUE(ReadFileBytes(m_repository) == before) << c.what;
    }
    m_repository = m_dir / "missing/projects.repo";
    EXPECT_THAT([&] { OpenDb(); },
                ThrowsMessage<CannotReadDatabase>(qmxtest::Unreadable(m_repository)));
}

// A stream that the store refuses at its close fails the close, and what was stored stays.
TEST_F(CorrDbGorsk, StreamRefusedByTheStoreFailsItsCloseAndKeepsWhatWasStored) {
    Write("info", "kept");
    Sql("CREATE TRIGGER full BEFORE UPDATE ON gorsk_stream BEGIN SELECT RAISE(ABORT, 'full'); END");
    auto db = OpenDb();
    Qmx_CorrStream* s = db->OpenStream("info", 6);
    s->WriteUINT8('!');
    EXPECT_THAT(
        [&] { db->CloseStream(s); },
        ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(StrEq(
            "Qmx_CorrException::CannotWriteDatabase. Unable to write '" + m_repository + "'.\n")));
    EXPECT_EQ(Read("info"), "kept");
}

}  // namespace
