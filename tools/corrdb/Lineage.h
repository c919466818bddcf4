// Lineage: one step of a lineage walk as the library's searches (Qmx_CorrAlgo) take it, and a
// breadth-first walk of such steps with a bound on its depth. An item steps over its own
// explicit relationships of the direction asked; an item without any steps over the implicit
// relationships of its nearest container that has some of that direction, those that allow it
// (sources: every direction but "SRC -> DST"; derived: "SRC -> DST" only). Counterparts are
// only looked up, never created, so a walk leaves the database as it is. The pointers handed
// out are the manager's: nothing here flushes it, and it must not be flushed while they are
// used.
#ifndef CORRDB_LINEAGE_H
#define CORRDB_LINEAGE_H
#include <vector>

class Qmx_CorrExplicitRelationship;
class Qmx_CorrImplicitRelationship;
class Qmx_CorrItem;

namespace corrdb {

enum class Direction { kSources, kDerived };

struct LineageStep {
    const Qmx_CorrItem* item;                         // where the step leads
    const Qmx_CorrExplicitRelationship* explicitRel;  // null for an implicit step
    const Qmx_CorrImplicitRelationship* implicitRel;  // null for an explicit step
};

// The steps from `item`: explicit ones in the order of its relationships and of their ends,
// implicit ones in the order of its container's relationships. An item reached by two
// relationships is there twice.
std::vector<LineageStep> StepsFrom(const Qmx_CorrItem* item, Direction direction);

struct Reached {
    const Qmx_CorrItem* item;
    unsigned depth;  // the fewest steps from the start
};

// The items 1 to `maxDepth` steps from `from`, each once, by depth and within a depth in the
// order the walk meets them; never `from` itself.
std::vector<Reached> WalkLineage(const Qmx_CorrItem* from, Direction direction, unsigned maxDepth);

}  // namespace corrdb

#endif
