// The name repository's string table in its database stream: the bytes written, the round
// trip and damaged streams. The scenarios run on a database file, whose portable
// stream cannot tell its length before it is read, and on an in-memory database whose
// streams know their length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrDb.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrName_Basic.h"
#include "Qmx_CorrStream_Internal.h"
#include "RecordIo.h"
#include "TempDir.h"

namespace {

using qmxtest::Str;
using qmxtest::U32;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Handle = Qmx_CorrNameHandle;
using Repo = Qmx_CorrNameRepo_Basic;

// Slots p, (empty), r: first free slot 2, free count 1.
const std::string kHoleStream = U32(0) + U32(2) + U32(1) + U32(3) + Str("p") + Str("") + Str("r");

// Named byte strings; a stream opened for writing replaces its bytes when it is closed. It can
// refuse every stream, and counts the streams that are open.
class MemoryDb : public Qmx_CorrDb {
public:
    ~MemoryDb() override {
        while (!m_open.empty()) CloseStream(m_open.begin()->first);
    }
    Vesk::StringBase<char> GetName() const override { return "memory.cpd"; }
    bool StreamExists(const Vesk::StringBase<char>& name) const override {
        return m_streams.count(name) != 0;
    }
    void DeleteStream(const Vesk::StringBase<char>& name) override { m_streams.erase(name); }
    Qmx_CorrStream* OpenStream(const Vesk::StringBase<char>& name, int mode) override {
        const bool reading = (mode & kRead) != 0;
        if (m_refuse || (reading && !StreamExists(name))) return nullptr;
        auto buffer = std::make_unique<std::stringstream>(
            reading ? m_streams[name] : "", std::ios::in | std::ios::out | std::ios::binary);
        auto* stream = new Qmx_CorrStream_Internal(buffer.get(), GetName());
        m_open[stream] = {reading ? "" : name, std::move(buffer)};
        return stream;
    }
    void CloseStream(Qmx_CorrStream* stream) override {
        auto it = m_open.find(stream);
        if (it == m_open.end()) return;
        if (!it->second.first.empty()) m_streams[it->second.first] = it->second.second->str();
        delete stream;
        m_open.erase(it);
    }
    void SetStreamSize(const Vesk::StringBase<char>&, int) override {}
    void Commit() override {}
    bool DbgValidateState() const override { return true; }
    void DbgDump(std::ostream&, unsigned int) const override {}
    void DbgDump() const override {}

    std::map<std::string, std::string> m_streams;
    // Each open stream with the name it is written to ("" when read) and its bytes.
    std::map<Qmx_CorrStream*, std::pair<std::string, std::unique_ptr<std::stringstream>>> m_open;
    bool m_refuse = false;
};

class NameRepoArchive : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) Reopen();
    }
    void TearDown() override {
        for (Handle h : m_held) m_repo.ReleaseName(h);
    }

    Qmx_CorrDb* Db() { return m_file ? static_cast<Qmx_CorrDb*>(m_file.get()) : &m_memory; }
    // Commits the database file and opens it again.
    void Reopen() {
        if (m_file) m_file->Commit();
        m_file.reset();
        m_file = std::make_unique<Qmx_CorrDb_Internal>(m_dir / "names.cpd");
    }
    // The stream's bytes as a reader gets them (a file stream is stored compressed).
    std::string Stored() {
        if (!m_file) return m_memory.m_streams[Repo::kStreamName];
        return qmxtest::ReadStream(*m_file, Repo::kStreamName, 9);
    }
    void Put(const std::string& bytes) {
        Qmx_CorrStream* stream = Db()->OpenStream(Repo::kStreamName, Repo::kArchiveMode);
        ASSERT_NE(stream, nullptr);
        stream->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        Db()->CloseStream(stream);
    }
    void FillWithAHole() {
        m_held = {m_repo.CreateName("p"), m_repo.CreateName("q"), m_repo.CreateName("r")};
        m_repo.ReleaseName(m_held[1]);
        m_held.erase(m_held.begin() + 1);
    }
    static void ExpectHoleTable(const Repo& repo) {
        EXPECT_EQ(repo.GetTableSize(), 4u);
        EXPECT_EQ(repo.GetFirstFreeSlot(), 2u);
        EXPECT_EQ(repo.GetFreeCount(), 1u);
    }

    TempDir m_dir;
    MemoryDb m_memory;
    std::unique_ptr<Qmx_CorrDb_Internal> m_file;
    Repo m_repo;
    std::vector<Handle> m_held;
};

