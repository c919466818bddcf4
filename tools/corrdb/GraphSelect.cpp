/*
 * Builds Choices for export: ChooseBeneath takes a container subtree whole, ChooseLineage walks
 * breadth-first through StepsFrom toward sources and then toward derived items, and Intersect
 * keeps what two choices share. Besides the items it reaches, a lineage records each item's fewest
 * steps, the implicit relationships it crossed and the parent of every kept item, so each chosen
 * item's container is chosen too.
 */
#include "GraphSelect.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Lineage.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

using Item = const Qmx_CorrItem*;

void AddBeneath(const Qmx_CorrContainer* container, Choice& choice) {
    choice.containers.insert(container);
    for (const Qmx_CorrContainer* child : container->GetContainers()) AddBeneath(child, choice);
}

// The other side's walk may have reached `item` in fewer steps.
void Reach(Choice& choice, Item item, unsigned steps) {
    // emplace leaves an existing entry alone, so the count can only be lowered here: an item
    // reached in 3 steps toward sources and in 1 toward derived items ends at 1.
    const auto known = choice.steps.emplace(item, steps);
    if (!known.second && known.first->second > steps) known.first->second = steps;
}

void Walk(Item from, Direction direction, unsigned depth, Choice& choice) {
    std::set<Item> seen{from};
    std::vector<Item> frontier{from};
    // Each round expands the whole frontier, so items first reached in round `step` are step + 1
    // steps away; depth 0 runs no round and keeps only `from`.
    for (unsigned step = 0; step < depth && !frontier.empty(); ++step) {
        std::vector<Item> reached;
        for (Item item : frontier)
            for (const LineageStep& next : StepsFrom(item, direction)) {
                // Recorded for every step taken, even one that leads to an item already seen.
                if (next.implicitRel) choice.implicit.insert(next.implicitRel);
                reached.push_back(next.item);
            }
        frontier.clear();
        // `seen` lets each item into the frontier once, so cycles end.
        for (Item item : reached)
            if (seen.insert(item).second) {
                frontier.push_back(item);
                Reach(choice, item, step + 1);
            }
    }
    for (Item item : seen) {
        choice.items.insert(item);
        choice.containers.insert(item->GetParent());
    }
}

template <class T>
std::set<T> Common(const std::set<T>& a, const std::set<T>& b) {
    std::set<T> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
    return both;
}

bool Holds(const Choice& choice, const Qmx_CorrItem* item) {
    return choice.wholeContainers ? choice.containers.count(item->GetParent()) > 0
                                  : choice.items.count(item) > 0;
}

}  // namespace

Choice ChooseBeneath(const Qmx_CorrContainer* root) {
    Choice choice;
    choice.wholeContainers = true;
    AddBeneath(root, choice);
    for (const Qmx_CorrContainer* container : choice.containers)
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships())
            if (choice.containers.count(rel->GetDstContainer())) choice.implicit.insert(rel);
    return choice;
}

Choice ChooseLineage(const Qmx_CorrItem* from, unsigned depth) {
    Choice choice;
    choice.steps.emplace(from, 0);
    Walk(from, Direction::kSources, depth, choice);
    Walk(from, Direction::kDerived, depth, choice);
    return choice;
}

Choice Intersect(const Choice& a, const Choice& b) {
    Choice both;
    both.containers = Common(a.containers, b.containers);
    both.wholeContainers = a.wholeContainers && b.wholeContainers;
    // When only one side is whole, candidates come from the side that names its items, and each
    // must pass both sides' own membership rule.
    if (!both.wholeContainers)
        for (Item item : a.wholeContainers ? b.items : a.items)
            if (Holds(a, item) && Holds(b, item)) both.items.insert(item);
    for (const Choice* one : {&a, &b})
        for (const auto& reached : one->steps)
            if (both.items.count(reached.first)) both.steps.insert(reached);
    both.implicit = Common(a.implicit, b.implicit);
    return both;
}

}  // namespace corrdb
