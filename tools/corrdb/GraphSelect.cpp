#include "GraphSelect.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

using Item = const Qmx_CorrItem*;

void AddBeneath(const Qmx_CorrContainer* container, Choice& choice) {
    choice.containers.insert(container);
    for (const Qmx_CorrContainer* child : container->GetContainers()) AddBeneath(child, choice);
}

// One step of a lineage walk in one direction; the library's searches step the same way.
struct Upstream {
    static Qmx_SingleOptContainerT<const Qmx_CorrExplicitRelationship*> Relationships(Item item) {
        return item->GetIncomingRelationships();
    }
    static Qmx_SingleOptContainerT<const Qmx_CorrItem*> Ends(
        const Qmx_CorrExplicitRelationship* rel) {
        return rel->GetSrcItems();
    }
    static const std::vector<Qmx_CorrImplicitRelationship*>& Implicit(
        const Qmx_CorrContainer* container) {
        return container->GetIncomingRelationships();
    }
    static bool Follows(Qmx_CorrImplicitRelationship::DIRECTION direction) {
        return direction != Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
    }
    static Item Map(Qmx_CorrManagedImplicitRelationship* rel, Item item) {
        return rel->MapToSrc(item, false);
    }
};

struct Downstream {
    static Qmx_SingleOptContainerT<const Qmx_CorrExplicitRelationship*> Relationships(Item item) {
        return item->GetOutgoingRelationships();
    }
    static Qmx_SingleOptContainerT<const Qmx_CorrItem*> Ends(
        const Qmx_CorrExplicitRelationship* rel) {
        return rel->GetDstItems();
    }
    static const std::vector<Qmx_CorrImplicitRelationship*>& Implicit(
        const Qmx_CorrContainer* container) {
        return container->GetOutgoingRelationships();
    }
    static bool Follows(Qmx_CorrImplicitRelationship::DIRECTION direction) {
        return direction == Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
    }
    static Item Map(Qmx_CorrManagedImplicitRelationship* rel, Item item) {
        return rel->MapToDst(item, false);
    }
};

template <class Side>
void StepImplicit(Item item, Choice& choice, std::vector<Item>& next) {
    for (const Qmx_CorrContainer* container = item->GetParent(); container;
         container = container->GetParent()) {
        const auto& rels = Side::Implicit(container);
        if (rels.empty()) continue;
        for (const Qmx_CorrImplicitRelationship* rel : rels) {
            auto* managed = dynamic_cast<const Qmx_CorrManagedImplicitRelationship*>(rel);
            if (!managed || !Side::Follows(rel->GetDirection())) continue;
            // Mapping without creating leaves the database as it is, so the cast is safe.
            Item counterpart =
                Side::Map(const_cast<Qmx_CorrManagedImplicitRelationship*>(managed), item);
            if (!counterpart) continue;
            choice.implicit.insert(rel);
            next.push_back(counterpart);
        }
        return;
    }
}

template <class Side>
void Walk(Item from, unsigned depth, Choice& choice) {
    std::set<Item> seen{from};
    std::vector<Item> frontier{from};
    for (unsigned step = 0; step < depth && !frontier.empty(); ++step) {
        std::vector<Item> reached;
        for (Item item : frontier) {
            const auto rels = Side::Relationships(item);
            if (rels.empty()) StepImplicit<Side>(item, choice, reached);
            for (const Qmx_CorrExplicitRelationship* rel : rels)
                for (Item end : Side::Ends(rel)) reached.push_back(end);
        }
        frontier.clear();
        for (Item item : reached)
            if (seen.insert(item).second) frontier.push_back(item);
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
    Walk<Upstream>(from, depth, choice);
    Walk<Downstream>(from, depth, choice);
    return choice;
}

Choice Intersect(const Choice& a, const Choice& b) {
    Choice both;
    both.containers = Common(a.containers, b.containers);
    both.wholeContainers = a.wholeContainers && b.wholeContainers;
    if (!both.wholeContainers)
        for (Item item : a.wholeContainers ? b.items : a.items)
            if (Holds(a, item) && Holds(b, item)) both.items.insert(item);
    both.implicit = Common(a.implicit, b.implicit);
    return both;
}

}  // namespace corrdb
