// The lineage searches: what each search follows, accepts and skips, in which order it
// answers, how it copes with graphs whose paths multiply or whose implicit relationships
// create items, and a randomized comparison with a plain walk that follows every path on its
// own.
#include "Qmx_CorrAlgo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "TreeBuilder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Names = std::vector<std::string>;
using Item = Qmx_CorrItem;
using Container = Qmx_CorrContainer;
using ConstItems = std::vector<const Qmx_CorrItem*>;

const auto kToDst = Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
const auto kToSrc = Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC;
const auto kBoth = Qmx_CorrImplicitRelationship::DIR_BOTH;

enum Search { kInContainer, kBeneath, kDerived, kImmediate };
const char* const kSearchNames[] = {"FindSourcesInContainer", "FindSourcesBeneathContainer",
                                    "FindDerivedBeneathContainer", "GetImmediateSources"};

template <class T>
Names NamesOf(const std::vector<T*>& items) {
    return qmxtest::AbsoluteNamesOf(items);
}

// One search on const or mutable pointers; the container is not used by kImmediate.
template <class I, class C>
std::vector<I*> RunSearch(Search search, I* item, C* container) {
    switch (search) {
        case kInContainer:
            return Qmx_CorrAlgo::FindSourcesInContainer(item, container);
        case kBeneath:
            return Qmx_CorrAlgo::FindSourcesBeneathContainer(item, container);
        case kDerived:
            return Qmx_CorrAlgo::FindDerivedBeneathContainer(item, container);
        case kImmediate:
            break;
    }
    return Qmx_CorrAlgo::GetImmediateSources(item);
}

// Both overloads, which must give the same items in the same order; the const one's answer.
// Only for graphs whose searches create nothing, or the second run would see a changed graph.
ConstItems RunBoth(Search search, Item* item, Container* container) {
    const ConstItems found =
        RunSearch(search, static_cast<const Item*>(item), static_cast<const Container*>(container));
    const std::vector<Item*> mutableFound = RunSearch(search, item, container);
    EXPECT_EQ(ConstItems(mutableFound.begin(), mutableFound.end()), found)
        << kSearchNames[search] << " overloads differ";
    return found;
}

// Every container and item of the tree by absolute name: a container, its items (in name
// order), then its child containers.
void CollectTree(const Container* container, Names& names) {
    names.push_back(container->GetAbsoluteName());
    for (const Qmx_CorrManagedItem* item : container->GetItems()) {
        names.push_back(static_cast<const Item*>(item)->GetAbsoluteName());
    }
    for (const Qmx_CorrManagedContainer* child : container->GetContainers()) {
        CollectTree(static_cast<const Container*>(child), names);
    }
}

