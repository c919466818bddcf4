// Distinct databases used from distinct threads at once, as a host that processes blocks in
// parallel does: each thread builds, commits, reopens, searches, reads properties and deletes
// in a database of its own and checks its own answers, while tracing is switched on and off
// and deletion listeners come and go; several read-only managers answer from one file at once;
// listeners change the listener lists while other threads fire.
//
// The stress runs for QMX_STRESS_SECONDS seconds (2 unless set), e.g.
//     QMX_STRESS_SECONDS=600 threads_test --gtest_filter='*Stress*'
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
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

constexpr int kThreads = 8;
constexpr int kModules = 3;  // module containers per stage
constexpr int kItems = 12;   // items per module
constexpr unsigned kRelDiesWithOnlyEnd = 1;

double StressSeconds() {
    const char* value = std::getenv("QMX_STRESS_SECONDS");
    return value ? std::atof(value) : 2.0;
}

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

std::string Name(const char* kind, int module, int i) {
    return std::string(kind) + std::to_string(module) + "_" + std::to_string(i);
}

// The graph of one thread's database: /rtl/<tag>m<k>/r<k>_<i> and /syn/<tag>m<k>/g<k>_<i>;
// g_i derives from r_i and from r_(i-1). Beside them /net/<tag>/n_<i> corresponds to
// /doc/<tag>/d_<i> through an implicit relationship with a name transform. Every name carries
// the thread's tag, so that a trace record shows whose database wrote it.
class Graph {
public:
    Graph(int thread, int round) : m_tag("T" + std::to_string(thread) + "x"), m_round(round) {}

    std::string Module(int module) const { return m_tag + "m" + std::to_string(module); }
    std::string Source(int module, int i) const {
        return "/rtl/" + Module(module) + "/" + Name("r", module, i);
    }
    std::string Derived(int module, int i) const {
        return "/syn/" + Module(module) + "/" + Name("g", module, i);
    }

    void Build(Qmx_CorrMgr& mgr) const {
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        for (int m = 0; m < kModules; ++m) {
            Qmx_CorrContainer* rtl = qmxtest::DirAt(top, "rtl/" + Module(m));
            Qmx_CorrContainer* syn = qmxtest::DirAt(top, "syn/" + Module(m));
            for (int i = 0; i < kItems; ++i) {
                Qmx_CorrItem* source = rtl->CreateItem(Name("r", m, i));
                Qmx_CorrItem* derived = syn->CreateItem(Name("g", m, i));
                Qmx_CorrExplicitRelationship* rel = mgr.CreateExplicitRelationship(source, derived);
                if (i > 0) rel->AddSrcItem(rtl->GetItem(Name("r", m, i - 1)));
                derived->SetProperty_INT32("bit", m_round + i, nullptr);
                source->SetProperty_String("owner", m_tag, nullptr);
            }
        }
        Qmx_CorrContainer* net = qmxtest::DirAt(top, "net/" + m_tag);
        Qmx_CorrContainer* doc = qmxtest::DirAt(top, "doc/" + m_tag);
        for (int i = 0; i < kItems; ++i) {
            net->CreateItem("n_" + std::to_string(i));
            doc->CreateItem("d_" + std::to_string(i));
        }
        mgr.CreateImplicitRelationship(
            net, doc, false, Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST, "^n_(.*)$", "d_$1");
    }

