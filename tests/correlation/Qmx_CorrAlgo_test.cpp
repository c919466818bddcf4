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

#include "Describe.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "TreeBuilder.h"

namespace {

using qmxtest::AbsoluteNamesOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Names = std::vector<std::string>;
using Item = Qmx_CorrItem;
using Container = Qmx_CorrContainer;
using ConstItems = std::vector<const Qmx_CorrItem*>;

const auto kToDst = Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
const auto kBoth = Qmx_CorrImplicitRelationship::DIR_BOTH;

enum Search { kInContainer, kBeneath, kDerived, kImmediate };
const char* const kSearchNames[] = {"FindSourcesInContainer", "FindSourcesBeneathContainer",
                                    "FindDerivedBeneathContainer", "GetImmediateSources"};

// One search; the container is not used by kImmediate. (The mutable overloads: the creating
// scenarios below.)
ConstItems RunSearch(Search search, const Item* item, const Container* container) {
    if (search == kInContainer) return Qmx_CorrAlgo::FindSourcesInContainer(item, container);
    if (search == kBeneath) return Qmx_CorrAlgo::FindSourcesBeneathContainer(item, container);
    if (search == kDerived) return Qmx_CorrAlgo::FindDerivedBeneathContainer(item, container);
    return Qmx_CorrAlgo::GetImmediateSources(item);
}

class CorrAlgoTest : public ::testing::Test {
protected:
    Container* Top() { return m_mgr.GetTopContainer(); }
    Container* Dir(const std::string& path) { return qmxtest::DirAt(Top(), path); }
    Item* At(const std::string& path) { return qmxtest::ItemAt(Top(), path); }
    // One relationship deriving every destination from every source, both in the order given.
    void Derive(const std::vector<Item*>& sources, const std::vector<Item*>& destinations) {
        Qmx_CorrExplicitRelationship* rel =
            m_mgr.CreateExplicitRelationship(sources.front(), destinations.front());
        for (std::size_t i = 1; i < sources.size(); ++i) rel->AddSrcItem(sources[i]);
        for (std::size_t i = 1; i < destinations.size(); ++i) rel->AddDstItem(destinations[i]);
    }
    void Map(const char* src, const char* dst, Qmx_CorrImplicitRelationship::DIRECTION direction,
             bool create = false, const char* expression = nullptr, const char* format = nullptr) {
        m_mgr.CreateImplicitRelationship(Dir(src), Dir(dst), create, direction, expression, format);
    }
    Names Find(Search search, Item* item) {
        return AbsoluteNamesOf(RunSearch(search, item, Top()));
    }
    // Every container and item by absolute name: a container, its items, its children.
    Names Tree() {
        Names names;
        for (const std::string& line : qmxtest::DescribeLines(*Top()))
            if (line[0] != ' ') names.push_back(line.substr(2));
        return names;
    }

    Qmx_CorrMgr m_mgr{"", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr};
};

// Each stage: t(i) from l(i) and r(i), both from t(i+1). A walk that follows every path on
// its own would take 2^40 steps here.
TEST_F(CorrAlgoTest, ChainOfFortyDiamondsIsAnswered) {
    const int kStages = 40;
    auto name = [](const char* kind, int i) { return "/chain/" + (kind + std::to_string(i)); };
    auto node = [&](const char* kind, int i) { return At(name(kind, i).substr(1)); };
    Names sources, derived, right;
    for (int i = 0; i < kStages; ++i) {
        Derive({node("l", i), node("r", i)}, {node("t", i)});
        Derive({node("t", i + 1)}, {node("l", i)});
        Derive({node("t", i + 1)}, {node("r", i)});
        sources.insert(sources.end(), {name("l", i), name("t", i + 1)});
        derived.insert(derived.begin(), {name("l", i), name("t", i)});
        right.insert(right.begin(), name("r", i));
    }
    sources.insert(sources.end(), right.begin(), right.end());
    derived.insert(derived.end(), right.rbegin(), right.rend());
    EXPECT_THAT(Find(kBeneath, node("t", 0)), ElementsAreArray(sources));
    EXPECT_THAT(Find(kDerived, node("t", kStages)), ElementsAreArray(derived));
}

// A creating relationship into a container beneath its own source would map each item it
// creates once more, one level deeper, for ever; along one path it creates only once.
TEST_F(CorrAlgoTest, CreatingRelationshipIntoItsOwnSubtreeCreatesOncePerPath) {
    Derive({At("s/x")}, {At("s/y"), At("s/z")});
    Map("s", "s/d", kToDst, true);
    // x has a relationship of its own, so only y and z are mapped, each on a path of its own.
    EXPECT_THAT(AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(At("s/x"), Top())),
                ElementsAre("/s/y", "/s/d/y", "/s/z", "/s/d/z"));
    // A new search is a new path: it creates one level further down, and no more.
    EXPECT_THAT(AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(At("s/d/y"), Top())),
                ElementsAre("/s/d/d/y"));
    EXPECT_THAT(Tree(), ElementsAre("/", "/s/", "/s/x", "/s/y", "/s/z", "/s/d/", "/s/d/y", "/s/d/z",
                                    "/s/d/d/", "/s/d/d/y"));
}

// An expression whose matching gives up on a long name makes the mapping throw; the first
// relationship had created its counterpart before the second one failed.
TEST_F(CorrAlgoTest, ExceptionOfTheGraphLeavesTheSearchAndCreatedItemsStay) {
    const std::string longName(40, 'x');
    Item* start = At("b/q");
    Derive({At("b/" + longName)}, {start});
    Map("a", "b", kBoth, true);
    Map("c", "b", kBoth, false, "(x+x+)+y", "z");
    const auto refused = ThrowsMessage<Qmx_CorrException::BadExpression>(StrEq(
        "Qmx_CorrException::BadExpression.  '(x+x+)+y' is not a valid regular expresssion.\n"));
    EXPECT_THAT([&] { Qmx_CorrAlgo::FindSourcesBeneathContainer(start, Top()); }, refused);
    EXPECT_NE(Dir("a")->GetItem(longName), nullptr);
    EXPECT_THAT([&] { Qmx_CorrAlgo::GetImmediateSources(At("b/" + longName)); }, refused);
}