class CorrAlgoTest : public ::testing::Test {
protected:
    CorrAlgoTest() : m_mgr(new Qmx_CorrMgr("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr)) {}
    Container* Top() { return m_mgr->GetTopContainer(); }

    Container* Dir(const std::string& path) { return qmxtest::DirAt(Top(), path); }
    Item* At(const std::string& path) { return qmxtest::ItemAt(Top(), path); }
    // One relationship deriving every destination from every source, both in the order given.
    Qmx_CorrExplicitRelationship* Derive(const std::vector<Item*>& sources,
                                         const std::vector<Item*>& destinations) {
        Qmx_CorrExplicitRelationship* rel =
            m_mgr->CreateExplicitRelationship(sources.front(), destinations.front());
        for (std::size_t i = 1; i < sources.size(); ++i) rel->AddSrcItem(sources[i]);
        for (std::size_t i = 1; i < destinations.size(); ++i) rel->AddDstItem(destinations[i]);
        return rel;
    }
    Qmx_CorrImplicitRelationship* Map(const std::string& src, const std::string& dst,
                                      Qmx_CorrImplicitRelationship::DIRECTION direction,
                                      bool create = false, const char* expression = nullptr,
                                      const char* format = nullptr) {
        if (!expression) {
            return m_mgr->CreateImplicitRelationship(Dir(src), Dir(dst), create, direction);
        }
        return m_mgr->CreateImplicitRelationship(Dir(src), Dir(dst), create, direction, expression,
                                                 format);
    }

    Names Find(Search search, Item* item, Container* container = nullptr) {
        return NamesOf(RunBoth(search, item, container ? container : Top()));
    }
    Names Tree() {
        Names names;
        CollectTree(Top(), names);
        return names;
    }

    std::unique_ptr<Qmx_CorrMgr> m_mgr;
};

TEST_F(CorrAlgoTest, NearestContainerWithImplicitRelationshipsDecides) {
    Item* x = At("g/p/x");
    At("s/p/x");
    At("t/x");
    Map("s", "g", kBoth);
    // The parent has none, so the grandparent's are used, at the mirrored place.
    EXPECT_THAT(Find(kBeneath, x), ElementsAre("/s/p/x"));
    EXPECT_THAT(Find(kImmediate, x), ElementsAre("/s/p/x"));

    // Now the parent has one, which a sources search may not follow: the walk ends there.
    Map("t", "g/p", kToDst);
    EXPECT_THAT(Find(kBeneath, x), IsEmpty());
    EXPECT_THAT(Find(kImmediate, x), IsEmpty());
    EXPECT_THAT(Find(kDerived, At("t/x")), ElementsAre("/g/p/x"));
}

TEST_F(CorrAlgoTest, SeveralSourcesAndDestinationsKeepTheirOrder) {
    // Names out of alphabetical order, so that a sorted answer would show.
    Item* s = At("s");
    Item* t = At("t");
    Item* m = At("m");
    Item* c = At("c");
    Derive({m, c, At("x")}, {s, t});
    Derive({At("u")}, {s});
    EXPECT_THAT(Find(kImmediate, s), ElementsAre("/m", "/c", "/x", "/u"));
    EXPECT_THAT(Find(kImmediate, t), ElementsAre("/m", "/c", "/x"));
    EXPECT_THAT(Find(kDerived, c), ElementsAre("/s", "/t"));
    Derive({At("k")}, {m});
    EXPECT_THAT(Find(kBeneath, s), ElementsAre("/m", "/k", "/c", "/x", "/u"));
    EXPECT_THAT(Find(kImmediate, s), ElementsAre("/m", "/c", "/x", "/u"));
    EXPECT_THAT(Find(kDerived, At("k")), ElementsAre("/m", "/s", "/t"));
}

// Each stage: t(i) from l(i) and r(i), both from t(i+1). A walk that follows every path on
// its own would take 2^40 steps here.
TEST_F(CorrAlgoTest, ChainOfFortyDiamondsIsAnswered) {
    const int kStages = 40;
    auto node = [&](const char* kind, int i) { return At("chain/" + (kind + std::to_string(i))); };
    for (int i = 0; i < kStages; ++i) {
        Derive({node("l", i), node("r", i)}, {node("t", i)});
        Derive({node("t", i + 1)}, {node("l", i)});
        Derive({node("t", i + 1)}, {node("r", i)});
    }
    auto name = [](const char* kind, int i) { return "/chain/" + (kind + std::to_string(i)); };
    Names sources, derived;
    for (int i = 0; i < kStages; ++i)
        sources.insert(sources.end(), {name("l", i), name("t", i + 1)});
    for (int i = kStages - 1; i >= 0; --i) sources.push_back(name("r", i));
    for (int i = kStages - 1; i >= 0; --i)
        derived.insert(derived.end(), {name("l", i), name("t", i)});
    for (int i = 0; i < kStages; ++i) derived.push_back(name("r", i));

    EXPECT_THAT(Find(kBeneath, node("t", 0)), ElementsAreArray(sources));
    EXPECT_THAT(Find(kInContainer, node("t", 0), Dir("chain")), ElementsAreArray(sources));
    EXPECT_THAT(Find(kDerived, node("t", kStages)), ElementsAreArray(derived));
    EXPECT_THAT(Find(kImmediate, node("t", 0)), ElementsAre("/chain/l0", "/chain/r0"));
}

// A creating relationship into a container beneath its own source would map each item it
// creates once more, one level deeper, for ever; along one path it creates only once.
TEST_F(CorrAlgoTest, CreatingRelationshipIntoItsOwnSubtreeCreatesOncePerPath) {
    Derive({At("s/x")}, {At("s/y"), At("s/z")});
    Map("s", "s/d", kToDst, true);
    // x has a relationship of its own, so only y and z are mapped, each on a path of its own.
    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(At("s/x"), Top())),
                ElementsAre("/s/y", "/s/d/y", "/s/z", "/s/d/z"));
    EXPECT_THAT(Tree(),
                ElementsAre("/", "/s/", "/s/x", "/s/y", "/s/z", "/s/d/", "/s/d/y", "/s/d/z"));

