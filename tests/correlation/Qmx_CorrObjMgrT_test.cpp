// The pool manager on a record of its own: handles, free runs and reusable pools, the streams
// it writes and refuses, and a model check. (Every pool stream cut and flipped within a whole
// database: archive_corruption_test, DamagedStreamsAreRefusedOrOpenWhole; every failed write
// of a commit: commit_safety_test, EveryFailedOperationOfACommitKeepsACommittedState.)
#include "Qmx_CorrObjMgrT.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "RecordIo.h"
#include "TempDir.h"
#include "Vesk_File.h"

namespace pooltest {

constexpr const char* kSourceFile = "tests/Qmx_CorrObjMgrT_test";
constexpr const char* kRevision = "1";
constexpr unsigned int kRecordSize = 8;
constexpr unsigned int kPoolRecordSize = kRecordSize * 128 + 20;
constexpr unsigned int kRefused = 0xBAD00000u;  // a value the constructor refuses

int g_ownerTag;
Qmx_CorrObjectOwner* const kOwner = reinterpret_cast<Qmx_CorrObjectOwner*>(&g_ownerTag);

// A pooled record of exactly 8 bytes: a value and its complement, so that damage shows.
class Sample {
public:
    explicit Sample(unsigned int value) : m_value(value) {
        if (value == kRefused) throw std::runtime_error("refused");
        ++s_live;
    }
    Sample(Qmx_CorrStorage& storage, Qmx_CorrObjectOwner*) : m_value(storage.ReadUINT32()) {
        if (storage.ReadUINT32() != ~m_value) {
            QMX_CORR_THROW(InvalidDatabaseFormat, storage.GetName().c_str(),
                           (storage.Describe() + " fails its check").c_str());
        }
        ++s_live;
    }
    ~Sample() { --s_live; }
    void PrepareArchive() const {}
    void Archive(Qmx_CorrStorage& storage) const {
        storage.WriteUINT32(m_value);
        storage.WriteUINT32(~m_value);
    }
    bool DbgValidateState() const { return true; }
    unsigned int Value() const { return m_value; }

    static int s_live;  // constructed and not yet destroyed

private:
    unsigned int m_value;
};
int Sample::s_live = 0;

class SamplePool : public Qmx_ObjectPoolT<Sample, 128> {};

class SampleMgr : public Qmx_CorrObjMgrTData::Qmx_CorrObjMgrT<Sample, unsigned int, SamplePool> {
public:
    SampleMgr() : Qmx_CorrObjMgrT("Sample_Pools", "Sample_Free", kRecordSize) {}
    // The handle of a new sample, 0 when none could be made.
    unsigned int Create(unsigned int containerId, unsigned int value) {
        return GetHandle(CreateObject(containerId, value));
    }
};

using qmxtest::InvalidFormat;
using qmxtest::Words;
using ::testing::ElementsAre;
using ::testing::ThrowsMessage;

// A pool record holding `values` by slot.
std::string PoolRecord(unsigned int containerId,
                       const std::map<unsigned int, unsigned int>& values) {
    std::string bits(16, '\0');
    std::string slots(128 * kRecordSize, '\0');
    for (const auto& [slot, value] : values) {
        bits[slot / 8] = static_cast<char>(bits[slot / 8] | (1 << (slot % 8)));
        slots.replace(slot * kRecordSize, kRecordSize, Words({value, ~value}));
    }
    return bits + Words({containerId}) + slots;
}

// One open database with one manager on it; closes the manager as the archive does.
struct Session {
    explicit Session(const std::string& path, const std::string& tempDir = "")
        : db(tempDir.empty() ? new Qmx_CorrDb_Internal(path)
                             : new Qmx_CorrDb_Internal(path, tempDir)) {}
    ~Session() { mgr.CloseDb(); }
    void Open() { mgr.OpenDb(db.get(), data, kOwner); }
    void Commit() {
        mgr.Commit();
        db->Commit();
        mgr.AfterCommit();
    }
    unsigned int Value(unsigned int handle) {
        Sample* sample = mgr.GetPtr(handle);
        return sample ? sample->Value() : 0;
    }
    std::string StreamBytes(const std::string& name) {
        const auto bytes = db->GetStoredBytes(name);
        return bytes ? Qmx_CorrIndexBytes::ReadAll(*bytes) : "";
    }
    std::string FreeList() { return qmxtest::ReadStream(*db, "Sample_Free", 9); }

