// The name repository's string table in its database stream: the bytes written, the round
// trip and damaged streams. (A stream that cannot be opened for writing:
// ContainerStreamTest.DamagedOrUnwritableStreamsLoseNoItems; bytes after the last string:
// ArchiveCorruption.DamagedStreamsAreRefusedOrOpenWhole.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrName_Basic.h"
#include "RecordIo.h"
#include "TempDir.h"

namespace {

using qmxtest::Str;
using qmxtest::U32;
using ::testing::ThrowsMessage;
using Handle = Qmx_CorrNameHandle;
using Repo = Qmx_CorrNameRepo_Basic;

// Slots p, (empty), r: first free slot 2, free count 1.
const std::string kHoleStream = U32(0) + U32(2) + U32(1) + U32(3) + Str("p") + Str("") + Str("r");

// The scenarios put their streams as a plain file, which tells its length before it is
// read, or compressed, which cannot.
class NameRepoArchive : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        for (Handle h : m_held) m_repo.ReleaseName(h);
    }

    // Commits the database file and opens it again.
    void Reopen() {
        m_file->Commit();
        m_file.reset();
        m_file = std::make_unique<Qmx_CorrDb_Internal>(m_dir / "names.cpd");
    }
    std::string Stored() { return qmxtest::ReadStream(*m_file, Repo::kStreamName, 9); }
    void Put(const std::string& bytes) {
        if (GetParam()) {
            m_file->DeleteStream(Repo::kStreamName);
            return WriteFileBytes(m_file->GetTempDir() + Repo::kStreamName, bytes);
        }
        Qmx_CorrStream* stream = m_file->OpenStream(Repo::kStreamName, Repo::kArchiveMode);
        ASSERT_NE(stream, nullptr);
        stream->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        m_file->CloseStream(stream);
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
    std::unique_ptr<Qmx_CorrDb_Internal> m_file =
        std::make_unique<Qmx_CorrDb_Internal>(m_dir / "names.cpd", m_dir / "streams");
    Repo m_repo;
    std::vector<Handle> m_held;
};

// Slot by slot with the free list; then enough names to fill the writer's pieces many times
// over, and one longer than a piece, read back and written again as the same bytes.
TEST_P(NameRepoArchive, TableIsWrittenSlotBySlotWithItsFreeListAndReadBack) {
    m_repo.Archive(m_file.get());
    EXPECT_EQ(Stored(), std::string(16, '\0'));
    FillWithAHole();
    m_repo.Archive(m_file.get());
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
    m_repo.Archive(m_file.get());
    EXPECT_EQ(Stored(), expected);
    Reopen();
    Repo restored;
    restored.Restore(m_file.get());
    restored.Archive(m_file.get());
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
        EXPECT_THAT([&] { m_repo.Restore(m_file.get()); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                        qmxtest::InvalidFormat(m_dir / "names.cpd")));
        ExpectHoleTable(m_repo);
        EXPECT_EQ(m_repo.GetString(m_held[0]), "p");
    }
}

// Without a stream the table is empty; a whole one brings back the slots and the free list,
// whose slot the next name takes.
TEST_P(NameRepoArchive, RestoreWithoutStreamGivesTheEmptyTable) {
    FillWithAHole();
    m_repo.Restore(m_file.get());
    EXPECT_EQ(m_repo.GetTableSize(), 1u);
    EXPECT_EQ(m_repo.GetFreeCount(), 0u);
    EXPECT_EQ(m_repo.GetFirstFreeSlot(), 0u);
    EXPECT_EQ(m_repo.GetString(m_held[0]), "");
    Put(kHoleStream);
    m_repo.Restore(m_file.get());
    ExpectHoleTable(m_repo);
    const Handle reused = m_repo.CreateName("s");
    EXPECT_EQ(dynamic_cast<Qmx_CorrName_Basic*>(reused.GetRecord())->GetIndex(), 2u);
    EXPECT_EQ(m_repo.GetFreeCount(), 0u);
    m_repo.ReleaseName(reused);
}

INSTANTIATE_TEST_SUITE_P(Streams, NameRepoArchive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Plain" : "Compressed";
                         });

}  // namespace