    // A new search is a new path: it creates one level further down, and no more.
    Item* created = Dir("s/d")->GetItem("y");
    ASSERT_NE(created, nullptr);
    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(created, Top())),
                ElementsAre("/s/d/d/y"));
    EXPECT_THAT(Tree(), ElementsAre("/", "/s/", "/s/x", "/s/y", "/s/z", "/s/d/", "/s/d/y", "/s/d/z",
                                    "/s/d/d/", "/s/d/d/y"));
}

// Two creating relationships in a cycle whose transform appends "_x": every crossing would
// make a longer name.
TEST_F(CorrAlgoTest, CreatingRelationshipsInACycleCreateOncePerPath) {
    At("p/a");
    At("n/b");
    Dir("q");
    Dir("m");
    Map("p", "q", kToDst, true, "^(.+)$", "$1_x");
    Map("q", "p", kToDst, true, "^(.+)$", "$1_x");
    Map("m", "n", kToSrc, true, "^(.+)$", "$1_x");
    Map("n", "m", kToSrc, true, "^(.+)$", "$1_x");

    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(At("p/a"), Top())),
                ElementsAre("/q/a_x", "/p/a_x_x"));
    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::FindSourcesBeneathContainer(At("n/b"), Top())),
                ElementsAre("/m/b_x", "/n/b_x_x"));
    const Names made = {"/",        "/p/", "/p/a",   "/p/a_x_x", "/n/",   "/n/b",
                        "/n/b_x_x", "/q/", "/q/a_x", "/m/",      "/m/b_x"};
    EXPECT_EQ(Tree(), made);
    // Started one step further on, the path crosses the first relationship for the first time
    // later, and creates there.
    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(At("q/a_x"), Top())),
                ElementsAre("/p/a_x_x", "/q/a_x_x_x"));
    EXPECT_THAT(Tree(), ElementsAre("/", "/p/", "/p/a", "/p/a_x_x", "/n/", "/n/b", "/n/b_x_x",
                                    "/q/", "/q/a_x", "/q/a_x_x_x", "/m/", "/m/b_x"));
}

TEST_F(CorrAlgoTest, ExceptionOfTheGraphLeavesTheSearchAndCreatedItemsStay) {
    // An expression whose matching gives up on a long name makes the mapping throw.
    const std::string longName(40, 'x');
    Item* start = At("b/q");
    Derive({At("b/" + longName)}, {start});
    Dir("a");
    Dir("c");
    Map("a", "b", kBoth, true);
    Map("c", "b", kBoth, false, "(x+x+)+y", "z");
    const char* const kMessage =
        "Qmx_CorrException::BadExpression.  '(x+x+)+y' is not a valid regular expresssion.\n";
    EXPECT_THAT([&] { Qmx_CorrAlgo::FindSourcesBeneathContainer(start, Top()); },
                ThrowsMessage<Qmx_CorrException::BadExpression>(StrEq(kMessage)));
    // The first relationship had created its counterpart before the second one failed.
    EXPECT_NE(Dir("a")->GetItem(longName), nullptr);
    const Item* constStart = start;
    EXPECT_THAT([&] { Qmx_CorrAlgo::GetImmediateSources(At("b/" + longName)); },
                ThrowsMessage<Qmx_CorrException::BadExpression>(StrEq(kMessage)));
    EXPECT_THAT(NamesOf(Qmx_CorrAlgo::GetImmediateSources(constStart)),
                ElementsAre("/b/" + longName));
}

// ---------------------------------------------------------------------------------------
// Randomized comparison with the walk that follows every path on its own: each relationship
// of an item is walked with a fresh copy of the item's visited set, so an item met again on
// another path is expanded again; only the result drops repeats.

using ConstRels = std::vector<const Qmx_CorrRelationship*>;

class PathWalk {
public:
    // `stopBeyondStart`: expand only the start item (the immediate sources).
    PathWalk(bool sources, bool stopBeyondStart)
        : m_sources(sources), m_stopBeyondStart(stopBeyondStart) {}