    // Checks every property and lineage answer of the committed graph.
    void Check(const Qmx_CorrMgr& mgr) const {
        const Qmx_CorrContainer* top = mgr.GetTopContainer();
        const Qmx_CorrContainer* rtl = top->GetContainer("rtl");
        const Qmx_CorrContainer* syn = top->GetContainer("syn");
        ASSERT_TRUE(rtl && syn);
        for (int m = 0; m < kModules; ++m) {
            const Qmx_CorrContainer* rtlModule = rtl->GetContainer(Module(m));
            const Qmx_CorrContainer* synModule = syn->GetContainer(Module(m));
            ASSERT_TRUE(rtlModule && synModule);
            for (int i = 0; i < kItems; ++i) {
                const Qmx_CorrItem* source = rtlModule->GetItem(Name("r", m, i));
                const Qmx_CorrItem* derived = synModule->GetItem(Name("g", m, i));
                ASSERT_TRUE(source && derived);
                EXPECT_EQ(derived->GetProperty_INT32("bit", nullptr), m_round + i);
                EXPECT_EQ(source->GetProperty_String("owner", nullptr), m_tag);
                std::vector<std::string> sources{Source(m, i)}, deriveds{Derived(m, i)};
                if (i > 0) sources.push_back(Source(m, i - 1));
                if (i + 1 < kItems) deriveds.push_back(Derived(m, i + 1));
                EXPECT_THAT(qmxtest::AbsoluteNamesOf(
                                Qmx_CorrAlgo::FindSourcesBeneathContainer(derived, rtl)),
                            UnorderedElementsAreArray(sources));
                EXPECT_THAT(qmxtest::AbsoluteNamesOf(
                                Qmx_CorrAlgo::FindDerivedBeneathContainer(source, syn)),
                            UnorderedElementsAreArray(deriveds));
            }
        }
        const Qmx_CorrContainer* net = top->GetContainer("net")->GetContainer(m_tag);
        const Qmx_CorrContainer* doc = top->GetContainer("doc");
        for (int i = 0; i < kItems; i += 5) {
            const std::string suffix = "_" + std::to_string(i);
            EXPECT_THAT(qmxtest::AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(
                            net->GetItem("n" + suffix), doc)),
                        ElementsAre("/doc/" + m_tag + "/d" + suffix));
        }
    }

private:
    std::string m_tag;
    int m_round;
};

// Counts the container deletions fired on the thread that made it, while it is registered.
class OwnThreadDeletions : public Qmx_CorrEvent::Listener1<Qmx_CorrContainer*> {
public:
    OwnThreadDeletions() { Qmx_CorrEvent::GetCorrContainerDeletedEmitter().AddListener(this); }
    ~OwnThreadDeletions() override {
        Qmx_CorrEvent::GetCorrContainerDeletedEmitter().RemoveListener(this);
    }
    void Notify(Qmx_CorrContainer*) override {
        if (std::this_thread::get_id() == m_thread) ++m_count;
    }
    int Count() const { return m_count; }

private:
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
    {
        const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        graph.Check(mgr);
    }
    {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        OwnThreadDeletions deletions;
        mgr.GetTopContainer()->GetContainer("syn")->Delete(kRelDiesWithOnlyEnd);
        EXPECT_EQ(deletions.Count(), 1 + kModules);
        mgr.Commit();
    }
    const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const Qmx_CorrContainer* rtl = mgr.GetTopContainer()->GetContainer("rtl");
    EXPECT_EQ(mgr.GetTopContainer()->GetContainer("syn"), nullptr);
    const Qmx_CorrItem* source = rtl->GetContainer(graph.Module(0))->GetItem(Name("r", 0, 0));
    EXPECT_TRUE(source->GetOutgoingRelationships().empty());
    EXPECT_EQ(source->GetProperty_String("owner", nullptr), "T" + std::to_string(thread) + "x");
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

// The thread tags ("T<n>x" after "/", "'" or " ") that `line` names, with repetitions.
std::vector<std::string> TagsIn(const std::string& line) {
    std::vector<std::string> tags;
    for (std::size_t at = line.find('T'); at != std::string::npos; at = line.find('T', at + 1)) {
        const std::size_t end = line.find_first_not_of("0123456789", at + 1);
        if (at > 0 && std::string("/' ").find(line[at - 1]) != std::string::npos &&
            end != std::string::npos && end > at + 1 && line[end] == 'x')
            tags.push_back(line.substr(at, end - at + 1));
    }
    return tags;
}

// The first line of `log` that is not one whole trace record, or that names the databases of
// two threads; "" when there is none.
std::string FirstBrokenRecord(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> tags = TagsIn(line);
        if (!IsWholeRecord(line) || std::set<std::string>(tags.begin(), tags.end()).size() > 1)
            return line;
    }
    return "";
}

class Threads : public ::testing::Test {
protected:
    std::string Db(int thread) const { return m_dir / ("T" + std::to_string(thread) + "x.cpd"); }

    TempDir m_dir;
};

