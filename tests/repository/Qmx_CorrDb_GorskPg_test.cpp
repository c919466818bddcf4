// The repository-backed database over the PostgreSQL component, against the private server
// that the suite's fixture starts (pg_cluster.sh): what only a server engine does. Each test
// gets a database of its own (RepositoryPlace); libpq is used directly only to look at the
// tables and to hold locks in a commit's way. The scenarios every component passes alike are
// in Qmx_CorrDb_Gorsk_shared_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Bytes.h"
#include "GorskStreams.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "RepositoryPlace.h"

namespace {

using Qmx_CorrException::CannotReadDatabase;
using Qmx_CorrException::CannotWriteDatabase;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Streams = std::map<std::string, std::string>;

const std::string kCluster = RepositoryPlace::Cluster();

class CorrDbGorskPg : public ::testing::Test {
protected:
    std::string Uri(const std::string& user = "qmx") const { return m_place.Name(user); }
    std::unique_ptr<Qmx_CorrDb_Gorsk> OpenDb(const std::string& storage = "corr") {
        return std::make_unique<Qmx_CorrDb_Gorsk>(Uri(), storage);
    }
    // Writes every stream through `db`, then commits the database.
    static void Commit(Qmx_CorrDb_Gorsk& db, const Streams& streams) {
        for (const auto& [name, bytes] : streams) qmxtest::WriteStream(db, name, bytes);
        db.Commit();
    }
    void Commit(const std::string& storage, const Streams& streams) {
        Commit(*OpenDb(storage), streams);
    }
    // The whole stream as a new database object reads it, or "<missing>".
    std::string Read(const std::string& storage, const std::string& stream) {
        return qmxtest::ReadStream(*OpenDb(storage), stream);
    }
    std::string Sql(const std::string& sql) { return m_place.Sql(sql); }
    static void Cluster(const char* action) {
        const std::string command =
            std::string(QMX_PG_CLUSTER_SCRIPT) + " " + action + " " + kCluster;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    RepositoryPlace m_place{"db"};
};

TEST_F(CorrDbGorskPg, StreamsRoundTripInChunksWithTheirLengthAndChecksum) {
    std::string big(5 * (1 << 20) + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 >> 3);
    const Streams streams = {
        {"big", big}, {"empty", ""}, {std::string("z\0y", 3), std::string("\xFF\0", 2)}};
    Commit("corr", streams);
    for (const auto& [name, bytes] : streams) EXPECT_EQ(Read("corr", name), bytes) << name;
    EXPECT_EQ(Read("other", "big"), "<missing>");
    EXPECT_EQ(Sql("SELECT application || '/' || version FROM gorsk_format"), "1196575537/1");
    EXPECT_EQ(Sql("SELECT count(*) || '/' || sum(length(data)) FROM gorsk_chunk "
                  "WHERE name = 'big'::bytea"),
              "6/" + std::to_string(big.size()));
    // A chunk changed behind the component's back is refused, not returned; a schema of
    // another version is refused whole.
    Sql("UPDATE gorsk_chunk SET data = 'x'::bytea || substr(data, 2) WHERE seq = 3");
    EXPECT_EQ(Read("corr", "big"), "<missing>");
    Sql("UPDATE gorsk_format SET version = 2");
    EXPECT_THAT([&] { OpenDb(); }, ThrowsMessage<CannotReadDatabase>(qmxtest::Unreadable(Uri())));
}

// One error each, naming the repository without the password that it carried (in its user
// part, whatever it holds, or in any of its parameters), and nothing else.
TEST_F(CorrDbGorskPg, BadNameOrRefusedLoginGivesOneErrorWithoutThePassword) {
    Commit("corr", {{"a", "1"}});
    Sql("GRANT ALL ON ALL TABLES IN SCHEMA public TO qmx_locked");
    const std::string locked = Uri("qmx_locked");
    const std::string afterHost = "@/" + m_place.Database() + "?host=" + kCluster;
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"http://qmx" + afterHost, "http://qmx" + afterHost},
        {Uri() + "&sslmode=bogus", Uri() + "&sslmode=bogus"},
        {"postgresql://qmx_locked:secret" + afterHost, "postgresql://qmx_locked" + afterHost},
        {locked + "&password=secret", locked},
        {locked, locked},
        {"postgresql://ann:p@w" + afterHost, "postgresql://ann" + afterHost},
        {"postgresql:///lineage?password=pw&host=" + kCluster + "&x=a@b:c",
         "postgresql:///lineage?host=" + kCluster + "&x=a@b:c"},
        {Uri() + "&oldpassword=x&sslmode=bogus", Uri() + "&oldpassword=x&sslmode=bogus"},
    };
    setenv("PGPASSWORD", "wrong", 1);
    for (const Case& c : cases) {
        EXPECT_THAT([&] { Qmx_CorrDb_Gorsk(c.name, "corr"); },
                    ThrowsMessage<CannotReadDatabase>(qmxtest::Unreadable(c.shown)))
            << c.name;
    }
    // The environment is where the password comes from.
    setenv("PGPASSWORD", "right", 1);
    Qmx_CorrDb_Gorsk db(locked, "corr");
    EXPECT_EQ(db.GetName(), locked);
    unsetenv("PGPASSWORD");
}

