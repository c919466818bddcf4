// A committed database is never lost, and a failure is never passed off as data. Every file
// operation of an opening, of a change committed on top and of a commit alone is made to fail
// in turn, and a process that commits in a loop is killed at random moments; afterwards the
// database must open and hold exactly one of the states that were committed, with nothing
// left behind that gets in the way of the next opening or commit.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "TempDir.h"
#include "Vesk_FaultInjector.h"
#include "Vesk_File.h"

namespace {

const auto kReadOnly = Qmx_CorrMgr::DB_READ_ONLY;
const auto kReadWrite = Qmx_CorrMgr::DB_READ_WRITE;
constexpr int kBatch = 40;  // items a generation adds

// Generation g adds kBatch items to the container "work", each derived from the one before it, and
// records g on the top container, so that a state is known by its number and checked whole.
void AddGeneration(Qmx_CorrMgr& mgr, int generation) {
    Qmx_CorrContainer* work = mgr.GetTopContainer()->GetContainer("work");
    if (!work) work = mgr.GetTopContainer()->CreateContainer("work");
    Qmx_CorrItem* previous = nullptr;
    for (int i = 0; i < kBatch; ++i) {
        Qmx_CorrItem* item =
            work->CreateItem("g" + std::to_string(generation) + "_" + std::to_string(i));
        item->SetProperty_INT32("generation", generation, nullptr);
        if (previous) mgr.CreateExplicitRelationship(previous, item);
        previous = item;
    }
    mgr.GetTopContainer()->SetProperty_INT32("generation", generation, nullptr);
}

// The generation the database at `path` holds, after checking that it holds exactly what
// that generation and the ones before it made. -1 when it holds something else.
int CommittedGeneration(const std::string& path) {
    Qmx_CorrMgr mgr(path, "", kReadOnly, nullptr);
    const Qmx_CorrContainer* top = mgr.GetTopContainer();
    if (top->GetProperties().empty()) return top->GetContainers().empty() ? 0 : -1;
    const int generation = top->GetProperty_INT32("generation", nullptr);
    const Qmx_CorrContainer* work = top->GetContainer("work");
    if (!work || work->GetItems().size() != static_cast<std::size_t>(generation * kBatch))
        return -1;
    for (int g = 1; g <= generation; ++g) {
        const Qmx_CorrItem* last =
            work->GetItem("g" + std::to_string(g) + "_" + std::to_string(kBatch - 1));
        if (!last || last->GetProperty_INT32("generation", nullptr) != g) return -1;
        if (Qmx_CorrAlgo::FindSourcesInContainer(last, work).size() != kBatch - 1) return -1;
    }
    return generation;
}

class CommitSafety : public ::testing::Test {
protected:
    void TearDown() override { Vesk::FaultInjector::Disarm(); }

    std::string Db() const { return m_dir / "work.cpd"; }
    // Files beside the database other than the database itself.
    std::vector<std::string> Strays() const {
        std::vector<std::string> strays;
        for (const auto& name : Vesk::File::listdir(m_dir.Path()))
            if (name != "work.cpd") strays.push_back(name);
        return strays;
    }

    void CommitTheFirst() {
        Vesk::File::remove_f(Db());
        Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
        AddGeneration(mgr, 1);
        mgr.Commit();
    }

    // For n = 1, 2, ...: the first generation committed, a manager opened on it that adds the
    // second, and `step` on it, with the n-th file operation failing from the opening on or
    // from the step on; then `check(mgr or null, fired, threw)`. Ends at the first n that is
    // not reached; returns how many operations failed.
    template <class Step, class Check>
    unsigned FailEachOperationOf(bool fromOpening, Step step, Check check) {
        CommitTheFirst();
        const std::string first = ReadFileBytes(Db());
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n));
            WriteFileBytes(Db(), first);
            std::unique_ptr<Qmx_CorrMgr> mgr;
            if (fromOpening) Vesk::FaultInjector::Arm(n);
            bool threw = false;
            try {
                mgr = std::make_unique<Qmx_CorrMgr>(Db(), "", kReadWrite, nullptr);
                AddGeneration(*mgr, 2);
                if (!fromOpening) Vesk::FaultInjector::Arm(n);
                step(*mgr);
            } catch (const Qmx_CorrException::Base&) {
                threw = true;
            }
            const bool fired = Vesk::FaultInjector::Fired();
            Vesk::FaultInjector::Disarm();
            check(mgr.get(), fired, threw);
            if (!fired) return n - 1;
        }
    }

    TempDir m_dir;
    ScopedTmpdir m_tmp{m_dir / "tmp"};
};

