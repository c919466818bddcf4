// The scenarios of the repository-backed database that every repository component must pass
// alike, built once per engine: RepositoryPlace (support/sqlite/ or support/pg/) says where
// a test's repository lives. Scenarios that look into one engine's store stay in its suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GorskStreams.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "RepositoryPlace.h"

namespace {

using Qmx_CorrException::InvalidRequest;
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

    std::string Text(const char* cls, const std::string& detail) {
        return std::string("Qmx_CorrException::") + cls + detail;
    }

    RepositoryPlace m_place{"projects"};
};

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

    Qmx_CorrStream* writeOnly = db->OpenStream("s", 14);
    EXPECT_THAT([&] { writeOnly->ReadUINT8(); },
                ThrowsMessage<InvalidRequest>(StrEq(
                    Text("InvalidRequest", ".  'ReadUINT8 refused by the repository stream'\n"))));
    Qmx_CorrStream* readOnly = db->OpenStream("s", 9);
    EXPECT_THAT([&] { readOnly->WriteString("x"); },
                ThrowsMessage<InvalidRequest>(StrEq(Text(
                    "InvalidRequest", ".  'WriteString refused by the repository stream'\n"))));
    EXPECT_EQ(db->OpenStream("s", 8), nullptr);  // neither read nor write
    EXPECT_EQ(db->OpenStream("", 6), nullptr);   // a stream needs a name
}

TEST_F(CorrDbGorsk, PositioningIsRefusedAndLeavesTheStreamUsable) {
    Write("corr", "pool", std::string("\x07\0\0\0\x09\0\0\0", 8));
    auto db = OpenDb();
    Qmx_CorrStream* s = db->OpenStream("pool", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ReadUINT32(), 7u);
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"SeekPos", [&] { s->SeekPos(0); }},
        {"SeekEnd", [&] { s->SeekEnd(); }},
        {"GetPos", [&] { s->GetPos(); }},
    };
    for (const auto& [request, call] : refused) {
        try {
            call();
            ADD_FAILURE() << request << " did not throw";
        } catch (const InvalidRequest& e) {
            EXPECT_EQ(e.what(), Text("InvalidRequest", std::string(".  '") + request +
                                                           " is not supported by a repository "
                                                           "stream'\n"));
            EXPECT_EQ(e.getSourceFile(), "s/Qmx_CorrStream_Gorsk");
        }
    }
    EXPECT_EQ(s->ReadUINT32(), 9u);
}

TEST_F(CorrDbGorsk, DatabaseOperationsLeaveTheStreamsToTheRepository) {
    Write("corr", "info", "kept");
    auto db = OpenDb();
    EXPECT_FALSE(db->StreamExists("info"));
    db->DeleteStream("info");
    db->SetStreamSize("info", 1);
    db->Commit();
    EXPECT_EQ(Read("corr", "info"), "kept");
    EXPECT_EQ(Read("corr", "missing"), "<missing>");
    EXPECT_EQ(db->OpenStream("missing", 9), nullptr);
    EXPECT_EQ(db->GetName(), m_place.Name());
    EXPECT_TRUE(db->DbgValidateState());

    std::ostringstream dump;
    db->DbgDump(dump, 1);
    EXPECT_EQ(dump.str(), "   Qmx_CorrDb_Gorsk: '" + m_place.Name() + "'\n   {\n   }\n");

    // A stream of another database is not this one's to close.
    auto other = OpenDb();
    Qmx_CorrStream* foreign = other->OpenStream("info", 1);
    db->CloseStream(foreign);
    EXPECT_EQ(foreign->ReadUINT8(), 'k');
}

// Databases on distinct repositories used at once from distinct threads, the component loaded
// by whichever comes first.
TEST_F(CorrDbGorsk, DistinctRepositoriesInDistinctThreadsKeepTheirOwnStreams) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const RepositoryPlace place("r" + std::to_string(t));
            const std::string repository = place.Name();
            for (int round = 0; round < 20; ++round) {
                const std::string bytes(100 + round, static_cast<char>('a' + t));
                Qmx_CorrDb_Gorsk db(repository, "corr");
                Qmx_CorrStream* out = db.OpenStream("s", 6);
                out->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
                db.CloseStream(out);
                Qmx_CorrStream* in = db.OpenStream("s", 1);
                std::string back(static_cast<std::size_t>(in->BytesLeft()), '\0');
                in->read(&back[0], static_cast<unsigned int>(back.size()));
                db.CloseStream(in);
                if (back != bytes) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
