// The queries of the lineage benchmark, the same for every engine: for 1000 items of /pnr/
// their sources beneath /rtl/, for 1000 items of /rtl/ what derives from them beneath /pnr/,
// and for each hub what derives from it beneath /pnr/. Made once from the drawn graph.
#ifndef QMX_BENCH_LINEAGE_QUERY_H
#define QMX_BENCH_LINEAGE_QUERY_H
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Vesk_StringBase.h"
#include "flow/FlowGraph.h"

namespace lineage {

using Name = Vesk::StringBase<char>;

enum class Direction { kSources, kDerived };

// A query as both engines get it: the names of the start item and of the container to search
// beneath, split at "/" beforehand (the last segment of `start` names the item).
struct Query {
    Direction direction;
    std::vector<Name> start;
    std::vector<Name> within;
    std::string label;           // for reports
    std::uint32_t startItem;     // for the expected answer only
    std::uint32_t withinTarget;  // container index, likewise
};

// The sources queries, then the derived queries, then the hub queries.
struct QuerySet {
    std::vector<Query> queries;
    std::size_t passCount;  // the queries of one pass: all but the hub queries
};

// The start items are drawn from `seed`, apart from the graph's own draws.
QuerySet MakeQueries(const bench::FlowGraph& graph, unsigned seed);

}  // namespace lineage

#endif
