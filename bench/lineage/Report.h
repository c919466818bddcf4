// The report of the lineage benchmark: the medians of every phase per engine, the library's
// ratio to SQLite and whether the library met each of its targets, on stdout.
#ifndef QMX_BENCH_LINEAGE_REPORT_H
#define QMX_BENCH_LINEAGE_REPORT_H
#include <array>
#include <vector>

#include "Engine.h"
#include "Harness.h"
#include "Query.h"
#include "flow/FlowGraph.h"

namespace lineage {

// Per engine, the figures of each round.
using Rounds = std::array<std::vector<Figures>, kEngineCount>;

// `disk`: the seconds of the disk's write and sync, one per round.
void PrintReport(const bench::FlowGraph& graph, const QuerySet& set, const Rounds& rounds,
                 const std::vector<double>& disk);

}  // namespace lineage

#endif
