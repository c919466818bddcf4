/*
 * Visits every container depth first, using an explicit stack instead of recursion, and hands each
 * container and then its items to the callbacks before any of its children. An item count makes
 * the manager flush once at least kItemsPerFlush items were visited; the count is checked only
 * between containers.
 */
#include "ObjectWalk.h"

#include <vector>

#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

constexpr unsigned long kItemsPerFlush = 50000;

}  // namespace

void WalkObjects(const Qmx_CorrMgr& mgr,
                 const std::function<void(const Qmx_CorrContainer&)>& onContainer,
                 const std::function<void(const Qmx_CorrItem&)>& onItem) {
    unsigned long sinceFlush = 0;
    // Without recursion: trees may be deep.
    std::vector<const Qmx_CorrContainer*> pending{mgr.GetTopContainer()};
    while (!pending.empty()) {
        const Qmx_CorrContainer* container = pending.back();
        pending.pop_back();
        onContainer(*container);
        for (const Qmx_CorrItem* item : container->GetItems()) {
            onItem(*item);
            ++sinceFlush;
        }
        if (sinceFlush >= kItemsPerFlush) {
            mgr.FlushAll();
            sinceFlush = 0;
        }
        const auto& children = container->GetContainers();
        // Children are pushed in reverse, so the first child is popped next and the database's
        // order is kept.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

}  // namespace corrdb
