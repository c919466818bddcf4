// GraphWrite: a GraphWalk written as Graphviz DOT, GraphML, JSON, W3C PROV-JSON or in corrdb's
// line format (all in docs/import-format.md), entry by entry as the walk meets them, so that
// nothing of the size of the graph is kept (but a capped DOT picture of a lineage, which ranks
// the items the lineage holds anyway). Containers and items carry the walk's numbers, which
// are stable, so the same database always gives the same bytes. The JSON and line formats read back
// through corrdb import into the same graph. Each throws Failure "cannot write to standard output"
// once `out` fails, at the latest after flushing it at the end; an error of the database met
// half-way leaves what was written so far in `out`.
#ifndef CORRDB_GRAPHWRITE_H
#define CORRDB_GRAPHWRITE_H
#include <cstddef>
#include <iosfwd>

class Qmx_CorrItem;
class Qmx_CorrMgr;

namespace corrdb {

class GraphWalk;

struct DotOptions {
    const Qmx_CorrItem* start = nullptr;  // drawn bold and filled when the walk holds it
    bool containers = false;              // one node per container rather than per item
    // At most this many item (or container) nodes, 0 for all: a capped lineage keeps those
    // nearest its start, anything else the first in walk order; a note node tells how many
    // nodes and edges were left out.
    std::size_t maxNodes = 0;
};

void WriteDot(GraphWalk& walk, const DotOptions& options, std::ostream& out);
// GraphML: items (or, with `containers`, containers) as nodes, explicit relationships as one
// edge per source and destination, implicit ones as edges between container nodes. Walks the
// graph twice, as the property keys are declared before the graph.
void WriteGraphml(GraphWalk& walk, bool containers, std::ostream& out);
void WriteJson(GraphWalk& walk, std::ostream& out);
// W3C PROV-JSON: containers as collections with their items and child containers as members,
// items as entities, explicit relationships as one derivation per source and destination.
// Walks the items twice, as memberships follow the derivations.
void WriteProv(GraphWalk& walk, std::ostream& out);
// The line format names items by absolute name, which cannot say everything JSON can: throws
// Failure, before writing anything, for a container whose name holds "/", for an item with an
// empty name, and for an item whose absolute name leads to another item of `mgr`.
void WriteText(GraphWalk& walk, const Qmx_CorrMgr& mgr, std::ostream& out);

}  // namespace corrdb

#endif