    // Every item the walk arrived at, in order, repeats included; false when the walk went
    // beyond the budget (the graph has too many paths to compare).
    bool Walk(const Item* start, ConstItems& arrivals) {
        m_start = start;
        m_arrivals.clear();
        m_exhausted = false;
        ConstItems visited;
        Visit(visited, start);
        arrivals = m_arrivals;
        return !m_exhausted;
    }

private:
    void Visit(ConstItems& visited, const Item* item) {
        if (m_exhausted || m_arrivals.size() >= kBudget) {
            m_exhausted = true;
            return;
        }
        m_arrivals.push_back(item);
        if (m_stopBeyondStart && item != m_start) return;
        if (std::binary_search(visited.begin(), visited.end(), item)) return;
        visited.insert(std::upper_bound(visited.begin(), visited.end(), item), item);
        for (const Qmx_CorrRelationship* rel : Gather(item)) {
            const ConstItems targets = Follow(rel, item);
            ConstItems copy = visited;
            for (const Item* target : targets) Visit(copy, target);
        }
    }

    ConstRels Gather(const Item* item) const {
        ConstRels rels;
        const auto own =
            m_sources ? item->GetIncomingRelationships() : item->GetOutgoingRelationships();
        for (const Qmx_CorrExplicitRelationship* rel : own) rels.push_back(rel);
        if (!rels.empty()) return rels;
        for (const Container* c = item->GetParent(); c; c = c->GetParent()) {
            const auto& implicit =
                m_sources ? c->GetIncomingRelationships() : c->GetOutgoingRelationships();
            if (implicit.empty()) continue;
            for (const Qmx_CorrImplicitRelationship* rel : implicit) {
                const auto direction = rel->GetDirection();
                if (m_sources ? direction != kToDst : direction == kToDst) rels.push_back(rel);
            }
            break;
        }
        return rels;
    }

    ConstItems Follow(const Qmx_CorrRelationship* rel, const Item* item) const {
        ConstItems targets;
        if (auto* explicitRel = dynamic_cast<const Qmx_CorrExplicitRelationship*>(rel)) {
            const auto ends = m_sources ? explicitRel->GetSrcItems() : explicitRel->GetDstItems();
            targets.assign(ends.begin(), ends.end());
        } else if (auto* implicitRel = dynamic_cast<const Qmx_CorrImplicitRelationship*>(rel)) {
            const Item* counterpart =
                m_sources ? implicitRel->GetSrcItem(item) : implicitRel->GetDstItem(item);
            if (counterpart) targets.push_back(counterpart);
        }
        return targets;
    }

    static constexpr std::size_t kBudget = 5000;  // arrivals

    bool m_sources;
    bool m_stopBeyondStart;
    const Item* m_start = nullptr;
    ConstItems m_arrivals;
    bool m_exhausted = false;
};

// The accepted arrivals in order of first arrival, without the start item.
ConstItems Accepted(const ConstItems& arrivals, const Item* start,
                    const std::function<bool(const Item*)>& accept) {
    ConstItems result;
    for (const Item* item : arrivals) {
        if (item != start && accept(item) &&
            std::find(result.begin(), result.end(), item) == result.end()) {
            result.push_back(item);
        }
    }
    return result;
}

bool IsBeneath(const Item* item, const Container* container) {
    const Container* c = item->GetParent();
    while (c && c != container) c = c->GetParent();
    return c != nullptr;
}

struct RandomGraph {
    std::unique_ptr<Qmx_CorrMgr> mgr;
    std::vector<Container*> containers;  // the top first
    std::vector<Item*> items;
};

int Uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// A small tree of containers, items of few names (so that implicit relationships often find
// counterparts), explicit relationships with 1 to 3 sources and destinations, and implicit
// relationships of every direction between any two containers, none of them creating.
RandomGraph MakeRandomGraph(std::mt19937& rng) {
    static const char* const kTransforms[][2] = {
        {"0$", "1"}, {"[0-2]", "4"}, {"n", "m"}, {"^n(.)$", "n$1"}};
    RandomGraph graph;
    graph.mgr.reset(new Qmx_CorrMgr("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr));
    graph.containers.push_back(graph.mgr->GetTopContainer());
    const int containerCount = Uniform(rng, 1, 5);
    for (int i = 0; i < containerCount; ++i) {
        Container* parent = graph.containers[Uniform(rng, 0, i)];
        graph.containers.push_back(parent->CreateContainer("c" + std::to_string(i)));
    }
    // Six names a container: at most that many items in each.
    const std::size_t itemCount =
        static_cast<std::size_t>(std::min(Uniform(rng, 5, 30), 6 * (containerCount + 1)));
    while (graph.items.size() < itemCount) {
        Container* c = graph.containers[Uniform(rng, 0, containerCount)];
        const std::string name = "n" + std::to_string(Uniform(rng, 0, 5));
        if (!c->GetItem(name)) graph.items.push_back(c->CreateItem(name));
    }
    const int explicitCount = Uniform(rng, 1, 2 * static_cast<int>(itemCount) / 3);
    for (int r = 0; r < explicitCount; ++r) {
        std::vector<Item*> pick = graph.items;
        std::shuffle(pick.begin(), pick.end(), rng);
        const std::size_t sources = static_cast<std::size_t>(Uniform(rng, 1, 3));
        const std::size_t destinations =
            std::min(static_cast<std::size_t>(Uniform(rng, 1, 3)), itemCount - sources);
        Qmx_CorrExplicitRelationship* rel =
            graph.mgr->CreateExplicitRelationship(pick[0], pick[sources]);
        for (std::size_t i = 1; i < sources; ++i) rel->AddSrcItem(pick[i]);
        for (std::size_t i = 1; i < destinations; ++i) rel->AddDstItem(pick[sources + i]);
    }
    const int implicitCount = Uniform(rng, 0, 4);
    for (int r = 0; r < implicitCount; ++r) {
        Container* src = graph.containers[Uniform(rng, 0, containerCount)];
        Container* dst = graph.containers[Uniform(rng, 0, containerCount)];
        if (src == dst) continue;
        const auto direction =
            static_cast<Qmx_CorrImplicitRelationship::DIRECTION>(Uniform(rng, 0, 2));
        const int transform = Uniform(rng, -4, 3);
        if (transform < 0) {
            graph.mgr->CreateImplicitRelationship(src, dst, false, direction);
        } else {
            graph.mgr->CreateImplicitRelationship(
                src, dst, false, direction, kTransforms[transform][0], kTransforms[transform][1]);
        }
    }
    return graph;
}

// Pointers are compared; names are made only to show a difference.
void ExpectSame(Search search, const ConstItems& found, const ConstItems& expected, unsigned seed,
                const Item* item, const Container* container) {
    if (found == expected) return;
    EXPECT_EQ(NamesOf(found), NamesOf(expected))
        << kSearchNames[search] << ", seed " << seed << ", from " << item->GetAbsoluteName()
        << (container ? " within " + container->GetAbsoluteName() : std::string());
}

// Every search from `item`, for every container, against the walks' arrivals.
void CompareSearches(const RandomGraph& graph, Item* item, const ConstItems& up,
                     const ConstItems& down, const ConstItems& oneStep, unsigned seed) {
    ExpectSame(kImmediate, RunBoth(kImmediate, item, nullptr),
               Accepted(oneStep, item, [](const Item*) { return true; }), seed, item, nullptr);
    for (Container* c : graph.containers) {
        auto in = [c](const Item* i) { return i->GetParent() == c; };
        auto beneath = [c](const Item* i) { return IsBeneath(i, c); };
        ExpectSame(kInContainer, RunBoth(kInContainer, item, c), Accepted(up, item, in), seed, item,
                   c);
        ExpectSame(kBeneath, RunBoth(kBeneath, item, c), Accepted(up, item, beneath), seed, item,
                   c);
        ExpectSame(kDerived, RunBoth(kDerived, item, c), Accepted(down, item, beneath), seed, item,
                   c);
    }
}

TEST(CorrAlgoRandomized, EverySearchAgreesWithTheWalkOfEveryPath) {
    int compared = 0;
    int skipped = 0;
    int withSources = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const RandomGraph graph = MakeRandomGraph(rng);
        for (Item* item : graph.items) {
            ConstItems up, down, oneStep;
            if (!PathWalk(true, false).Walk(item, up) || !PathWalk(false, false).Walk(item, down)) {
                ++skipped;
                continue;
            }
            ASSERT_TRUE(PathWalk(true, true).Walk(item, oneStep));
            ++compared;
            if (up.size() > 1) ++withSources;
            CompareSearches(graph, item, up, down, oneStep, seed);
        }
        if (::testing::Test::HasFailure()) break;  // one seed's failures are enough to read
    }
    // The comparison must have had graphs to work on, most of them with answers.
    EXPECT_GT(compared, 20 * skipped) << compared << " items compared, " << skipped << " skipped";
    EXPECT_GT(withSources, compared / 2) << withSources << " of " << compared << " have sources";
}

}  // namespace
