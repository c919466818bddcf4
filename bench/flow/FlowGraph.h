// FlowGraph: the derivation graph of a design flow in three stage containers /rtl/, /syn/ and
// /pnr/, drawn from a seeded random engine; the one input of the lineage benchmarks, which
// build it into their databases and check their answers against it. Each benchmark gives its
// own shape (the module layout of each stage, the items' names, a hub's window at the end of
// a stage); the relationships are drawn alike for every shape. Every item of /syn/ and /pnr/
// derives from the item at its place in the stage before, and one item in five from 1 to 3 more
// items close to that one, so that paths part and meet again; four hub items of /rtl/ feed
// kHubFanout items of /syn/ each, and through them thousands of items of /pnr/. Plain data, one
// thread.
#ifndef QMX_BENCH_FLOW_FLOWGRAPH_H
#define QMX_BENCH_FLOW_FLOWGRAPH_H
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ListTable.h"
#include "NamePool.h"

namespace bench {

constexpr unsigned kStageCount = 3;
constexpr const char* kStageNames[kStageCount] = {"rtl", "syn", "pnr"};
constexpr unsigned kRtl = 0;
constexpr unsigned kSyn = 1;
constexpr unsigned kPnr = 2;
constexpr unsigned kHubFanout = 2000;  // items of /syn/ that each hub feeds

struct Container {
    std::uint32_t parent;  // index; the top container's is its own
    std::string name;
};

// A module container that holds items: its path beneath the stage and its size.
struct Module {
    std::string block;
    std::string unit;  // empty when the block holds the items itself
    std::uint32_t size;
};

// Where the kHubFanout places of /syn/ that a hub feeds lie when its own place is near an end
// of the stage.
enum class HubWindow {
    kShifted,  // moved inside the stage, so that every hub feeds as many as the stage holds
    kCut,      // cut off at the end of the stage
};

// What a benchmark chooses of its graph.
struct FlowShape {
    // Per stage, its modules in order; their sizes are the stage's item count.
    std::array<std::vector<Module>, kStageCount> modules;
    // Unique within a module: the name of the item at `position` of module `module` (its index
    // in the stage's list) of `stage`. Null when the benchmark names its items itself, so
    // that the graph keeps no names (and its process no memory for them).
    std::string (*itemName)(unsigned stage, unsigned module, unsigned position);
    HubWindow hubWindow;
};

// Containers are listed parents first, the top container "/" at 0. Items are numbered across
// the stages: stage s holds items [stageFirst[s], stageFirst[s + 1]), and the items of one
// module are consecutive. Every item of /syn/ and /pnr/ is the destination of one explicit
// relationship whose sources are its list in `sources` (the first one is the one the
// relationship is created with); the lists of /rtl/ are empty.
struct FlowGraph {
    std::uint32_t stageFirst[kStageCount + 1] = {};
    std::vector<Container> containers;
    std::uint32_t stageContainers[kStageCount] = {};
    std::vector<std::uint32_t> itemContainer;
    NamePool itemNames;  // empty when the shape gives no itemName
    ListTable sources;
    std::vector<std::uint32_t> hubs;           // items of /rtl/
    std::vector<std::uint32_t> propertyItems;  // each with both properties; drawn by the caller
    std::vector<std::int32_t> lineValues;
    NamePool originValues;

    std::uint32_t ItemCount() const { return static_cast<std::uint32_t>(itemContainer.size()); }
    std::uint32_t StageSize(unsigned stage) const {
        return stageFirst[stage + 1] - stageFirst[stage];
    }
    // Per container, its absolute name ending in "/".
    std::vector<std::string> ContainerPaths() const;
};

// The containers and items of `shape`, then the relationships drawn from `rng`, which the
// caller may have drawn from before and may draw from after. REQUIRES: every stage holds at
// least one item.
FlowGraph DrawFlowGraph(const FlowShape& shape, std::mt19937& rng);

// A whole number in [low, high], the one way every flow and query draw is made.
unsigned Draw(std::mt19937& rng, unsigned low, unsigned high);

// One place of [0, count) per stretch of count / wanted places, at a drawn place within it:
// the start items of queries, spread over a stage. REQUIRES: 0 < wanted <= count.
std::vector<std::uint32_t> DrawSpread(std::mt19937& rng, std::uint32_t count, std::uint32_t wanted);

}  // namespace bench

#endif
