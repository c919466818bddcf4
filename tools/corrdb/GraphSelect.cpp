#include "GraphSelect.h"

#include <algorithm>
#include <iterator>

#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

using Item = const Qmx_CorrItem*;

void AddBeneath(const Qmx_CorrContainer* container, Choice& choice) {
    choice.containers.insert(container);
    for (const Qmx_CorrItem* item : container->GetItems()) choice.items.insert(item);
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

// Marks every container that holds a chosen object or is above one.
bool Needed(const Qmx_CorrContainer* container, const Choice& choice,
            std::set<const Qmx_CorrContainer*>& needed) {
    bool any = choice.containers.count(container) > 0;
    for (const Qmx_CorrItem* item : container->GetItems()) any = any || choice.items.count(item);
    for (const Qmx_CorrContainer* child : container->GetContainers())
        any = Needed(child, choice, needed) || any;
    if (any) needed.insert(container);
    return any;
}

void Lay(const Qmx_CorrContainer* container, const std::set<const Qmx_CorrContainer*>& needed,
         Selection& out) {
    out.containers.push_back(container);
    for (const Qmx_CorrContainer* child : container->GetContainers())
        if (needed.count(child)) Lay(child, needed, out);
}

template <class Ends>
std::vector<Item> Chosen(const Ends& ends, const Choice& choice, bool& keep) {
    std::vector<Item> chosen;
    for (Item end : ends)
        if (choice.items.count(end)) chosen.push_back(end);
    if (chosen.empty() && ends.size() > 0) keep = false;
    return chosen;
}

void AddRelationship(const Qmx_CorrExplicitRelationship* rel, const Choice& choice,
                     std::set<const Qmx_CorrExplicitRelationship*>& met, Selection& out) {
    if (!met.insert(rel).second) return;
    bool keep = true;
    ExplicitEnds ends{rel, Chosen(rel->GetSrcItems(), choice, keep),
                      Chosen(rel->GetDstItems(), choice, keep)};
    if (keep) out.relationships.push_back(std::move(ends));
}

}  // namespace

Choice ChooseBeneath(const Qmx_CorrContainer* root) {
    Choice choice;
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
    both.items = Common(a.items, b.items);
    both.implicit = Common(a.implicit, b.implicit);
    return both;
}

Selection Assemble(const Qmx_CorrContainer* top, const Choice& choice) {
    std::set<const Qmx_CorrContainer*> needed{top};
    Needed(top, choice, needed);
    Selection out;
    Lay(top, needed, out);
    for (const Qmx_CorrContainer* container : out.containers) {
        if (choice.containers.count(container)) out.withProperties.insert(container);
        for (const Qmx_CorrItem* item : container->GetItems())
            if (choice.items.count(item)) out.items.push_back(item);
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships())
            if (choice.implicit.count(rel) && needed.count(rel->GetDstContainer()))
                out.implicit.push_back(rel);
    }
    std::set<const Qmx_CorrExplicitRelationship*> met;
    for (Item item : out.items) {
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            AddRelationship(rel, choice, met, out);
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
            AddRelationship(rel, choice, met, out);
    }
    return out;
}

}  // namespace corrdb
