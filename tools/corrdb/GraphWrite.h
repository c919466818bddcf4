// GraphWrite: a Selection written as Graphviz DOT, as JSON or in corrdb's line format (all in
// docs/import-format.md). Containers and items are numbered in selection order, which is
// stable, so the same database always gives the same bytes. The JSON and line formats read
// back through corrdb import into the same graph.
#ifndef CORRDB_GRAPHWRITE_H
#define CORRDB_GRAPHWRITE_H
#include <iosfwd>

class Qmx_CorrMgr;

namespace corrdb {

struct Selection;

void WriteDot(const Selection& selection, std::ostream& out);
void WriteJson(const Selection& selection, std::ostream& out);
// The line format names items by absolute name, which cannot say everything JSON can: throws
// Failure, before writing anything, for a container whose name holds "/", for an item with an
// empty name, and for an item whose absolute name leads to another item of `mgr`.
void WriteText(const Selection& selection, const Qmx_CorrMgr& mgr, std::ostream& out);

}  // namespace corrdb

#endif
