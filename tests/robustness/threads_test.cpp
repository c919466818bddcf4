// Distinct databases used from distinct threads at once, as a host that processes blocks in
// parallel does: each thread builds, commits, reopens, searches, reads properties and deletes
// in a database of its own and checks its own answers, while tracing is switched on and off
// and deletion listeners come and go; several read-only managers answer from one file at once;
// listeners change the listener list from inside a notification.
//
// The stress runs for QMX_STRESS_SECONDS seconds (2 unless set), e.g.
//     QMX_STRESS_SECONDS=600 threads_test --gtest_filter='*Stress*'
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrMgr.h"
#include "TempDir.h"
#include "TreeBuilder.h"
#include "Vesk_File.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using Clock = std::chrono::steady_clock;
using qmxtest::AbsoluteNamesOf;

constexpr int kThreads = 8;
constexpr int kModules = 3;  // module containers per stage
constexpr int kItems = 12;   // items per module

// Runs `work(index)` in `count` threads started together and waits for all of them; an
// exception fails the test instead of ending the process.
void RunInThreads(int count, const std::function<void(int)>& work) {
    std::atomic<int> waiting{count};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            try {
                work(t);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "thread " << t << ": " << e.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The graph of one thread's database: rtl/<tag>m<k>/r_<i> and syn/<tag>m<k>/g_<i>; g_i
// derives from r_i and from r_(i-1). Beside them net/<tag>/n_<i> corresponds to doc/<tag>/d_<i>
// through an implicit relationship with a name transform. Every name carries the thread's tag,
// so that a trace record shows whose database wrote it.
class Graph {
public:
    Graph(int thread, int round) : m_tag("T" + std::to_string(thread) + "x"), m_round(round) {}

    std::string Rtl(int m, int i) const { return "rtl/" + Name(m, "/r_", i); }
    std::string Syn(int m, int i) const { return "syn/" + Name(m, "/g_", i); }

    void Build(Qmx_CorrMgr& mgr) const {
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        for (int m = 0; m < kModules; ++m) {
            for (int i = 0; i < kItems; ++i) {
                Qmx_CorrItem* derived = qmxtest::ItemAt(top, Syn(m, i));
                Qmx_CorrItem* source = qmxtest::ItemAt(top, Rtl(m, i));
                Qmx_CorrExplicitRelationship* rel = mgr.CreateExplicitRelationship(source, derived);
                if (i > 0) rel->AddSrcItem(qmxtest::ItemAt(top, Rtl(m, i - 1)));
                derived->SetProperty_INT32("bit", m_round + i, nullptr);
                source->SetProperty_String("owner", m_tag, nullptr);
            }
        }
        for (int i = 0; i < kItems; ++i) {
            qmxtest::ItemAt(top, "net/" + m_tag + "/n_" + std::to_string(i));
            qmxtest::ItemAt(top, "doc/" + m_tag + "/d_" + std::to_string(i));
        }
        mgr.CreateImplicitRelationship(
            qmxtest::DirAt(top, "net/" + m_tag), qmxtest::DirAt(top, "doc/" + m_tag), false,
            Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST, "^n_(.*)$", "d_$1");
    }

    // Checks every property and lineage answer of the committed graph.
    void Check(const Qmx_CorrMgr& mgr) const {
        const Qmx_CorrContainer* top = mgr.GetTopContainer();
        const Qmx_CorrContainer* rtl = top->GetContainer("rtl");
        const Qmx_CorrContainer* syn = top->GetContainer("syn");
        ASSERT_TRUE(rtl && syn);
        for (int m = 0; m < kModules; ++m) {
            for (int i = 0; i < kItems; ++i) {
                const Qmx_CorrItem* source = Find(top, Rtl(m, i));
                const Qmx_CorrItem* derived = Find(top, Syn(m, i));
                ASSERT_TRUE(source && derived);
                EXPECT_EQ(derived->GetProperty_INT32("bit", nullptr), m_round + i);
                EXPECT_EQ(source->GetProperty_String("owner", nullptr), m_tag);
                std::vector<std::string> sources{"/" + Rtl(m, i)}, deriveds{"/" + Syn(m, i)};
                if (i > 0) sources.push_back("/" + Rtl(m, i - 1));
                if (i + 1 < kItems) deriveds.push_back("/" + Syn(m, i + 1));
                EXPECT_THAT(
                    AbsoluteNamesOf(Qmx_CorrAlgo::FindSourcesBeneathContainer(derived, rtl)),
                    UnorderedElementsAreArray(sources));
                EXPECT_THAT(AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(source, syn)),
                            UnorderedElementsAreArray(deriveds));
            }
        }
        for (int i = 0; i < kItems; i += 5) {
            const std::string n = "/" + m_tag + "/n_" + std::to_string(i);
            EXPECT_THAT(AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(
                            Find(top, "net" + n), top->GetContainer("doc"))),
                        ElementsAre("/doc/" + m_tag + "/d_" + std::to_string(i)));
        }
    }

    std::string Module(int m) const { return m_tag + "m" + std::to_string(m); }
    const std::string m_tag;

private:
    std::string Name(int m, const char* kind, int i) const {
        return Module(m) + kind + std::to_string(i);
    }
    // The item at `path`, found without creating anything.
    static const Qmx_CorrItem* Find(const Qmx_CorrContainer* container, const std::string& path) {
        std::size_t start = 0;
        for (std::size_t slash; container && (slash = path.find('/', start)) != std::string::npos;
             start = slash + 1)
            container = container->GetContainer(path.substr(start, slash - start));
        return container ? container->GetItem(path.substr(start)) : nullptr;
    }
    const int m_round;
};

