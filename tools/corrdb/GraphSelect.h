// GraphSelect: which objects of a database corrdb export writes, in a stable order. A
// selection is made of chosen items, containers (whose properties are written) and implicit
// relationships; Assemble then lays it out:
//  - containers in tree order (children in the order they were made), each chosen one and
//    every ancestor of a chosen container or item; an ancestor that is not chosen itself is
//    there only to hold the tree together and is written without its properties;
//  - the chosen items, container by container, in each container's item order;
//  - every explicit relationship of which at least one end is chosen and each side that has
//    items has a chosen one, with its chosen ends only, in the order they are met walking the
//    items (outgoing relationships, then incoming);
//  - the chosen implicit relationships, in the order of their source containers.
// The database must not change while a selection is used.
#ifndef CORRDB_GRAPHSELECT_H
#define CORRDB_GRAPHSELECT_H
#include <set>
#include <vector>

class Qmx_CorrContainer;
class Qmx_CorrExplicitRelationship;
class Qmx_CorrImplicitRelationship;
class Qmx_CorrItem;

namespace corrdb {

struct Choice {
    std::set<const Qmx_CorrContainer*> containers;
    std::set<const Qmx_CorrItem*> items;
    std::set<const Qmx_CorrImplicitRelationship*> implicit;
};

struct ExplicitEnds {
    const Qmx_CorrExplicitRelationship* rel;
    std::vector<const Qmx_CorrItem*> sources;
    std::vector<const Qmx_CorrItem*> destinations;
};

struct Selection {
    std::vector<const Qmx_CorrContainer*> containers;  // [0] is always the top container
    std::set<const Qmx_CorrContainer*> withProperties;
    std::vector<const Qmx_CorrItem*> items;
    std::vector<ExplicitEnds> relationships;
    std::vector<const Qmx_CorrImplicitRelationship*> implicit;
};

// Everything at or beneath `root`: its containers, their items and the implicit
// relationships with both containers there.
Choice ChooseBeneath(const Qmx_CorrContainer* root);

// The lineage neighbourhood of `from`: its sources up to `depth` steps and the items derived
// from it up to `depth` steps, each step as the library's searches take it (an item's own
// explicit relationships, else the implicit ones of its nearest container that has some, in
// the directions they allow; counterparts are only found, never created), with the containers
// of those items and the implicit relationships crossed.
Choice ChooseLineage(const Qmx_CorrItem* from, unsigned depth);

// What both choose.
Choice Intersect(const Choice& a, const Choice& b);

Selection Assemble(const Qmx_CorrContainer* top, const Choice& choice);

}  // namespace corrdb

#endif