TEST_F(Threads, StressDistinctDatabasesInEightThreads) {
    std::ostringstream log;
    Qmx_CorrDbg::s_Tracer->SetOutput(log);
    const auto end = Clock::now() + std::chrono::duration<double>(StressSeconds());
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
    const std::string records = log.str();
    std::cout << "rounds: " << rounds << " in " << StressSeconds()
              << " s; trace records: " << std::count(records.begin(), records.end(), '\n') << "\n";
    EXPECT_GE(rounds, kThreads);
    EXPECT_NE(records, "");
    EXPECT_EQ(FirstBrokenRecord(records), "");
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
        for (int pass = 0; pass < 5 && !HasFailure(); ++pass) {
            const Qmx_CorrMgr mgr(Db(0), "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
            graph.Check(mgr);
        }
    });
    EXPECT_EQ(ReadFileBytes(Db(0)), before);
}

// Adds and removes listeners from inside its notification.
class Reshuffler : public Qmx_CorrEvent::Listener1<int> {
public:
    Reshuffler(Qmx_CorrEvent::Emitter1<int>& emitter, Listener1<int>* remove, Listener1<int>* add)
        : m_emitter(emitter), m_remove(remove), m_add(add) {}
    void Notify(int subject) override {
        m_seen.push_back(subject);
        if (m_remove) m_emitter.RemoveListener(m_remove);
        if (m_add) m_emitter.AddListener(m_add);
        m_remove = m_add = nullptr;
    }
    std::vector<int> m_seen;

private:
    Qmx_CorrEvent::Emitter1<int>& m_emitter;
    Listener1<int>* m_remove;
    Listener1<int>* m_add;
};

TEST(ThreadsEvents, ListenersChangedDuringNotificationTakeEffectFromTheNext) {
    Qmx_CorrEvent::Emitter1<int> emitter;
    Reshuffler later(emitter, nullptr, nullptr), added(emitter, nullptr, nullptr);
    Reshuffler first(emitter, &later, &added);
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
    class Blocking : public Qmx_CorrEvent::Listener1<int> {
    public:
        void Notify(int) override {
            m_inside = true;
            while (!m_release) std::this_thread::yield();
        }
        std::atomic<bool> m_inside{false}, m_release{false};
    };
    Qmx_CorrEvent::Emitter1<int> emitter;
    Blocking listener;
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
    EXPECT_TRUE(removed);
    EXPECT_TRUE(emitter.GetListeners().empty());
}

// While managers without files are made and destroyed in some threads (every one fires a
// manager event), listeners change the list from inside their notification and other threads
// add and remove them. Listeners live until all threads end.
TEST(ThreadsEvents, ListenersChangeListsWhileOtherThreadsFire) {
    auto& emitter = Qmx_CorrEvent::GetCorrMgrDeletedEmitter();
    class Counter : public Qmx_CorrEvent::Listener1<Qmx_CorrMgr*> {
    public:
        void Notify(Qmx_CorrMgr*) override { ++m_count; }
        std::atomic<long> m_count{0};
    };
    class Churner : public Counter {
    public:
        void Notify(Qmx_CorrMgr* mgr) override {
            auto& emitter = Qmx_CorrEvent::GetCorrMgrDeletedEmitter();
            emitter.AddListener(&m_helper);
            emitter.RemoveListener(&m_helper);
            emitter.RemoveListener(this);
            emitter.AddListener(this);
            Counter::Notify(mgr);
        }
        Counter m_helper;
    };
    std::vector<std::unique_ptr<Churner>> listeners(16);
    for (auto& listener : listeners) listener = std::make_unique<Churner>();
    const auto end = Clock::now() + std::chrono::milliseconds(300);
    std::atomic<long> fired{0};
    RunInThreads(4, [&](int thread) {
        while (Clock::now() < end) {
            if (thread % 2 == 0) {
                Qmx_CorrMgr mgr("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
                ++fired;
            } else {
                for (auto& listener : listeners) emitter.AddListener(listener.get());
                for (auto& listener : listeners) emitter.RemoveListener(listener.get());
            }
        }
    });
    long notified = 0;
    for (auto& listener : listeners) {
        notified += listener->m_count;
        // A notification may have put it back after its thread took it out: take out all.
        for (auto* listed : emitter.GetListeners()) emitter.RemoveListener(listed);
    }
    EXPECT_GT(fired, 0);
    EXPECT_GT(notified, 0);
    // The list is whole afterwards: one listener, one notification.
    Counter after;
    emitter.AddListener(&after);
    { Qmx_CorrMgr mgr("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr); }
    emitter.RemoveListener(&after);
    EXPECT_EQ(after.m_count, 1);
    EXPECT_TRUE(emitter.GetListeners().empty());
}

}  // namespace
