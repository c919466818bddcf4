// A database file kept whole in a repository storage, over each engine (RepositoryPlace from
// support/sqlite/ or support/pg/): the copy comes back byte for byte, a second writer from the
// same start is refused, and damage in the storage never reaches the local file.
#include "Qmx_CorrRepositoryCopy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "GorskStreams.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItem.h"
#include "Qmx_CorrMgr.h"
#include "RepositoryPlace.h"
#include "TempDir.h"
#include "TreeBuilder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class CorrRepositoryCopy : public ::testing::Test {
protected:
    Qmx_CorrRepositoryCopy Copy(const std::string& storage = "flow/syn") {
        return Qmx_CorrRepositoryCopy(m_place.Name(), storage);
    }

    // A database at `path` (made when missing) with the item /stage/`item` added.
    void AddItem(const std::string& path, const std::string& item) {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        qmxtest::ItemAt(mgr.GetTopContainer(), "stage/" + item);
        mgr.Commit();
    }

    // Which of the items a, b and c the database at `path` holds.
    static std::string Items(const std::string& path) {
        const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        const Qmx_CorrContainer* stage = mgr.GetTopContainer()->GetContainer("stage");
        std::string names;
        for (const char* name : {"a", "b", "c"})
            if (stage && stage->GetItem(name)) names += std::string(name) + " ";
        return names;
    }

    RepositoryPlace m_place{"copies"};
    TempDir m_dir;
};

TEST_F(CorrRepositoryCopy, WritersCheckInWholeFilesAndASecondWriterFromTheSameStartIsRefused) {
    Qmx_CorrRepositoryCopy first = Copy();
    EXPECT_FALSE(first.CheckOut(m_dir / "first.cpd", true));  // an empty storage: a new file
    AddItem(m_dir / "first.cpd", "a");
    first.CheckIn(m_dir / "first.cpd");

    Qmx_CorrRepositoryCopy second = Copy();
    Qmx_CorrRepositoryCopy third = Copy();
    ASSERT_TRUE(second.CheckOut(m_dir / "second.cpd", true));
    ASSERT_TRUE(third.CheckOut(m_dir / "third.cpd", true));
    EXPECT_EQ(ReadFileBytes(m_dir / "second.cpd"), ReadFileBytes(m_dir / "first.cpd"));
    AddItem(m_dir / "second.cpd", "b");
    AddItem(m_dir / "third.cpd", "c");
    second.CheckIn(m_dir / "second.cpd");
    EXPECT_THAT([&] { third.CheckIn(m_dir / "third.cpd"); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(
                    HasSubstr("storage 'flow/syn' was changed by another writer")));
    // Checked out again, the refused writer starts from the other's work.
    ASSERT_TRUE(third.CheckOut(m_dir / "third.cpd", true));
    EXPECT_EQ(Items(m_dir / "third.cpd"), "a b ");
    AddItem(m_dir / "third.cpd", "c");
    third.CheckIn(m_dir / "third.cpd");

    Qmx_CorrRepositoryCopy reader = Copy();
    ASSERT_TRUE(reader.CheckOut(m_dir / "reader.cpd", false));
    EXPECT_EQ(ReadFileBytes(m_dir / "reader.cpd"), ReadFileBytes(m_dir / "third.cpd"));
    EXPECT_EQ(Items(m_dir / "reader.cpd"), "a b c ");
    EXPECT_THAT([&] { Copy("flow/other").CheckIn(m_dir / "reader.cpd"); },
                ThrowsMessage<Qmx_CorrException::CannotWriteDatabase>(
                    HasSubstr("was not checked out before")));
}

TEST_F(CorrRepositoryCopy, DamageInTheStorageNeverReachesTheLocalFile) {
    WriteFileBytes(m_dir / "local.cpd", "kept");
    const auto refusal = [&](const std::string& reason) {
        EXPECT_THAT([&] { Copy().CheckOut(m_dir / "local.cpd", false); },
                    ThrowsMessage<Qmx_CorrException::Base>(HasSubstr(reason)));
        EXPECT_EQ(ReadFileBytes(m_dir / "local.cpd"), "kept");
    };
    refusal("does not exist");  // the repository, or only the storage
    Qmx_CorrRepositoryCopy writer = Copy();
    writer.CheckOut(m_dir / "w.cpd", true);
    AddItem(m_dir / "w.cpd", "a");
    writer.CheckIn(m_dir / "w.cpd");
    const std::string stored = ReadFileBytes(m_dir / "w.cpd");
    std::string flipped = stored;
    flipped[flipped.size() / 2] ^= 1;
    qmxtest::WriteStream(Qmx_CorrDb_Gorsk(m_place.Name(), "flow/syn"),
                         Qmx_CorrRepositoryCopy::kStreamName, flipped);
    refusal("stream 'database' of storage 'flow/syn' does not match its fingerprint");
    qmxtest::WriteStream(Qmx_CorrDb_Gorsk(m_place.Name(), "flow/syn"),
                         Qmx_CorrRepositoryCopy::kFingerprintName, "short");
    refusal("stream 'database.xxh3' is not 16 bytes long");
}

}  // namespace
