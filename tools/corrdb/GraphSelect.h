// GraphSelect: which objects of a database corrdb export writes. A choice is made of
// containers (whose properties are written), items and implicit relationships; GraphWalk lays
// it out and walks it. Every chosen item's container is among the chosen containers.
#ifndef CORRDB_GRAPHSELECT_H
#define CORRDB_GRAPHSELECT_H
#include <map>
#include <set>

class Qmx_CorrContainer;
class Qmx_CorrImplicitRelationship;
class Qmx_CorrItem;

namespace corrdb {

struct Choice {
    std::set<const Qmx_CorrContainer*> containers;
    // Every item of `containers`, without naming them: such a choice holds no item pointer,
    // so it stays good across Qmx_CorrMgr::FlushAll. `items` is then empty.
    bool wholeContainers = false;
    std::set<const Qmx_CorrItem*> items;
    std::set<const Qmx_CorrImplicitRelationship*> implicit;
    // A lineage's items by the fewest steps that lead to them from its start item (0 for the
    // start), so that a capped picture can keep the nearest; empty for other choices.
    std::map<const Qmx_CorrItem*, unsigned> steps;
};

// Everything at or beneath `root`: its containers, all their items and the implicit
// relationships with both containers there. Loads no item.
Choice ChooseBeneath(const Qmx_CorrContainer* root);

// The lineage neighbourhood of `from`: its sources up to `depth` steps and the items derived
// from it up to `depth` steps, each step as the library's searches take it (an item's own
// explicit relationships, else the implicit ones of its nearest container that has some, in
// the directions they allow; counterparts are only found, never created), with the containers
// of those items and the implicit relationships crossed.
Choice ChooseLineage(const Qmx_CorrItem* from, unsigned depth);

// What both choose.
Choice Intersect(const Choice& a, const Choice& b);

}  // namespace corrdb

#endif