// Counts the container deletions fired on the thread that made it, while it is registered.
class OwnThreadDeletions : public Qmx_CorrEvent::Listener1<Qmx_CorrContainer*> {
public:
    OwnThreadDeletions() { Qmx_CorrEvent::GetCorrContainerDeletedEmitter().AddListener(this); }
    ~OwnThreadDeletions() override {
        Qmx_CorrEvent::GetCorrContainerDeletedEmitter().RemoveListener(this);
    }
    // Other threads' deletions reach this listener too; only the own thread may touch the count.
    void Notify(Qmx_CorrContainer*) override {
        if (std::this_thread::get_id() == m_thread) ++m_count;
    }
    const std::thread::id m_thread = std::this_thread::get_id();
    int m_count = 0;
};

// One round of one thread: build and commit, check read-only, delete /syn/ while listening,
// commit, and check that the derivations went with it.
void Round(const std::string& path, int thread, int round) {
    const Graph graph(thread, round);
    Vesk::File::remove_f(path);
    {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        graph.Build(mgr);
        mgr.Commit();
    }
    graph.Check(Qmx_CorrMgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr));
    {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        OwnThreadDeletions deletions;
        mgr.GetTopContainer()->GetContainer("syn")->Delete(1);  // a relationship dies with its end
        EXPECT_EQ(deletions.m_count, 1 + kModules);
        mgr.Commit();
    }
    const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    EXPECT_EQ(mgr.GetTopContainer()->GetContainer("syn"), nullptr);
    const Qmx_CorrItem* source =
        mgr.GetTopContainer()->GetContainer("rtl")->GetContainer(graph.Module(0))->GetItem("r_0");
    EXPECT_TRUE(source->GetOutgoingRelationships().empty());
    EXPECT_EQ(source->GetProperty_String("owner", nullptr), graph.m_tag);
}

// The thread tags ("T<n>x" after "/", "'" or " ") that `line` names. Searched by hand, as is
// the record's form below: the standard regex trips the compiler's uninitialised-use warning
// in the sanitizer build.
std::set<std::string> TagsIn(const std::string& line) {
    std::set<std::string> tags;
    for (std::size_t at = line.find('T'); at != std::string::npos; at = line.find('T', at + 1)) {
        const std::size_t end = line.find_first_not_of("0123456789", at + 1);
        if (at > 0 && std::string("/' ").find(line[at - 1]) != std::string::npos &&
            end != std::string::npos && end > at + 1 && line[end] == 'x')
            tags.insert(line.substr(at, end - at + 1));
    }
    return tags;
}

