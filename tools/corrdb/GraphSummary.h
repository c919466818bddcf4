// GraphSummary: a GraphWalk summed up per container, for the pictures of corrdb export at the
// level of containers (a stage or module view): the chosen items each container holds and the
// explicit relationships between the items of two containers. Its size is that of the walk's
// containers and the pairs of them that relationships link, never that of the items.
#ifndef CORRDB_GRAPHSUMMARY_H
#define CORRDB_GRAPHSUMMARY_H
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace corrdb {

class GraphWalk;

struct GraphSummary {
    std::vector<std::size_t> items;  // chosen items, by container id
    // Relationships by (source container id, destination container id): a relationship counts
    // once for each pair of containers that holds one of its sources and one of its
    // destinations; a pair of one container with itself counts the relationships within it.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> links;
    // By container id: those that hold chosen items or are an end of a chosen implicit
    // relationship. The containers that only hold the tree together are left out of a summary
    // picture.
    std::vector<bool> shown;
};

// Walks `walk`'s items and relationships once each.
GraphSummary SumUp(GraphWalk& walk);

}  // namespace corrdb

#endif
