// The process harness of the lineage benchmark: each engine's round runs in a child process
// of its own, so that its peak resident memory is its own, and sends its figures and the
// digests of its answers back through a pipe. Also times the disk itself. One thread.
#ifndef QMX_BENCH_LINEAGE_HARNESS_H
#define QMX_BENCH_LINEAGE_HARNESS_H
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Digest.h"
#include "Engine.h"
#include "Query.h"
#include "flow/FlowGraph.h"

namespace lineage {

// What a child reports; the parent and the child are the same program, so the bytes of this
// struct go through the pipe as they are.
struct Figures {
    double build, commit, close, reopen;  // seconds
    double firstPass, warmPass;           // seconds for all queries of a pass
    double hubQuery;                      // seconds per hub query, warm
    std::int64_t fileBytes;
    std::int64_t startResident;       // bytes resident when the child starts: the drawn graph
    std::int64_t peakResident;        // bytes, the child's peak
    std::int64_t commitPeakResident;  // bytes, the peak during the commit; -1 when unknown
};

struct Outcome {
    Figures figures;
    std::vector<Digest> digests;  // per query of the set
};

// The block size of the disk's timed write.
constexpr std::size_t kDiskBlock = std::size_t{1} << 20;

// One round of `engine` in a child process: its database made in `dir`, built, committed,
// closed, reopened and searched. False when the child failed; it has said why on stderr.
bool RunInChild(Engine& engine, const bench::FlowGraph& graph, const QuerySet& set,
                const std::string& dir, Outcome& outcome);

// What no commit of `bytes` can beat on this disk: a new file of that size written from
// memory in large blocks and synced, with its directory, next to the databases. Seconds.
double TimeDiskWrite(const std::string& dir, std::int64_t bytes);

}  // namespace lineage

#endif