// Whether `line` is one whole record: "QMX_CORR_TRACE:<CATEGORY>:<level>:<file>(<line>): "
// and a message holding no second record.
bool IsWholeRecord(const std::string& line) {
    static const std::string kHead = "QMX_CORR_TRACE:";
    if (line.compare(0, kHead.size(), kHead) != 0 || line.find(kHead, 1) != std::string::npos)
        return false;
    const std::size_t category = kHead.size(), level = line.find(':', category) + 1;
    const std::size_t file = line.find(':', level) + 1, open = line.find('(', file);
    const std::size_t close = line.find("): ", open);
    const auto all = [&](std::size_t from, std::size_t to, const char* set) {
        return from < to && to != std::string::npos && line.find_first_not_of(set, from) >= to;
    };
    return all(category, level - 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_") &&
           all(level, file - 1, "0123456789") && open != std::string::npos &&
           all(file, open, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_/") &&
           all(open + 1, close, "0123456789");
}

// The first line of `log` that is not one whole trace record, or that names the databases of
// two threads; "" when there is none.
std::string FirstBrokenRecord(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (!IsWholeRecord(line) || TagsIn(line).size() > 1) return line;
    return "";
}

class Threads : public ::testing::Test {
protected:
    std::string Db(int thread) const { return m_dir / ("T" + std::to_string(thread) + "x.cpd"); }

    TempDir m_dir;
};

TEST_F(Threads, StressDistinctDatabasesInEightThreads) {
    const double seconds =
        std::getenv("QMX_STRESS_SECONDS") ? std::atof(std::getenv("QMX_STRESS_SECONDS")) : 2.0;
    std::ostringstream log;
    Qmx_CorrDbg::s_Tracer->SetOutput(log);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<long> rounds{0};
    RunInThreads(kThreads, [&](int thread) {
        for (int round = 0; Clock::now() < end && !HasFailure(); ++round) {
            // Thread 0 switches tracing on for every third round of its own: the others are
            // traced or not as it happens to be, mid-record included.
            if (thread == 0) Qmx_CorrDbg::s_Tracer->SetTraceLevel("all", round % 3 == 1 ? 10 : 0);
            Round(Db(thread), thread, round);
            ++rounds;
        }
    });
    Qmx_CorrDbg::s_Tracer->RemoveTrace("all");
    Qmx_CorrDbg::s_Tracer->SetOutput(std::clog);
    std::cout << "rounds: " << rounds << " in " << seconds << " s\n";
    EXPECT_GE(rounds, kThreads);
    EXPECT_NE(log.str(), "");
    EXPECT_EQ(FirstBrokenRecord(log.str()), "");
}

TEST_F(Threads, ReadOnlyManagersAnswerFromOneFileAtOnce) {
    const Graph graph(0, 7);
    {
        Qmx_CorrMgr mgr(Db(0), "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        graph.Build(mgr);
        mgr.Commit();
    }
    const std::string before = ReadFileBytes(Db(0));
    RunInThreads(kThreads, [&](int) {
        for (int pass = 0; pass < 5 && !HasFailure(); ++pass)
            graph.Check(Qmx_CorrMgr(Db(0), "", Qmx_CorrMgr::DB_READ_ONLY, nullptr));
    });
    EXPECT_EQ(ReadFileBytes(Db(0)), before);
}

// Counts its notifications; on its first, removes one listener and adds another.
class Reshuffler : public Qmx_CorrEvent::Listener1<int> {
public:
    Reshuffler(Qmx_CorrEvent::Emitter1<int>* emitter = nullptr, Listener1<int>* remove = nullptr,
               Listener1<int>* add = nullptr)
        : m_emitter(emitter), m_remove(remove), m_add(add) {}
    void Notify(int subject) override {
        m_seen.push_back(subject);
        if (m_emitter) m_emitter->RemoveListener(m_remove), m_emitter->AddListener(m_add);
        m_emitter = nullptr;
    }
    std::vector<int> m_seen;

private:
    Qmx_CorrEvent::Emitter1<int>* m_emitter;
    Listener1<int>* m_remove;
    Listener1<int>* m_add;
};

TEST(ThreadsEvents, ListenersChangedDuringNotificationTakeEffectFromTheNext) {
    Qmx_CorrEvent::Emitter1<int> emitter;
    Reshuffler later, added, first(&emitter, &later, &added);
    emitter.AddListener(&first);
    emitter.AddListener(&later);
    emitter.Fire(1);  // `later` is gone before its turn; `added` waits for the next event
    emitter.Fire(2);
    EXPECT_THAT(first.m_seen, ElementsAre(1, 2));
    EXPECT_TRUE(later.m_seen.empty());
    EXPECT_THAT(added.m_seen, ElementsAre(2));
    EXPECT_THAT(emitter.GetListeners(), ElementsAre(&first, &added));
}

// Removing a listener waits for the notification of it that another thread is running, so
// that the listener may be destroyed as soon as RemoveListener returns.
TEST(ThreadsEvents, RemovalWaitsForANotificationUnderWayInAnotherThread) {
    struct Blocking : Qmx_CorrEvent::Listener1<int> {
        void Notify(int) override {
            m_inside = true;
            while (!m_release) std::this_thread::yield();
        }
        std::atomic<bool> m_inside{false}, m_release{false};
    } listener;
    Qmx_CorrEvent::Emitter1<int> emitter;
    emitter.AddListener(&listener);
    std::thread firing([&] { emitter.Fire(1); });
    while (!listener.m_inside) std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread removing([&] {
        emitter.RemoveListener(&listener);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed) << "returned while the listener was still being notified";
    listener.m_release = true;
    firing.join();
    removing.join();
    EXPECT_TRUE(removed && emitter.GetListeners().empty());
}

}  // namespace
