/*
 * Finds the lineage steps of an item and walks them breadth-first. StepsFrom takes explicit steps
 * from the item's own relationships. Only when there are none does it fall back to StepImplicit,
 * which climbs the containers to the first one with implicit relationships on the side asked.
 * WalkLineage expands every item of the last depth through StepsFrom, keeping a seen set so that
 * each item is reported once, at its first depth.
 */
#include "Lineage.h"

#include <unordered_set>

#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

using Item = const Qmx_CorrItem*;

bool Follows(Direction direction, Qmx_CorrImplicitRelationship::DIRECTION allowed) {
    // Only SRC_TO_DST counts as forward. A derived walk follows just that direction, and a sources
    // walk follows every other stored value.
    const bool forward = allowed == Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
    return direction == Direction::kDerived ? forward : !forward;
}

void StepImplicit(Item item, Direction direction, std::vector<LineageStep>& steps) {
    const bool sources = direction == Direction::kSources;
    for (const Qmx_CorrContainer* container = item->GetParent(); container;
         container = container->GetParent()) {
        const auto& rels =
            sources ? container->GetIncomingRelationships() : container->GetOutgoingRelationships();
        if (rels.empty()) continue;
        for (const Qmx_CorrImplicitRelationship* rel : rels) {
            // Relationships that are not of the managed implicit type cannot map items and are
            // skipped.
            auto* managed = dynamic_cast<const Qmx_CorrManagedImplicitRelationship*>(rel);
            if (!managed || !Follows(direction, rel->GetDirection())) continue;
            // Mapping without creating leaves the database as it is, so the cast is safe.
            auto* mapper = const_cast<Qmx_CorrManagedImplicitRelationship*>(managed);
            Item counterpart =
                sources ? mapper->MapToSrc(item, false) : mapper->MapToDst(item, false);
            if (counterpart) steps.push_back({counterpart, nullptr, rel});
        }
        // The first container with any relationships on that side ends the climb, even if none of
        // them allows the direction or maps the item.
        return;
    }
}

}  // namespace

std::vector<LineageStep> StepsFrom(const Qmx_CorrItem* item, Direction direction) {
    const bool sources = direction == Direction::kSources;
    std::vector<LineageStep> steps;
    const auto rels = sources ? item->GetIncomingRelationships() : item->GetOutgoingRelationships();
    for (const Qmx_CorrExplicitRelationship* rel : rels)
        for (Item end : sources ? rel->GetSrcItems() : rel->GetDstItems())
            steps.push_back({end, rel, nullptr});
    if (rels.empty()) StepImplicit(item, direction, steps);
    return steps;
}

std::vector<Reached> WalkLineage(const Qmx_CorrItem* from, Direction direction, unsigned maxDepth) {
    // `from` is seeded into the set, so a cycle leading back to it never adds it.
    std::unordered_set<Item> seen{from};
    std::vector<Reached> reached;
    std::size_t frontier = 0;  // the first item of the last depth reached
    for (unsigned depth = 1; depth <= maxDepth; ++depth) {
        const std::size_t end = reached.size();
        const auto expand = [&](Item item) {
            for (const LineageStep& step : StepsFrom(item, direction))
                if (seen.insert(step.item).second) reached.push_back({step.item, depth});
        };
        if (depth == 1)
            expand(from);
        else
            for (std::size_t i = frontier; i < end; ++i) expand(reached[i].item);
        // A depth that adds nothing ends the walk early. Trace: with two first steps, depth 1
        // fills reached[0..2) and frontier becomes 0; depth 2 then expands reached[0] and
        // reached[1] and appends from index 2.
        if (reached.size() == end) break;
        frontier = end;
    }
    return reached;
}

}  // namespace corrdb