    std::unique_ptr<Qmx_CorrDb_Internal> db;
    Qmx_CorrStorageData data;
    SampleMgr mgr;
};

class CorrObjMgrTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(Sample::s_live, 0) << "samples leaked or destroyed twice";
    }
    std::unique_ptr<Session> OpenSession() {
        auto session = std::make_unique<Session>(m_dir / "pools.cpd");
        session->Open();
        return session;
    }
    // A new database whose streams are the given bytes (a plain file each), not yet opened.
    std::unique_ptr<Session> SessionWithStreams(const std::string& pools, const std::string& free) {
        auto session = std::make_unique<Session>(m_dir / "crafted.cpd", m_dir / "streams");
        if (!pools.empty()) WriteFileBytes(session->db->GetTempDir() + "Sample_Pools", pools);
        if (!free.empty()) WriteFileBytes(session->db->GetTempDir() + "Sample_Free", free);
        return session;
    }

    TempDir m_dir;
};

TEST_F(CorrObjMgrTest, RemovingTheLastPoolShrinksTheCountInTheNextHeader) {
    auto s = OpenSession();
    s->mgr.Create(1, 10);
    const unsigned int only = s->mgr.Create(2, 20);
    s->Commit();
    EXPECT_EQ(s->StreamBytes("Sample_Pools").size(), 12 + 2 * kPoolRecordSize);
    s->mgr.Destroy(s->mgr.GetPtr(only));
    s->Commit();
    const std::string bytes = s->StreamBytes("Sample_Pools");
    EXPECT_EQ(bytes.substr(0, 12), Words({0, kPoolRecordSize, 1}));
    EXPECT_EQ(bytes.size(), 12 + kPoolRecordSize);
    // The reuse key stays, empty, once a new pool was made.
    EXPECT_EQ(s->FreeList(), Words({0, 2, 1, 1, 0, 0xFFFFFFFFu, 0}));
}

TEST_F(CorrObjMgrTest, EmptiedPoolIsReusedByTheNextNewPoolOfAnyContainer) {
    auto s = OpenSession();
    const unsigned int first = s->mgr.Create(1, 10);
    s->mgr.Create(2, 20);
    s->mgr.Destroy(s->mgr.GetPtr(first));
    EXPECT_EQ(s->mgr.GetPtr(first), nullptr);  // never brought back from its old record
    s->Commit();
    EXPECT_EQ(s->FreeList(), Words({0, 2, 2, 1, 1, 0xFFFFFFFFu, 1, 0}));
    EXPECT_EQ(s->mgr.Create(3, 30), 128u);
    EXPECT_EQ(s->mgr.LoadPool(0)->GetContainerId(), 3u);
}

TEST_F(CorrObjMgrTest, FreeRunsAreUsedLastFirstInMemoryAndAfterRestoring) {
    auto s = OpenSession();
    for (unsigned int i = 0; i < 4; ++i) s->mgr.Create(1, i);
    s->mgr.Destroy(s->mgr.GetPtr(129));
    s->mgr.Destroy(s->mgr.GetPtr(130));  // joins the run that slot 1 starts
    EXPECT_THAT(s->mgr.LoadPool(0)->GetUnusedRanges(), ElementsAre(4, 1));
    EXPECT_EQ(s->mgr.Create(1, 10), 129u);
    EXPECT_EQ(s->mgr.Create(1, 11), 130u);
    EXPECT_THROW(s->mgr.Create(1, kRefused), std::runtime_error);  // leaves the slot free
    EXPECT_THAT(s->mgr.LoadPool(0)->GetUnusedRanges(), ElementsAre(4));
    s->mgr.Destroy(s->mgr.GetPtr(129));
    s->mgr.Destroy(s->mgr.GetPtr(131));  // live: 0 and 2
    s->mgr.FlushAllPools(true);
    EXPECT_THAT(s->mgr.LoadPool(0)->GetUnusedRanges(), ElementsAre(1, 3));
    EXPECT_EQ(s->mgr.Create(1, 12), 131u);
    EXPECT_EQ(s->mgr.Create(1, 13), 132u);
    EXPECT_TRUE(s->mgr.DbgValidateState());
}

