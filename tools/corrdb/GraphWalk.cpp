#include "GraphWalk.h"

#include <algorithm>

#include "GraphSelect.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// Items listed or indexed between two flushes: some megabytes. A flush of a database opened
// read-only only drops what is loaded, and what a batch loads again (the containers that
// relationships lead into) is small against the batch, so a smaller batch costs little time.
constexpr std::size_t kFlushAfterItems = 20000;

std::size_t SmallestId(const GraphWalk::Explicit& ends, std::size_t from) {
    for (const GraphWalk::Item& end : ends.sources) from = std::min(from, end.id);
    for (const GraphWalk::Item& end : ends.destinations) from = std::min(from, end.id);
    return from;
}

}  // namespace

GraphWalk::GraphWalk(const Qmx_CorrMgr& mgr, const Choice& choice) : m_mgr(mgr), m_choice(choice) {
    std::set<const Qmx_CorrContainer*> needed{mgr.GetTopContainer()};
    for (const Qmx_CorrContainer* container : choice.containers)
        for (const Qmx_CorrContainer* at = container; at && needed.insert(at).second;)
            at = at->GetParent();
    Lay(mgr.GetTopContainer(), needed);
    for (const Qmx_CorrContainer* container : m_containers)
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships())
            if (choice.implicit.count(rel) && needed.count(rel->GetDstContainer()))
                m_implicit.push_back(rel);
}

bool GraphWalk::IsChosen(const Qmx_CorrContainer* container) const {
    return m_choice.containers.count(container) > 0;
}

void GraphWalk::Items(const ContainerVisit& onContainer, const ItemVisit& onItem) {
    std::size_t next = 0;
    for (const Qmx_CorrContainer* container : m_containers) {
        if (onContainer) onContainer(container);
        if (!IsChosen(container)) continue;
        m_firstItems[container] = next;
        m_loadedSinceFlush += EachChosen(container, [&](const Item& item) {
            onItem(item);
            ++next;
        });
        FlushIfDue();
    }
}

void GraphWalk::Relationships(const ExplicitVisit& visit) {
    for (const Qmx_CorrContainer* container : m_containers) {
        if (!IsChosen(container)) continue;
        m_loadedSinceFlush +=
            EachChosen(container, [&](const Item& item) { RelationshipsAt(item, visit); });
        FlushIfDue();
    }
}

void GraphWalk::Lay(const Qmx_CorrContainer* container,
                    const std::set<const Qmx_CorrContainer*>& needed) {
    m_ids.emplace(container, m_containers.size());
    m_containers.push_back(container);
    for (const Qmx_CorrContainer* child : container->GetContainers())
        if (needed.count(child)) Lay(child, needed);
}

template <class Visit>
std::size_t GraphWalk::EachChosen(const Qmx_CorrContainer* container, const Visit& visit) {
    std::size_t next = m_firstItems.at(container);
    const auto& items = container->GetItems();
    for (const Qmx_CorrItem* item : items)
        if (m_choice.wholeContainers || m_choice.items.count(item)) visit(Item{item, next++});
    return items.size();
}

void GraphWalk::RelationshipsAt(const Item& item, const ExplicitVisit& visit) {
    for (const Qmx_CorrExplicitRelationship* rel : item.item->GetOutgoingRelationships())
        Offer(rel, item.id, visit);
    for (const Qmx_CorrExplicitRelationship* rel : item.item->GetIncomingRelationships())
        Offer(rel, item.id, visit);
}

// A relationship is in the lists of each of its ends; the walk meets it first at its chosen
// end with the smallest id, so it is written there and nowhere else, and no set of those
// written has to outlive a flush.
void GraphWalk::Offer(const Qmx_CorrExplicitRelationship* rel, std::size_t at,
                      const ExplicitVisit& visit) {
    Explicit ends{rel, {}, {}};
    if (!ChosenEnds(rel->GetSrcItems(), ends.sources) ||
        !ChosenEnds(rel->GetDstItems(), ends.destinations))
        return;
    if (SmallestId(ends, at) == at) visit(ends);
}

// False when `ends` has items but none of them is chosen.
template <class Ends>
bool GraphWalk::ChosenEnds(const Ends& ends, std::vector<Item>& chosen) {
    for (const Qmx_CorrItem* end : ends) {
        const Index& index = IndexOf(end->GetParent());
        const auto found = index.find(end);
        if (found != index.end()) chosen.push_back({end, found->second});
    }
    return !chosen.empty() || ends.size() == 0;
}

const GraphWalk::Index& GraphWalk::IndexOf(const Qmx_CorrContainer* container) {
    const auto found = m_indexes.find(container);
    if (found != m_indexes.end()) return found->second;
    // A container that is not chosen keeps an empty index, which holds none of its items.
    Index& index = m_indexes[container];
    if (IsChosen(container))
        m_loadedSinceFlush +=
            EachChosen(container, [&](const Item& item) { index.emplace(item.item, item.id); });
    return index;
}

// Only between two containers: the walk holds no item or relationship pointer there.
void GraphWalk::FlushIfDue() {
    if (!m_choice.wholeContainers || m_loadedSinceFlush < kFlushAfterItems) return;
    m_indexes.clear();
    m_mgr.FlushAll();
    m_loadedSinceFlush = 0;
}

}  // namespace corrdb