// ---------------------------------------------------------------------------------------
// Randomized comparison with the walk that follows every path on its own: each relationship
// of an item is walked with a fresh copy of the item's visited set, so an item met again on
// another path is expanded again; only the result drops repeats.

// The relationships a search from `item` follows: its own explicit ones, or else those of
// its nearest container with implicit ones that may be followed this way.
std::vector<const Qmx_CorrRelationship*> Gather(const Item* item, bool sources) {
    std::vector<const Qmx_CorrRelationship*> rels;
    for (const auto* rel :
         sources ? item->GetIncomingRelationships() : item->GetOutgoingRelationships())
        rels.push_back(rel);
    for (const Container* c = item->GetParent(); c && rels.empty(); c = c->GetParent()) {
        const auto& implicit =
            sources ? c->GetIncomingRelationships() : c->GetOutgoingRelationships();
        for (const Qmx_CorrImplicitRelationship* rel : implicit) {
            if (sources ? rel->GetDirection() != kToDst : rel->GetDirection() == kToDst)
                rels.push_back(rel);
        }
        if (!implicit.empty()) break;
    }
    return rels;
}

ConstItems Follow(const Qmx_CorrRelationship* rel, const Item* item, bool sources) {
    if (auto* explicitRel = dynamic_cast<const Qmx_CorrExplicitRelationship*>(rel)) {
        const auto ends = sources ? explicitRel->GetSrcItems() : explicitRel->GetDstItems();
        return ConstItems(ends.begin(), ends.end());
    }
    auto* implicitRel = static_cast<const Qmx_CorrImplicitRelationship*>(rel);
    const Item* other = sources ? implicitRel->GetSrcItem(item) : implicitRel->GetDstItem(item);
    return other ? ConstItems{other} : ConstItems{};
}

// Every item the walk arrived at, in order, repeats included (`oneStep`: only the start item
// is expanded); false when the walk went beyond its budget (too many paths to compare).
bool WalkEveryPath(const Item* start, bool sources, bool oneStep, ConstItems& arrivals) {
    arrivals.clear();
    std::function<void(ConstItems&, const Item*)> visit = [&](ConstItems& visited,
                                                              const Item* item) {
        if (arrivals.size() >= 5000) return;
        arrivals.push_back(item);
        if (oneStep && item != start) return;
        if (std::find(visited.begin(), visited.end(), item) != visited.end()) return;
        visited.push_back(item);
        for (const Qmx_CorrRelationship* rel : Gather(item, sources)) {
            ConstItems copy = visited;
            for (const Item* target : Follow(rel, item, sources)) visit(copy, target);
        }
    };
    ConstItems visited;
    visit(visited, start);
    return arrivals.size() < 5000;
}

// The accepted arrivals in order of first arrival, without the start item.
ConstItems Accepted(const ConstItems& arrivals, const Item* start,
                    const std::function<bool(const Item*)>& accept) {
    ConstItems result;
    for (const Item* item : arrivals) {
        if (item != start && accept(item) &&
            std::find(result.begin(), result.end(), item) == result.end())
            result.push_back(item);
    }
    return result;
}

bool IsBeneath(const Item* item, const Container* container) {
    const Container* c = item->GetParent();
    while (c && c != container) c = c->GetParent();
    return c;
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
        const char* const* texts = transform < 0 ? nullptr : kTransforms[transform];
        graph.mgr->CreateImplicitRelationship(
            src, dst, false, direction, texts ? texts[0] : nullptr, texts ? texts[1] : nullptr);
    }
    return graph;
}

// Every search from `item`, for every container, against the walks' arrivals. Pointers are
// compared; names are made only to show a difference.
void CompareSearches(const RandomGraph& graph, Item* item, const ConstItems& up,
                     const ConstItems& down, const ConstItems& oneStep, unsigned seed) {
    const auto expect = [&](Search search, Container* c, const ConstItems& arrivals,
                            const std::function<bool(const Item*)>& accept) {
        const ConstItems found = RunSearch(search, item, c),
                         expected = Accepted(arrivals, item, accept);
        if (found == expected) return;
        EXPECT_EQ(AbsoluteNamesOf(found), AbsoluteNamesOf(expected))
            << kSearchNames[search] << ", seed " << seed << ", from " << item->GetAbsoluteName()
            << " within " << c->GetAbsoluteName();
    };
    expect(kImmediate, graph.containers[0], oneStep, [](const Item*) { return true; });
    for (Container* c : graph.containers) {
        expect(kInContainer, c, up, [c](const Item* i) { return i->GetParent() == c; });
        expect(kBeneath, c, up, [c](const Item* i) { return IsBeneath(i, c); });
        expect(kDerived, c, down, [c](const Item* i) { return IsBeneath(i, c); });
    }
}

TEST(CorrAlgoRandomized, EverySearchAgreesWithTheWalkOfEveryPath) {
    int compared = 0, skipped = 0, withSources = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const RandomGraph graph = MakeRandomGraph(rng);
        for (Item* item : graph.items) {
            ConstItems up, down, oneStep;
            if (!WalkEveryPath(item, true, false, up) || !WalkEveryPath(item, false, false, down)) {
                ++skipped;
                continue;
            }
            ASSERT_TRUE(WalkEveryPath(item, true, true, oneStep));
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
