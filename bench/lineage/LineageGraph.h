// The graph of the lineage benchmark: the flow drawn from a seed, with module containers of 100
// to 1000 items one or two levels beneath the stage (/rtl/u_core_3/alu_1/add_2_reg[12]), the
// same layout in every stage, and one item in a hundred carrying an INT32 and a string property.
#ifndef QMX_BENCH_LINEAGE_LINEAGEGRAPH_H
#define QMX_BENCH_LINEAGE_LINEAGEGRAPH_H
#include <cstdint>

#include "flow/FlowGraph.h"

namespace lineage {

constexpr const char* kLineProperty = "line";
constexpr const char* kOriginProperty = "origin";

// `perStage` items in each stage; the same seed and size give the same graph.
bench::FlowGraph DrawLineageGraph(std::uint32_t perStage, unsigned seed);

}  // namespace lineage

#endif