// Reopened, the lists answer a reader before any change needs them, and go back unchanged.
TEST_F(CorrObjMgrTest, ReopenedFreeListsRefuseReusablePoolsAndCommitAsTheyWere) {
    {
        auto s = OpenSession();
        s->mgr.Create(1, 1);
        const unsigned int emptied = s->mgr.Create(2, 2);
        s->mgr.Create(3, 3);
        s->mgr.Destroy(s->mgr.GetPtr(emptied));
        s->Commit();
    }
    auto s = OpenSession();
    EXPECT_EQ(s->mgr.LoadPool(1), nullptr);
    EXPECT_NE(s->mgr.LoadPool(2), nullptr);
    s->Commit();
    EXPECT_EQ(s->FreeList(), Words({0, 3, 1, 1, 0, 3, 1, 2, 0xFFFFFFFFu, 1, 1}));
    EXPECT_EQ(s->mgr.Create(4, 4), 256u);
}

// Two emptied pools at the end, the first never written: the commit pads its record so that
// the stream holds every pool it counts, and the database opens again.
TEST_F(CorrObjMgrTest, NeverWrittenReusablePoolIsPaddedSoTheDatabaseReopens) {
    {
        auto s = OpenSession();
        s->mgr.Create(1, 1);
        const unsigned int middle = s->mgr.Create(2, 2);
        const unsigned int last = s->mgr.Create(3, 3);
        s->mgr.Destroy(s->mgr.GetPtr(middle));
        s->mgr.Destroy(s->mgr.GetPtr(last));
        s->Commit();
        EXPECT_EQ(s->StreamBytes("Sample_Pools").size(), 12 + 2 * kPoolRecordSize);
    }
    auto s = OpenSession();
    EXPECT_EQ(s->mgr.GetNumPools(), 2u);
    EXPECT_EQ(s->mgr.Create(9, 9), 256u);
}

// A second destroy of one object throws 1, as callers of the pools expect; what no pool holds
// is ignored.
TEST_F(CorrObjMgrTest, DestroyingWhatIsNotLiveThrowsOneAndChangesNothing) {
    auto s = OpenSession();
    const unsigned int keep = s->mgr.Create(0, 1), gone = s->mgr.Create(0, 2);
    Sample* dangling = s->mgr.GetPtr(gone);
    s->mgr.Destroy(dangling);
    EXPECT_THAT([&] { s->mgr.Destroy(dangling); }, ::testing::Throws<int>(1));
    Sample outside(3);
    s->mgr.Destroy(&outside);
    s->mgr.Destroy(nullptr);
    EXPECT_EQ(s->Value(keep), 1u);
    EXPECT_EQ(s->Value(gone), 0u);
    EXPECT_TRUE(s->mgr.DbgValidateState());
}

// Each damaged stream is refused and leaves the manager detached; a pool listed for another
// container is refused when it is used.
TEST_F(CorrObjMgrTest, DamagedStreamsAreRefused) {
    const std::string pool = PoolRecord(1, {{0, 5}});
    const std::string pools = Words({0, kPoolRecordSize, 2}) + pool + PoolRecord(2, {{0, 6}});
    const std::vector<std::pair<std::string, std::vector<unsigned int>>> damaged = {
        {Words({1, kPoolRecordSize, 1}) + pool, {}},      // pool stream version
        {Words({0, kPoolRecordSize + 8, 1}) + pool, {}},  // records of another size
        {Words({0, kPoolRecordSize, 2}) + pool, {}},      // more pools than records
        {Words({0, kPoolRecordSize, 0xFFFFFFFFu}), {}},   // absurd pool count
        {Words({0, kPoolRecordSize}), {}},                // cut header
        {pools, {1, 0}},                                  // free-pool stream version
        {pools, {0, 0xFFFFFFFFu, 1, 1, 0}},               // absurd entry count
        {pools, {0, 1, 1, 0xFFFFFFFFu, 0}},               // absurd index count
        {pools, {0, 1, 1, 1, 2}},                         // index beyond the pools
        {pools, {0, 2, 1, 1, 0, 2, 1, 0}},                // one pool under two keys
        {pools, {0, 1, 1, 2, 0, 0}},                      // one pool twice
        {pools, {0, 2, 2, 1, 1, 1, 1, 0}},                // keys out of order
        {pools, {0, 2, 1, 1, 0, 1, 1, 1}},                // one key twice
        {pools, {0, 1, 1, 1, 0, 7}},                      // spare bytes
    };
    const auto refused = ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
        InvalidFormat(m_dir / "crafted.cpd"));
    for (const auto& [poolBytes, freeWords] : damaged) {
        auto s = SessionWithStreams(poolBytes, Words(freeWords));
        EXPECT_THAT([&] { s->Open(); }, refused);
        EXPECT_EQ(s->mgr.GetNumPools(), 0u);
        s.reset();
        Vesk::File::remove_r(m_dir / "streams");
    }
    // A compressed stream cannot tell its length: the absurd count runs into its end.
    auto s = SessionWithStreams(pools, "");
    Qmx_CorrStream* free = s->db->OpenStream("Sample_Free", 14);
    for (unsigned int word : {0u, 0xFFFFFFFFu, 1u, 1u, 0u}) free->WriteUINT32(word);
    s->db->CloseStream(free);
    EXPECT_THROW(s->Open(), Qmx_CorrException::InvalidDatabaseFormat);
    s.reset();
    Vesk::File::remove_r(m_dir / "streams");
    s = SessionWithStreams(Words({0, kPoolRecordSize, 1}) + PoolRecord(3, {{0, 5}}),
                           Words({0, 1, 7, 1, 0}));
    s->Open();
    EXPECT_THAT([&] { s->mgr.Create(7, 1); }, refused);
    EXPECT_EQ(s->Value(128), 5u);
}

