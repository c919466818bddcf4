// The queries: start items drawn evenly over a stage, and their names split for the engines.
#include "Query.h"

#include <algorithm>
#include <random>

namespace lineage {

namespace {

using bench::FlowGraph;

// The most start items drawn per direction; a stage with fewer items gets one start per item.
constexpr unsigned kQueryCount = 1000;

// Starting at 1 skips the leading "/". A trailing "/" ends the loop without an empty segment:
// "/rtl/u_core_3/" gives {rtl, u_core_3}, and "/" alone gives no segments, which the engines
// resolve to the top container.
std::vector<Name> Segments(const std::string& absolute) {
    std::vector<Name> segments;
    std::size_t begin = 1;
    while (begin < absolute.size()) {
        std::size_t end = absolute.find('/', begin);
        if (end == std::string::npos) end = absolute.size();
        segments.emplace_back(absolute.substr(begin, end - begin));
        begin = end + 1;
    }
    return segments;
}

// One start place per stretch of perStage / kQueryCount places.
std::vector<std::uint32_t> DrawStarts(std::mt19937& rng, std::uint32_t perStage) {
    // The min keeps the count of starts within the stage's size.
    return bench::DrawSpread(rng, perStage, std::min(kQueryCount, perStage));
}

Query MakeQuery(const FlowGraph& graph, const std::vector<std::string>& paths, Direction direction,
                std::uint32_t item, unsigned withinStage) {
    // The start's full name is its container's path followed by the item name, so the container
    // paths must end in "/" for Segments to split it correctly.
    const std::string start = paths[graph.itemContainer[item]] + graph.itemNames.Get(item);
    const std::uint32_t within = graph.stageContainers[withinStage];
    const char* what = direction == Direction::kSources ? "sources" : "derived";
    return {direction,
            Segments(start),
            Segments(paths[within]),
            std::string(what) + " beneath " + paths[within] + " of " + start,
            item,
            within};
}

}  // namespace

// The seed is mixed with a constant, so that the start draws differ from the graph's own draws
// made from the same seed. Places are offsets within a stage and become item indices by adding
// stageFirst. passCount is taken before the hub queries are appended, so it counts only the
// sources and derived queries.
QuerySet MakeQueries(const FlowGraph& graph, unsigned seed) {
    const std::vector<std::string> paths = graph.ContainerPaths();
    std::mt19937 rng(seed ^ 0x9e3779b9U);
    QuerySet set;
    for (std::uint32_t place : DrawStarts(rng, graph.StageSize(bench::kPnr)))
        set.queries.push_back(MakeQuery(graph, paths, Direction::kSources,
                                        graph.stageFirst[bench::kPnr] + place, bench::kRtl));
    for (std::uint32_t place : DrawStarts(rng, graph.StageSize(bench::kRtl)))
        set.queries.push_back(MakeQuery(graph, paths, Direction::kDerived,
                                        graph.stageFirst[bench::kRtl] + place, bench::kPnr));
    set.passCount = set.queries.size();
    for (std::uint32_t hub : graph.hubs)
        set.queries.push_back(MakeQuery(graph, paths, Direction::kDerived, hub, bench::kPnr));
    return set;
}

}  // namespace lineage
