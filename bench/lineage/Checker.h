// The answer checker of the lineage benchmark: the answers worked out from the drawn graph
// without either engine, and their comparison with every engine's before any figure counts.
#ifndef QMX_BENCH_LINEAGE_CHECKER_H
#define QMX_BENCH_LINEAGE_CHECKER_H
#include <array>
#include <vector>

#include "Digest.h"
#include "Engine.h"
#include "Harness.h"
#include "Query.h"
#include "flow/FlowGraph.h"

namespace lineage {

// Per query of `set`, in order.
std::vector<Digest> ExpectedAnswers(const bench::FlowGraph& graph, const QuerySet& set);

// Names the first queries whose answers differ on stderr; true when none does.
bool CheckAnswers(const QuerySet& set, const std::vector<Digest>& expected, const Engines& engines,
                  const std::array<Outcome, kEngineCount>& outcomes);

}  // namespace lineage

#endif
