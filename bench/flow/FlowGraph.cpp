// FlowGraph: the containers and items of a shape, and the drawing of the relationships.
#include "FlowGraph.h"

#include <algorithm>

namespace bench {

namespace {

// Out of 100, how many items draw further sources: DrawSources keeps only the first source when
// Draw(0, 99) gives 20 or more.
constexpr unsigned kMultiSourcePercent = 20;
constexpr unsigned kSourceReach = 8;  // further sources lie this close to the first one
// An upper bound: DrawFlowGraph places fewer hubs when /rtl/ holds fewer items.
constexpr unsigned kHubCount = 4;

// Returns the new container's index. Each caller here passes a parent that already exists, so
// parents precede their children, which ContainerPaths relies on.
std::uint32_t AddContainer(FlowGraph& graph, std::uint32_t parent, const std::string& name) {
    graph.containers.push_back({parent, name});
    return static_cast<std::uint32_t>(graph.containers.size() - 1);
}

void AddStage(FlowGraph& graph, const FlowShape& shape, unsigned stage) {
    const std::vector<Module>& modules = shape.modules[stage];
    const std::uint32_t stageContainer = AddContainer(graph, 0, kStageNames[stage]);
    graph.stageContainers[stage] = stageContainer;
    // The items added below are numbered from here; the last line closes the range, so StageSize
    // holds for this stage once it returns.
    graph.stageFirst[stage] = graph.ItemCount();
    std::uint32_t block = 0;
    for (unsigned m = 0; m < modules.size(); ++m) {
        // A block container starts whenever the block name differs from the module before. A
        // module with a unit gets its own container beneath that block.
        if (m == 0 || modules[m].block != modules[m - 1].block)
            block = AddContainer(graph, stageContainer, modules[m].block);
        const std::uint32_t holder =
            modules[m].unit.empty() ? block : AddContainer(graph, block, modules[m].unit);
        for (unsigned position = 0; position < modules[m].size; ++position) {
            graph.itemContainer.push_back(holder);
            if (shape.itemName) graph.itemNames.Add(shape.itemName(stage, m, position));
        }
    }
    graph.stageFirst[stage + 1] = graph.ItemCount();
}

// The first source is the item at the same place of the stage before (scaled, when the two
// differ in size); the others lie within kSourceReach of it, so that the lineages of
// neighbours overlap.
std::vector<std::uint32_t> DrawSources(std::mt19937& rng, const FlowGraph& graph, unsigned stage,
                                       std::uint32_t place) {
    const std::uint32_t previousBase = graph.stageFirst[stage - 1];
    const std::uint32_t previousSize = graph.StageSize(stage - 1);
    // The place is scaled to the stage before in 64 bits, as the product can exceed 32 bits. Place
    // 5 of a 1000-item stage over a 500-item stage gives item 2.
    const auto first =
        static_cast<std::uint32_t>(std::uint64_t{place} * previousSize / graph.StageSize(stage));
    std::vector<std::uint32_t> sources{previousBase + first};
    if (Draw(rng, 0, 99) >= kMultiSourcePercent) return sources;
    for (unsigned n = Draw(rng, 1, 3); n > 0; --n) {
        // Offsets lie in [-8, 8] and are clamped into the stage: from first 2, offset -8 gives 0.
        // Duplicates are dropped, so the list may be shorter than drawn.
        const long offset = static_cast<long>(Draw(rng, 0, 2 * kSourceReach)) - kSourceReach;
        const long near =
            std::clamp(static_cast<long>(first) + offset, 0L, static_cast<long>(previousSize) - 1);
        const auto source = previousBase + static_cast<std::uint32_t>(near);
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    }
    return sources;
}

// Whether hub `hub` (an item of /rtl/) feeds the item at `place` of /syn/: the kHubFanout
// places around its own.
bool HubFeeds(const FlowGraph& graph, HubWindow window, std::uint32_t hub, std::uint32_t place) {
    const long size = graph.StageSize(kSyn);
    // The hub's /rtl/ place, which is its item number since /rtl/ starts at item 0, scaled to
    // /syn/.
    const auto centre =
        static_cast<long>(std::uint64_t{hub} * graph.StageSize(kSyn) / graph.StageSize(kRtl));
    long begin = 0;
    long end = 0;
    // With 10000 places and centre 9500, kShifted gives [8000, 10000) and kCut gives [8500,
    // 10000), only 1500 places. Near the start both begin at 0 and hold 2000.
    if (window == HubWindow::kShifted) {
        const long fanout = std::min<long>(kHubFanout, size);
        begin = std::clamp(centre - fanout / 2, 0L, size - fanout);
        end = begin + fanout;
    } else {
        begin = std::max(0L, centre - static_cast<long>(kHubFanout / 2));
        end = std::min(size, begin + kHubFanout);
    }
    return static_cast<long>(place) >= begin && static_cast<long>(place) < end;
}

void DrawRelationships(FlowGraph& graph, HubWindow window, std::mt19937& rng) {
    // /rtl/ gets empty lists first, so that a list's index equals its item number.
    for (std::uint32_t item = 0; item < graph.StageSize(kRtl); ++item) graph.sources.Append({});
    for (unsigned stage = kSyn; stage < kStageCount; ++stage) {
        for (std::uint32_t place = 0; place < graph.StageSize(stage); ++place) {
            std::vector<std::uint32_t> sources = DrawSources(rng, graph, stage, place);
            // Hubs feed only /syn/ and are appended after the drawn sources, so the first source
            // stays the one at the item's place.
            for (std::uint32_t hub : stage == kSyn ? graph.hubs : std::vector<std::uint32_t>()) {
                if (HubFeeds(graph, window, hub, place) &&
                    std::find(sources.begin(), sources.end(), hub) == sources.end())
                    sources.push_back(hub);
            }
            graph.sources.Append(sources);
        }
    }
}

}  // namespace

// One pass suffices because every parent has a lower index; container 0 keeps "/" as the loop
// starts at 1.
std::vector<std::string> FlowGraph::ContainerPaths() const {
    std::vector<std::string> paths(containers.size(), "/");
    for (std::size_t c = 1; c < paths.size(); ++c)
        paths[c] = paths[containers[c].parent] + containers[c].name + "/";
    return paths;
}

FlowGraph DrawFlowGraph(const FlowShape& shape, std::mt19937& rng) {
    FlowGraph graph;
    graph.containers.push_back({0, ""});
    for (unsigned stage = 0; stage < kStageCount; ++stage) AddStage(graph, shape, stage);
    const std::uint32_t rtlSize = graph.StageSize(kRtl);
    const unsigned hubCount = std::min(kHubCount, rtlSize);
    // Hubs sit at the middles of equal stretches of /rtl/: 1000 items and 4 hubs give 125, 375,
    // 625 and 875.
    for (unsigned h = 0; h < hubCount; ++h)
        graph.hubs.push_back(
            static_cast<std::uint32_t>((2 * h + 1) * std::uint64_t{rtlSize} / (2 * hubCount)));
    DrawRelationships(graph, shape.hubWindow, rng);
    return graph;
}

// For a given engine state the result depends on the standard library's distribution, so a seed
// reproduces a graph only with the same library.
unsigned Draw(std::mt19937& rng, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}

std::vector<std::uint32_t> DrawSpread(std::mt19937& rng, std::uint32_t count,
                                      std::uint32_t wanted) {
    std::vector<std::uint32_t> places;
    for (std::uint32_t k = 0; k < wanted; ++k) {
        // Stretch k is [k*count/wanted, (k+1)*count/wanted), never empty when wanted <= count:
        // count 10 and wanted 4 give [0,2), [2,5), [5,7), [7,10).
        const auto begin = static_cast<std::uint32_t>(std::uint64_t{k} * count / wanted);
        const auto end = static_cast<std::uint32_t>(std::uint64_t{k + 1} * count / wanted);
        places.push_back(Draw(rng, begin, end - 1));
    }
    return places;
}

}  // namespace bench