// Slot by slot with the free list; then enough names to fill the writer's pieces many times
// over, and one longer than a piece, read back and written again as the same bytes.
TEST_P(NameRepoArchive, TableIsWrittenSlotBySlotWithItsFreeListAndReadBack) {
    m_repo.Archive(Db());
    EXPECT_EQ(Stored(), std::string(16, '\0'));
    FillWithAHole();
    m_repo.Archive(Db());
    EXPECT_EQ(Stored(), kHoleStream);
    m_held.push_back(m_repo.CreateName(std::string("z\0\xFF", 3)));
    std::string expected = Str("p") + Str(std::string("z\0\xFF", 3)) + Str("r");
    for (int i = 3; i < 20000; ++i) {
        const std::string text =
            i == 7000 ? std::string(200000, 'L') : "u_core/alu/add_" + std::to_string(i);
        m_held.push_back(m_repo.CreateName(text));
        expected += Str(text);
    }
    expected = U32(0) + U32(0) + U32(0) + U32(20000) + expected;
    m_repo.Archive(Db());
    EXPECT_EQ(Stored(), expected);
    if (m_file) Reopen();
    Repo restored;
    restored.Restore(Db());
    restored.Archive(Db());
    EXPECT_EQ(Stored(), expected);
}

// A refused stream (damaged, or cut anywhere) leaves the repository as it was, and it goes on
// working.
TEST_P(NameRepoArchive, DamagedStreamIsRefusedAndChangesNothing) {
    const std::string v0 = U32(0);
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"format version 1", U32(1) + U32(0) + U32(0) + U32(0)},
        {"free count without an empty slot", v0 + U32(1) + U32(1) + U32(1) + Str("a")},
        {"first free slot without a free count", v0 + U32(1) + U32(0) + U32(1) + Str("a")},
        {"empty slot left out of the free count", v0 + U32(0) + U32(0) + U32(1) + Str("")},
        {"free count above the empty slots", v0 + U32(1) + U32(2) + U32(1) + Str("")},
        {"first free slot not the lowest", v0 + U32(2) + U32(2) + U32(2) + Str("") + Str("")},
        {"first free slot on a used slot", v0 + U32(1) + U32(1) + U32(2) + Str("a") + Str("")},
        {"first free slot beyond the table", v0 + U32(9) + U32(1) + U32(1) + Str("")},
        {"absurd string count", v0 + U32(0) + U32(0) + U32(0xFFFFFFFF) + Str("a")},
        {"string longer than the data", v0 + U32(0) + U32(0) + U32(1) + U32(0x7FFFFFFF)},
    };
    std::vector<std::pair<std::string, std::string>> cases(damaged.begin(), damaged.end());
    for (std::size_t length = 0; length < kHoleStream.size(); ++length)
        cases.emplace_back("cut at " + std::to_string(length), kHoleStream.substr(0, length));
    FillWithAHole();
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Put(bytes);
        EXPECT_THAT([&] { m_repo.Restore(Db()); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                        qmxtest::InvalidFormat(Db()->GetName())));
        ExpectHoleTable(m_repo);
        EXPECT_EQ(m_repo.GetString(m_held[0]), "p");
    }
    m_held.push_back(m_repo.CreateName("s"));
    EXPECT_EQ(dynamic_cast<Qmx_CorrName_Basic*>(m_held.back().GetRecord())->GetIndex(), 2u);
}

// Without a stream the table is empty; a whole one brings back the slots and the free list,
// whose slot the next name takes.
TEST_P(NameRepoArchive, RestoreWithoutStreamGivesTheEmptyTable) {
    FillWithAHole();
    m_repo.Restore(Db());
    EXPECT_EQ(m_repo.GetTableSize(), 1u);
    EXPECT_EQ(m_repo.GetFreeCount(), 0u);
    EXPECT_EQ(m_repo.GetFirstFreeSlot(), 0u);
    EXPECT_EQ(m_repo.GetString(m_held[0]), "");
    Put(kHoleStream);
    m_repo.Restore(Db());
    ExpectHoleTable(m_repo);
    const Handle reused = m_repo.CreateName("s");
    EXPECT_EQ(dynamic_cast<Qmx_CorrName_Basic*>(reused.GetRecord())->GetIndex(), 2u);
    EXPECT_EQ(m_repo.GetFreeCount(), 0u);
    m_repo.ReleaseName(reused);
}

INSTANTIATE_TEST_SUITE_P(Databases, NameRepoArchive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "File" : "Memory";
                         });

// What only the in-memory database can show: a refused stream, and one that knows its length,
// which also refuses bytes after the last string. Streams are closed after use and refusal.
TEST(NameRepoMemoryDb, RefusedStreamsAndSpareBytesAreRefusedAndStreamsClosed) {
    MemoryDb db;
    Repo repo;
    db.m_refuse = true;
    EXPECT_THAT([&] { repo.Archive(&db); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(StrEq(
                    "Qmx_CorrException::CannotWriteDatabase. Unable to write 'memory.cpd'.\n")));
    EXPECT_TRUE(db.m_streams.empty());
    db.m_refuse = false;
    repo.Archive(&db);
    repo.Restore(&db);
    db.m_streams[Repo::kStreamName] = kHoleStream + "x";
    EXPECT_THROW(repo.Restore(&db), Qmx_CorrException::InvalidDatabaseFormat);
    EXPECT_TRUE(db.m_open.empty());
    EXPECT_EQ(repo.GetTableSize(), 1u);
}

}  // namespace
