// The checker: a breadth-first walk of the plain lists, and the report of a difference.
#include "Checker.h"

#include <cstdio>
#include <string>
#include <utility>

namespace lineage {

namespace {

using bench::FlowGraph;
using bench::ListTable;

// Follows parent links upward from `container` until it meets `ancestor` or reaches container 0,
// where the climb stops. Because equality is tested first, an `ancestor` of 0 matches every
// container. Example: container 7 with parent 3, whose parent is 0, and ancestor 3: 7 climbs to 3,
// which matches, so the result is true.
bool IsBeneath(const FlowGraph& graph, std::uint32_t container, std::uint32_t ancestor) {
    for (;;) {
        if (container == ancestor) return true;
        if (container == 0) return false;
        container = graph.containers[container].parent;
    }
}

// Every engine agreeing with the drawn graph is every engine agreeing with every other.
bool AllAsDrawn(const std::array<Outcome, kEngineCount>& outcomes, const Digest& expected,
                std::size_t query) {
    for (const Outcome& outcome : outcomes) {
        if (!SameDigest(outcome.digests[query], expected)) return false;
    }
    return true;
}

// Prints one stderr line per query. Each engine gets its title and answer size, flagged when its
// digest differs from the drawn graph's.
void ReportDifference(const Query& query, const Digest& expected, const Engines& engines,
                      const std::array<Outcome, kEngineCount>& outcomes, std::size_t q) {
    std::string answers;
    for (std::size_t e = 0; e < kEngineCount; ++e) {
        const Digest& answer = outcomes[e].digests[q];
        answers += std::string(engines[e]->Title()) + " " + std::to_string(answer.size) +
                   (SameDigest(answer, expected) ? "" : " (not as drawn)") + ", ";
    }
    std::fprintf(stderr, "lineage: answers differ: %s: %sthe drawn graph %llu items\n",
                 query.label.c_str(), answers.c_str(),
                 static_cast<unsigned long long>(expected.size));
}

}  // namespace

// Walks the plain lists breadth-first, without either engine.
std::vector<Digest> ExpectedAnswers(const FlowGraph& graph, const QuerySet& set) {
    const std::vector<std::string> paths = graph.ContainerPaths();
    // The reversed lists let a query in the other direction walk the same edges backward.
    const ListTable derived = graph.sources.Reversed(graph.ItemCount());
    // Stamping with a fresh number per query avoids clearing this vector between queries, since
    // marks left by earlier queries never equal the current stamp.
    std::vector<std::uint32_t> seenBy(graph.ItemCount(), 0);
    std::vector<Digest> digests;
    std::uint32_t stamp = 0;
    for (const Query& query : set.queries) {
        const ListTable& next = query.direction == Direction::kSources ? graph.sources : derived;
        std::vector<std::uint32_t> queue{query.startItem};
        // The start item is marked before the walk, so a cycle back to it never puts it into its
        // own answer.
        seenBy[query.startItem] = ++stamp;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < queue.size(); ++k) {
            for (const std::uint32_t* v = next.Begin(queue[k]); v != next.End(queue[k]); ++v) {
                if (seenBy[*v] == stamp) continue;
                seenBy[*v] = stamp;
                queue.push_back(*v);
                // Every reached item is still walked through, but only those inside `withinTarget`
                // are named.
                if (IsBeneath(graph, graph.itemContainer[*v], query.withinTarget))
                    names.push_back(paths[graph.itemContainer[*v]] + graph.itemNames.Get(*v));
            }
        }
        // DigestOf sorts the names, so the walk order does not affect the digest.
        digests.push_back(DigestOf(std::move(names)));
    }
    return digests;
}

bool CheckAnswers(const QuerySet& set, const std::vector<Digest>& expected, const Engines& engines,
                  const std::array<Outcome, kEngineCount>& outcomes) {
    int reported = 0;
    for (std::size_t q = 0; q < set.queries.size(); ++q) {
        if (AllAsDrawn(outcomes, expected[q], q)) continue;
        // All differences are counted, but only the first five are printed.
        if (reported++ < 5) ReportDifference(set.queries[q], expected[q], engines, outcomes, q);
    }
    return reported == 0;
}

}  // namespace lineage