// The second writer waits for the first commit (at most kBusyTimeoutMs): every commit
// succeeds, and the last one is there whole, never mixed with another. A reader meanwhile sees
// one whole commit, never chunks of two (each round fills its streams with its own letter).
TEST_F(CorrDbGorskPg, CommitsOfTwoProcessesAndReadsMeanwhileNeverInterleave) {
    Commit("corr", {{"a", "xxxx"}});  // the tables and the storage, before the race
    const auto commits = [this](const char* who) {
        for (char round = 0; round < 10; ++round) {
            const std::string tag = who + std::to_string(round);
            const std::size_t size = (1 << 20) + 1000;  // two chunks
            Commit("corr", {{"a", tag + std::string(size, 'a' + round)},
                            {"b", tag + std::string(size, 'A' + round)}});
        }
    };
    const pid_t child = fork();
    if (child == 0) {  // the child must never return into the test program
        try {
            commits("1-");
        } catch (...) {
            _exit(1);
        }
        _exit(HasFailure() ? 1 : 0);
    }
    std::thread reader([this] {
        for (int reads = 0; reads < 20; ++reads) {
            const std::string seen = Read("corr", "a");
            EXPECT_EQ(seen.find_first_not_of(seen.at(3), 3), std::string::npos);
        }
    });
    commits("0-");
    reader.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string a = Read("corr", "a");
    const std::string b = Read("corr", "b");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.substr(0, 3), b.substr(0, 3));
    EXPECT_EQ(a.substr(1, 2), "-9");
}

// The lock timeout ends a commit that another writer of the same database holds up. Then the
// test holds the last stream's row, so the commit has written its first stream when it waits,
// and the server stops as in a crash. Neither failure changes what was committed.
TEST_F(CorrDbGorskPg, CommitHeldUpPastTheTimeoutOrCutByACrashKeepsTheLastCommit) {
    Commit("corr", {{"a", "a1"}, {"z", "z1"}});
    const auto refused = ThrowsMessage<CannotWriteDatabase>(
        StrEq("Qmx_CorrException::CannotWriteDatabase. Unable to write '" + Uri() +
              "': the store failed, or another writer held the storage past the timeout.\n"));
    PgSession holder(m_place.Database());
    holder.Sql("BEGIN");
    holder.Sql("SELECT 1 FROM gorsk_storage FOR UPDATE");
    EXPECT_THAT([&] { Commit("corr", {{"a", "a2"}}); }, refused);
    holder.Sql("ROLLBACK");
    EXPECT_EQ(Read("corr", "a"), "a1");

    holder.Sql("BEGIN");
    holder.Sql("SELECT 1 FROM gorsk_stream WHERE name = 'z'::bytea FOR UPDATE");
    auto db = OpenDb();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Cluster("kill");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT([&] { Commit(*db, {{"a", "a2"}, {"z", "z2"}}); }, refused);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(waited, std::chrono::seconds(4));  // the failure, not the lock timeout
    Cluster("start");
    EXPECT_EQ(Read("corr", "a") + Read("corr", "z"), "a1z1");
}

}  // namespace