// A failure from the opening on covers the reads of an opening and of the walk after it: one
// passed off as data would be committed, and the state checked afterwards would be neither.
// A failure from the opening on: a container whose items stream failed to load must not take
// a new item as its only one, for the commit would then write that list over the stored one.
// A failure of the commit alone: the commit throws, the file holds the old state or (a failure
// after the rename) the new one, nothing stays beside it, and the same manager commits the new
// state once the fault is gone.
TEST_F(CommitSafety, EveryFailedOperationOfAChangeOrACommitKeepsACommittedState) {
    for (bool fromOpening : {true, false}) {
        SCOPED_TRACE(fromOpening ? "from the opening" : "in the commit");
        const unsigned tried = FailEachOperationOf(
            fromOpening, [](Qmx_CorrMgr& mgr) { mgr.Commit(); },
            [&](Qmx_CorrMgr* mgr, bool fired, bool threw) {
                const int held = CommittedGeneration(Db());
                EXPECT_TRUE(held == 2 || (fired && held == 1)) << "holds " << held;
                if (fromOpening) return;
                EXPECT_EQ(threw, fired) << "a failed operation passed unsaid, or a commit threw";
                EXPECT_TRUE(Strays().empty()) << Strays().front();
                mgr->Commit();
                EXPECT_EQ(CommittedGeneration(Db()), 2);
            });
        // Open, write, flush, sync, close and rename at the least; reads before them.
        EXPECT_GE(tried, fromOpening ? 30u : 6u);
    }
    EXPECT_TRUE(Vesk::File::listdir(m_dir / "tmp").empty());
}

// FlushAll writes the item lists and pools out and lets go of them; when one of its
// operations fails, nothing it was about to let go of may be lost: the next commit holds it.
TEST_F(CommitSafety, EveryFailedOperationOfAFlushLosesNothing) {
    const unsigned tried = FailEachOperationOf(
        false, [](Qmx_CorrMgr& mgr) { mgr.FlushAll(); },
        [this](Qmx_CorrMgr* mgr, bool, bool) {
            mgr->Commit();
            EXPECT_EQ(CommittedGeneration(Db()), 2);
        });
    EXPECT_GE(tried, 2u);
}

// A file of no streams at all is what a new database starts from. (One that lost only its
// "info" is refused in both modes and left as it was: archive_corruption_test,
// MissingStreamsAreRefusedOrLeaveTheirObjectsOut.)
TEST_F(CommitSafety, AFileOfNoStreamsOpensAsAnEmptyDatabase) {
    Qmx_CorrDb_Internal(Db()).Commit();
    Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
    EXPECT_TRUE(mgr.GetTopContainer()->GetItems().empty());
    EXPECT_TRUE(mgr.GetTopContainer()->GetContainers().empty());
}

// A child commits generation after generation, telling the parent after each commit
// returned; the parent kills it at a random moment. The database must then hold the last
// generation told or the one after it (killed after the commit, before the telling), and the
// next child goes on from there despite the dead one's temporary directory.
TEST_F(CommitSafety, KilledWhileCommittingTheDatabaseHoldsACommittedState) {
    std::mt19937 rng(20261207);
    std::uniform_int_distribution<int> delayMs(0, 40);
    int told = 0;
    int kills = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 100 && std::chrono::steady_clock::now() < deadline; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            try {
                Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
                for (int g = told + 1;; ++g) {
                    AddGeneration(mgr, g);
                    mgr.Commit();
                    if (::write(pipeEnds[1], &g, sizeof g) != sizeof g) ::_exit(3);
                }
            } catch (...) {
                ::_exit(2);
            }
        }
        ::close(pipeEnds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        ++kills;
        for (int g; ::read(pipeEnds[0], &g, sizeof g) == sizeof g;) told = g;
        ::close(pipeEnds[0]);
        if (!Vesk::File::exist(Db())) {
            // Killed before its first commit reached the disk: nothing was ever committed.
            ASSERT_EQ(told, 0) << "round " << round;
            continue;
        }
        const int held = CommittedGeneration(Db());
        ASSERT_TRUE(held == told || held == told + 1)
            << "round " << round << ": told " << told << ", holds " << held;
        told = held;
    }
    EXPECT_GE(kills, 10);
    // A new commit replaces whatever half-written file a kill left beside the database, and
    // the killed children's temporary directories are gone once a database has been opened
    // after them in the same place.
    {
        Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
        AddGeneration(mgr, told + 1);
        mgr.Commit();
    }
    EXPECT_EQ(CommittedGeneration(Db()), told + 1);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "tmp"));
}

}  // namespace
