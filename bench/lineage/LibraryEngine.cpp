// LibraryEngine: the graph built through the library's object model, the queries answered by
// its search algorithms.
#include "LibraryEngine.h"

#include <utility>

#include "LineageGraph.h"
#include "Qmx_CorrAlgo.h"
#include "Vesk_File.h"

namespace lineage {

namespace {

using bench::FlowGraph;

// The containers, parents first, then the items.
std::vector<Qmx_CorrItem*> CreateItems(Qmx_CorrMgr& mgr, const FlowGraph& graph) {
    // Index 0 of graph.containers stands for the manager's own top container, so creation starts
    // at 1; containers[container.parent] is read from this vector while it is being filled, so
    // each container's parent index must be smaller than its own.
    std::vector<Qmx_CorrContainer*> containers{mgr.GetTopContainer()};
    for (std::size_t c = 1; c < graph.containers.size(); ++c) {
        const bench::Container& container = graph.containers[c];
        containers.push_back(containers[container.parent]->CreateContainer(container.name));
    }
    // Items are created in graph index order, so items[i] is the library item of graph item i;
    // Relate and SetProperties look items up by that index.
    std::vector<Qmx_CorrItem*> items;
    items.reserve(graph.ItemCount());
    for (std::uint32_t i = 0; i < graph.ItemCount(); ++i)
        items.push_back(containers[graph.itemContainer[i]]->CreateItem(graph.itemNames.Get(i)));
    return items;
}

// Each destination with sources gets one explicit relationship, made with its first source, and
// every further source is added to it. For example, sources {2, 5, 9} of item 7 give one
// relationship from 2 to 7, then AddSrcItem for 5 and 9.
void Relate(Qmx_CorrMgr& mgr, const FlowGraph& graph, const std::vector<Qmx_CorrItem*>& items) {
    for (std::uint32_t dst = 0; dst < graph.sources.Size(); ++dst) {
        const std::uint32_t* source = graph.sources.Begin(dst);
        // A destination with an empty source range gets no relationship at all.
        if (source == graph.sources.End(dst)) continue;
        Qmx_CorrExplicitRelationship* rel =
            mgr.CreateExplicitRelationship(items[*source], items[dst]);
        for (++source; source != graph.sources.End(dst); ++source) rel->AddSrcItem(items[*source]);
    }
}

// propertyItems, lineValues and originValues are parallel: entry p of each belongs to the same
// item, which gets both an INT32 and a string property.
void SetProperties(const FlowGraph& graph, const std::vector<Qmx_CorrItem*>& items) {
    for (std::size_t p = 0; p < graph.propertyItems.size(); ++p) {
        Qmx_CorrItem* item = items[graph.propertyItems[p]];
        item->SetProperty_INT32(kLineProperty, graph.lineValues[p], nullptr);
        item->SetProperty_String(kOriginProperty,
                                 graph.originValues.Get(static_cast<std::uint32_t>(p)), nullptr);
    }
}

}  // namespace

void LibraryEngine::Create(const std::string& path) {
    // Any file left at `path` is removed first, so the build does not open an earlier round's
    // database.
    Vesk::File::remove_f(path);
    m_mgr = std::make_unique<Qmx_CorrMgr>(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
}

void LibraryEngine::Build(const FlowGraph& graph) {
    // Items must exist before Relate and SetProperties, which take them by graph index; the
    // pointer vector lives only for this call.
    const std::vector<Qmx_CorrItem*> items = CreateItems(*m_mgr, graph);
    Relate(*m_mgr, graph, items);
    SetProperties(graph, items);
}

void LibraryEngine::Reopen(const std::string& path) {
    // Assigning to m_mgr destroys any manager still held before the read-only one takes its place.
    m_mgr = std::make_unique<Qmx_CorrMgr>(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
}

// `within` is resolved from all of its segments, the start item's container from all but the last,
// and the item from the last. If any is missing the answer stays empty. For example,
// /pnr/u_core_3/alu_1/add_2_reg_12__dff gives the container from {pnr, u_core_3, alu_1}, then the
// item add_2_reg_12__dff in it.
void LibraryEngine::Answer(const Query& query, std::vector<std::uint64_t>& handles) {
    handles.clear();
    const Qmx_CorrContainer* within = FindContainer(query.within, query.within.size());
    const Qmx_CorrContainer* holder = FindContainer(query.start, query.start.size() - 1);
    const Qmx_CorrItem* start = holder ? holder->GetItem(query.start.back()) : nullptr;
    if (!within || !start) return;
    const std::vector<const Qmx_CorrItem*> found =
        query.direction == Direction::kSources
            ? Qmx_CorrAlgo::FindSourcesBeneathContainer(start, within)
            : Qmx_CorrAlgo::FindDerivedBeneathContainer(start, within);
    // Handles are the item addresses as integers, so they are only meaningful while this manager
    // is open.
    for (const Qmx_CorrItem* item : found)
        handles.push_back(reinterpret_cast<std::uintptr_t>(item));
}

std::string LibraryEngine::AbsoluteName(std::uint64_t handle) {
    // Reverses the cast in Answer; the handle must come from Answer on the manager that is still
    // open.
    return reinterpret_cast<const Qmx_CorrItem*>(static_cast<std::uintptr_t>(handle))
        ->GetAbsoluteName();
}

const Qmx_CorrContainer* LibraryEngine::FindContainer(const std::vector<Name>& segments,
                                                      std::size_t count) const {
    // std::as_const makes the manager const, so the const overload of GetTopContainer is the one
    // called, matching the const return type.
    const Qmx_CorrContainer* container = std::as_const(*m_mgr).GetTopContainer();
    // The walk stops at the first missing segment and returns null; a count of 0 returns the top
    // container.
    for (std::size_t k = 0; container && k < count; ++k)
        container = container->GetContainer(segments[k]);
    return container;
}

}  // namespace lineage
