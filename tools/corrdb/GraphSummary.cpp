/*
 * Sums a GraphWalk per container in one pass over the items and one over the explicit
 * relationships, then marks both ends of each implicit relationship as shown. Items runs first
 * because Relationships needs the ids that Items records.
 */
#include "GraphSummary.h"

#include <set>

#include "GraphWalk.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

GraphSummary SumUp(GraphWalk& walk) {
    const std::size_t count = walk.Containers().size();
    GraphSummary summary{std::vector<std::size_t>(count), {}, std::vector<bool>(count)};
    walk.Items({}, [&](const GraphWalk::Item& item) {
        const std::size_t id = walk.Id(item.item->GetParent());
        ++summary.items[id];
        summary.shown[id] = true;
    });
    walk.Relationships([&](const GraphWalk::Explicit& rel) {
        // A set per relationship, so a relationship with two sources in one container counts once
        // for that pair.
        std::set<std::pair<std::size_t, std::size_t>> pairs;
        for (const GraphWalk::Item& source : rel.sources)
            for (const GraphWalk::Item& destination : rel.destinations)
                pairs.emplace(walk.Id(source.item->GetParent()),
                              walk.Id(destination.item->GetParent()));
        for (const auto& pair : pairs) ++summary.links[pair];
    });
    for (const Qmx_CorrImplicitRelationship* rel : walk.Implicit()) {
        summary.shown[walk.Id(rel->GetSrcContainer())] = true;
        summary.shown[walk.Id(rel->GetDstContainer())] = true;
    }
    return summary;
}

}  // namespace corrdb
