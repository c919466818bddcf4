// GraphWalk: a Choice laid out in the stable order in which corrdb export writes it, and walked
// one container at a time so that what is in memory is bounded by a working set rather than
// by the database. The order:
//  - containers in tree order (children in the order they were made), each chosen one and
//    every ancestor of one; an ancestor that is not chosen itself is there only to hold the
//    tree together and is written without its properties;
//  - the chosen items, container by container, in each container's item order;
//  - every explicit relationship of which at least one end is chosen and each side that has
//    items has a chosen one, with its chosen ends only, in the order they are met walking the
//    items (outgoing relationships, then incoming);
//  - the chosen implicit relationships, in the order of their source containers.
// Containers and items are numbered from 0 in that order.
//
// Containers and implicit relationships never leave memory, so they are laid out at once.
// Walking a choice of whole containers calls Qmx_CorrMgr::FlushAll between two containers once
// enough items were loaded since the last time, which unloads every item and explicit
// relationship: a pointer to one handed to a visitor is good during that call only. A choice
// that names its items holds their pointers and is never flushed. The database must not change
// while a walk is used; the manager and the choice must outlive it.
#ifndef CORRDB_GRAPHWALK_H
#define CORRDB_GRAPHWALK_H
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class Qmx_CorrContainer;
class Qmx_CorrExplicitRelationship;
class Qmx_CorrImplicitRelationship;
class Qmx_CorrItem;
class Qmx_CorrMgr;

namespace corrdb {

struct Choice;

class GraphWalk {
public:
    struct Item {
        const Qmx_CorrItem* item;
        std::size_t id;
    };
    struct Explicit {
        const Qmx_CorrExplicitRelationship* rel;
        std::vector<Item> sources;  // the chosen ones, in the relationship's order
        std::vector<Item> destinations;
    };
    using ContainerVisit = std::function<void(const Qmx_CorrContainer* container)>;
    using ItemVisit = std::function<void(const Item& item)>;
    using ExplicitVisit = std::function<void(const Explicit& rel)>;

    GraphWalk(const Qmx_CorrMgr& mgr, const Choice& choice);
    GraphWalk(const GraphWalk&) = delete;
    GraphWalk& operator=(const GraphWalk&) = delete;

    // [0] is the top container.
    const std::vector<const Qmx_CorrContainer*>& Containers() const { return m_containers; }
    // REQUIRES: `container` is among Containers().
    std::size_t Id(const Qmx_CorrContainer* container) const { return m_ids.at(container); }
    // A chosen container is written with its properties; the others only hold the tree.
    bool IsChosen(const Qmx_CorrContainer* container) const;
    const std::vector<const Qmx_CorrImplicitRelationship*>& Implicit() const { return m_implicit; }
    const Choice& GetChoice() const { return m_choice; }

    // Each container in order (`onContainer` may be empty), each followed by its chosen items.
    void Items(const ContainerVisit& onContainer, const ItemVisit& onItem);
    // The relationships kept, each once, in order. REQUIRES: Items has run, which numbers the
    // items.
    void Relationships(const ExplicitVisit& visit);

private:
    using Index = std::unordered_map<const Qmx_CorrItem*, std::size_t>;

    void Lay(const Qmx_CorrContainer* container, const std::set<const Qmx_CorrContainer*>& needed);
    // Calls `visit` with each chosen item of the chosen `container` and its id; gives the
    // number of items the container holds. REQUIRES: Items has met `container`.
    template <class Visit>
    std::size_t EachChosen(const Qmx_CorrContainer* container, const Visit& visit);
    void RelationshipsAt(const Item& item, const ExplicitVisit& visit);
    void Offer(const Qmx_CorrExplicitRelationship* rel, std::size_t at, const ExplicitVisit& visit);
    template <class Ends>
    bool ChosenEnds(const Ends& ends, std::vector<Item>& chosen);
    const Index& IndexOf(const Qmx_CorrContainer* container);
    void FlushIfDue();

    const Qmx_CorrMgr& m_mgr;
    const Choice& m_choice;
    std::vector<const Qmx_CorrContainer*> m_containers;
    std::map<const Qmx_CorrContainer*, std::size_t> m_ids;
    std::vector<const Qmx_CorrImplicitRelationship*> m_implicit;
    // The id of the first chosen item of each chosen container; filled by Items.
    std::map<const Qmx_CorrContainer*, std::size_t> m_firstItems;
    // The chosen items' ids of the containers whose ends were looked up since the last flush.
    std::unordered_map<const Qmx_CorrContainer*, Index> m_indexes;
    std::size_t m_loadedSinceFlush = 0;  // items listed or indexed
};

}  // namespace corrdb

#endif