// Objects are constructed from their pool's record one by one, as they are asked for: a
// damaged one is refused each time, its neighbour answers, and nothing is written over it.
TEST_F(CorrObjMgrTest, DamagedObjectRecordIsRefusedWhenAskedFor) {
    std::string record = PoolRecord(1, {{0, 5}, {1, 6}});
    record[20 + kRecordSize + 4] ^= 1;  // slot 1's complement
    auto s = SessionWithStreams(Words({0, kPoolRecordSize, 1}) + record, "");
    s->Open();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(s->mgr.GetPtr(129), Qmx_CorrException::InvalidDatabaseFormat);
        EXPECT_EQ(Sample::s_live, attempt);
        ASSERT_NE(s->mgr.GetPtr(128), nullptr);
        EXPECT_EQ(s->Value(128), 5u);
    }
    EXPECT_THROW(s->mgr.Commit(), Qmx_CorrException::InvalidDatabaseFormat);
}

// The same random operations on the manager and on a map of handles, with commits and
// reopening now and then.
TEST_F(CorrObjMgrTest, RandomOperationsAgreeWithAModel) {
    const unsigned int seed = std::random_device{}();
    std::cout << "seed " << seed << std::endl;  // also shown when an exception ends the test
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<unsigned int, std::pair<unsigned int, unsigned int>> live;  // container, value
    std::set<unsigned int> dead;
    auto s = OpenSession();
    auto check = [&] {
        for (const auto& [handle, entry] : live) {
            ASSERT_EQ(s->Value(handle), entry.second) << handle;
            ASSERT_EQ(s->mgr.LoadPool(SampleMgr::GetPoolIndex(handle))->GetContainerId(),
                      entry.first);
        }
        for (unsigned int handle : dead)
            ASSERT_TRUE(live.count(handle) || !s->mgr.GetPtr(handle)) << handle;
        ASSERT_TRUE(s->mgr.DbgValidateState());
    };
    for (unsigned int step = 1; step <= 3000; ++step) {
        const unsigned int op = random() % 100, container = random() % 3;
        if (op < 50) {
            const unsigned int handle = s->mgr.Create(container, step);
            ASSERT_EQ(live.count(handle), 0u);
            live[handle] = {container, step};
        } else if (op < 85 && !live.empty()) {
            auto victim = std::next(live.begin(), random() % live.size());
            s->mgr.Destroy(s->mgr.GetPtr(victim->first));
            dead.insert(victim->first);
            live.erase(victim);
        } else if (op < 95) {
            s->mgr.FlushPools(container, random() % 2);
        } else if (op < 98) {
            s->mgr.FlushAllPools(random() % 2);
        } else {
            s->Commit();
            s.reset();
            s = OpenSession();
        }
        if (step % 250 == 0) check();
    }
    check();
}

}  // namespace pooltest
