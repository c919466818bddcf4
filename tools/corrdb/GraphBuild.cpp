/*
 * Finds or creates containers, items and explicit and implicit relationships in a database,
 * reusing what it already holds. Item names may themselves contain '/', so an absolute name is
 * resolved in the deepest existing container first and then in ancestors known to hold such names.
 * Per-container facts (made here, holds slash names) and a short most-recently-used list of
 * containers speed this up. Items created in containers the database already had are recorded as
 * new, and each old relationship is handed out at most once.
 */
#include "GraphBuild.h"

#include <algorithm>

#include "Cli.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// True only when the stored ends are the wanted ones in the same order; {a, b} and {b, a} differ.
template <class Items>
bool SameItems(const Items& items, const std::vector<Qmx_CorrItem*>& wanted) {
    if (items.size() != wanted.size()) return false;
    return std::equal(wanted.begin(), wanted.end(), items.begin());
}

// A null stored text counts as empty, so an expression given as "" matches one stored as null.
bool SameText(const char* stored, const std::string& wanted) {
    return stored ? wanted == stored : wanted.empty();
}

void RefuseTwice(const std::vector<Qmx_CorrItem*>& side, const char* what) {
    for (std::size_t i = 0; i < side.size(); ++i)
        if (std::find(side.begin(), side.begin() + i, side[i]) != side.begin() + i)
            throw Failure("item " + side[i]->GetAbsoluteName() + " is twice among the " + what);
}

// The same for the same items in the same order on each side; the count of sources keeps
// ({a, b}, {c}) apart from ({a}, {b, c}).
template <class Sources, class Destinations>
std::size_t EndsHash(const Sources& sources, const Destinations& destinations) {
    std::size_t hash = sources.size();
    const auto mix = [&hash](const Qmx_CorrItem* item) {
        hash ^= std::hash<const void*>()(item) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    for (const Qmx_CorrItem* item : sources) mix(item);
    for (const Qmx_CorrItem* item : destinations) mix(item);
    return hash;
}

}  // namespace

// Splits an absolute container path into names: for "/a/b/", start 1 finds slash 2 giving "a",
// start 3 finds slash 4 giving "b", and start 5 ends the loop; "/" gives no names and "//" inside
// is refused.
std::vector<std::string> SplitContainerPath(std::string_view path) {
    if (path.empty() || path[0] != '/') throw Failure("not an absolute name: " + std::string(path));
    std::vector<std::string> names;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash == start) throw Failure("empty name in " + std::string(path));
        names.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

// Cache keys always end in '/', so "/a/b" and "/a/b/" share one entry; any missing containers
// along the path are created by Child.
Qmx_CorrContainer* GraphBuilder::Container(std::string_view path) {
    if (path.empty() || path[0] != '/') throw Failure("not an absolute name: " + std::string(path));
    m_path.assign(path.data(), path.size());
    if (m_path.back() != '/') m_path += '/';
    const auto known = m_containers.find(m_path);
    if (known != m_containers.end()) return known->second;
    std::string canonical = m_path;
    Qmx_CorrContainer* container = m_mgr.GetTopContainer();
    for (const std::string& name : SplitContainerPath(path)) container = Child(container, name);
    m_containers.emplace(std::move(canonical), container);
    return container;
}

// A container created here is marked made and, having no items yet, is known to hold no slash
// names.
Qmx_CorrContainer* GraphBuilder::Child(Qmx_CorrContainer* parent, const std::string& name) {
    Qmx_CorrContainer* child = parent->GetContainer(name);
    if (child) return child;
    child = parent->CreateContainer(name);
    ContainerFacts& facts = Facts(child);
    facts.made = true;
    facts.pathsKnown = true;
    return child;
}

// Resolves an absolute item name, creating the item and, if needed, its containers when nothing
// matches; the name must start with '/' and must not end with it.
Qmx_CorrItem* GraphBuilder::Item(std::string_view absoluteName) {
    if (absoluteName.empty() || absoluteName[0] != '/')
        throw Failure("not an absolute name: " + std::string(absoluteName));
    const std::size_t last = absoluteName.rfind('/');
    if (last + 1 == absoluteName.size())
        throw Failure("an item name must not end in \"/\": " + std::string(absoluteName));
    // When the container the name ends in exists, it is the longest prefix.
    const RecentContainer* recent = RecentContainerAt(absoluteName.substr(0, last + 1));
    // No container exists at the whole prefix, so containers may be missing or the name may be a
    // slash name of an item higher up.
    if (!recent) return ItemMakingContainers(absoluteName);
    // In a container the import made, one search usually finds or makes the item; in one the
    // database held, the search tells whether the item made is new.
    if (recent->pathsAbove || !recent->made) {
        // FindItem also tries ancestors that hold slash names, so /a/b/c may resolve to the item
        // "b/c" of /a.
        if (Qmx_CorrItem* item = FindItem(recent->container, absoluteName)) return item;
    }
    m_name.assign(absoluteName.data() + last + 1, absoluteName.size() - last - 1);
    Qmx_CorrItem* item = recent->container->FindOrCreateItem(m_name);
    // In a container the database held, an item reaching this point was just created, since the
    // search above found nothing by its last name.
    if (!recent->made) m_newItems.insert(item);
    return item;
}

Qmx_CorrItem* GraphBuilder::Item(Qmx_CorrContainer* container, const std::string& name) {
    if (name.find('/') != std::string::npos) {
        // A slash name changes what PathsAbove answers for containers below this one, so every
        // recent entry is cleared rather than worked out again.
        ContainerFacts& facts = Facts(container);
        facts.pathsKnown = true;
        facts.holdsPaths = true;
        for (RecentContainer& recent : m_recent) recent.container = nullptr;
    }
    // In a container made here every item is new, so no lookup is needed first and nothing is
    // added to m_newItems.
    if (Facts(container).made) return container->FindOrCreateItem(name);
    if (Qmx_CorrItem* item = container->GetItem(name)) return item;
    Qmx_CorrItem* item = container->FindOrCreateItem(name);
    m_newItems.insert(item);
    return item;
}

// A container met for the first time and not made here is one the database held before.
GraphBuilder::ContainerFacts& GraphBuilder::Facts(Qmx_CorrContainer* container) {
    return m_facts[container];
}

// Scans the container's items at most once; the answer is kept in its facts, and Item sets it when
// it adds a slash name.
bool GraphBuilder::HoldsPaths(Qmx_CorrContainer* container) {
    ContainerFacts& facts = Facts(container);
    if (facts.pathsKnown) return facts.holdsPaths;
    for (const Qmx_CorrManagedItem* item : container->GetItems()) {
        if (item->GetName().find('/') != std::string::npos) {
            facts.holdsPaths = true;
            break;
        }
    }
    facts.pathsKnown = true;
    return facts.holdsPaths;
}

bool GraphBuilder::PathsAbove(Qmx_CorrContainer* container) {
    for (Qmx_CorrContainer* above = container->GetParent(); above; above = above->GetParent())
        if (HoldsPaths(above)) return true;
    return false;
}

// Looks up and never creates, returning null when a name on the path is missing or empty; it
// expects a path ending in '/' and caches only containers it finds.
Qmx_CorrContainer* GraphBuilder::ExistingContainer(std::string_view path) {
    m_path.assign(path.data(), path.size());
    const auto known = m_containers.find(m_path);
    if (known != m_containers.end()) return known->second;
    Qmx_CorrContainer* container = m_mgr.GetTopContainer();
    for (std::size_t start = 1; start < path.size();) {
        const std::size_t slash = path.find('/', start);
        if (slash == start) return nullptr;
        m_name.assign(path.data() + start, slash - start);
        container = container->GetContainer(m_name);
        if (!container) return nullptr;
        start = slash + 1;
    }
    m_containers.emplace(path, container);
    return container;
}

// A hit is rotated to the front and a miss that exists replaces the last entry, so the returned
// pointer is to slot 0 and holds only until the next call; cleared entries never match.
const GraphBuilder::RecentContainer* GraphBuilder::RecentContainerAt(std::string_view path) {
    for (std::size_t i = 0; i < m_recent.size(); ++i) {
        if (m_recent[i].container && m_recent[i].path == path) {
            std::rotate(m_recent.begin(), m_recent.begin() + i, m_recent.begin() + i + 1);
            return &m_recent[0];
        }
    }
    Qmx_CorrContainer* container = ExistingContainer(path);
    if (!container) return nullptr;
    std::rotate(m_recent.begin(), m_recent.end() - 1, m_recent.end());
    m_recent[0].path.assign(path.data(), path.size());
    m_recent[0].container = container;
    m_recent[0].made = Facts(container).made;
    m_recent[0].pathsAbove = PathsAbove(container);
    return &m_recent[0];
}

Qmx_CorrItem* GraphBuilder::FindItem(Qmx_CorrContainer* container, std::string_view absoluteName) {
    // Each step up moves the split one '/' left: for /a/b/c from /a/b the names tried are "c" in
    // /a/b, "b/c" in /a and "a/b/c" at the top; skipped ancestors still move it.
    std::size_t slash = absoluteName.rfind('/');
    for (bool own = true; container; container = container->GetParent(), own = false) {
        if (own || HoldsPaths(container)) {
            m_name.assign(absoluteName.data() + slash + 1, absoluteName.size() - slash - 1);
            if (Qmx_CorrItem* item = container->GetItem(m_name)) return item;
        }
        // The guard keeps slash - 1 from wrapping below zero once the first '/' is reached.
        if (slash > 0) slash = absoluteName.rfind('/', slash - 1);
    }
    return nullptr;
}

Qmx_CorrItem* GraphBuilder::ItemMakingContainers(std::string_view absoluteName) {
    // The containers along the name as far as they exist, each with where its rest starts.
    std::vector<std::pair<Qmx_CorrContainer*, std::size_t>> chain{{m_mgr.GetTopContainer(), 1}};
    for (std::size_t slash = absoluteName.find('/', 1); slash != std::string::npos;
         slash = absoluteName.find('/', slash + 1)) {
        const std::size_t start = chain.back().second;
        if (slash == start) break;
        m_name.assign(absoluteName.data() + start, slash - start);
        Qmx_CorrContainer* next = chain.back().first->GetContainer(m_name);
        if (!next) break;
        chain.emplace_back(next, slash + 1);
    }
    // The deepest container is tried first with the rest of the name, then shallower ones with
    // longer rests: with only /a existing, /a/b/c tries "b/c" in /a, then "a/b/c" at the top.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        m_name.assign(absoluteName.data() + it->second, absoluteName.size() - it->second);
        if (Qmx_CorrItem* item = it->first->GetItem(m_name)) return item;
    }
    const std::size_t last = absoluteName.rfind('/');
    Qmx_CorrContainer* container = Container(absoluteName.substr(0, last + 1));
    return Item(container, std::string(absoluteName.substr(last + 1)));
}

// At least one end is needed, and no item may appear twice on a side or on both sides.
Qmx_CorrExplicitRelationship* GraphBuilder::Explicit(
    const std::vector<Qmx_CorrItem*>& sources, const std::vector<Qmx_CorrItem*>& destinations) {
    if (sources.empty() && destinations.empty())
        throw Failure("a relationship needs a source or a destination");
    RefuseTwice(sources, "sources");
    RefuseTwice(destinations, "destinations");
    for (Qmx_CorrItem* source : sources)
        if (std::find(destinations.begin(), destinations.end(), source) != destinations.end())
            throw Failure("item " + source->GetAbsoluteName() +
                          " is both a source and a destination");
    Qmx_CorrExplicitRelationship* rel = FindExplicit(sources, destinations);
    if (rel) return rel;
    // Creation takes the first end of each side, or null for an empty side; the rest are added in
    // the given order, the order SameItems and EndsHash depend on.
    rel = m_mgr.CreateExplicitRelationship(sources.empty() ? nullptr : sources[0],
                                           destinations.empty() ? nullptr : destinations[0]);
    for (std::size_t i = 1; i < sources.size(); ++i) rel->AddSrcItem(sources[i]);
    for (std::size_t i = 1; i < destinations.size(); ++i) rel->AddDstItem(destinations[i]);
    return rel;
}

// Returns an existing implicit relationship with the same ends, direction, creation flag and
// transform, or creates one; either way it is marked taken, so a repeated request makes a second
// relationship.
Qmx_CorrImplicitRelationship* GraphBuilder::Implicit(const ImplicitParts& parts) {
    Qmx_CorrImplicitRelationship* rel = FindImplicit(parts);
    if (!rel) {
        const bool transform = !parts.expression.empty();
        if (!transform && !parts.format.empty())
            throw Failure("a name transform needs an expression");
        rel =
            m_mgr.CreateImplicitRelationship(parts.src, parts.dst, parts.canCreate, parts.direction,
                                             transform ? parts.expression.c_str() : nullptr,
                                             transform ? parts.format.c_str() : nullptr);
    }
    m_takenImplicit.insert(rel);
    return rel;
}

void GraphBuilder::SetProperty(Qmx_CorrObject& object, const std::string& name,
                               const Qmx_CorrPropertyValue& value) {
    if (value.GetType() == Qmx_CorrPropertyValue::kString)
        object.SetProperty_String(name, value.GetString(), nullptr);
    else
        object.SetProperty_INT32(name, value.GetINT32(), nullptr);
}

Qmx_CorrExplicitRelationship* GraphBuilder::FindExplicit(
    const std::vector<Qmx_CorrItem*>& sources, const std::vector<Qmx_CorrItem*>& destinations) {
    // An old relationship has old items at all its ends; the key item comes first.
    for (const auto* side : {&sources, &destinations})
        for (Qmx_CorrItem* item : *side)
            if (IsNew(item)) return nullptr;
    const bool bySource = !sources.empty();
    // The key is the first source, or the first destination when there are no sources;
    // IndexReusable indexes by the same rule.
    Qmx_CorrItem* key = bySource ? sources[0] : destinations[0];
    // A key's relationships are indexed the first time it is met as a key, so its list on that
    // side is read at most once.
    if ((bySource ? m_indexedSources : m_indexedDestinations).insert(key).second)
        IndexReusable(key, bySource);
    const auto candidates = m_reusable.equal_range(EndsHash(sources, destinations));
    auto first = candidates.second;
    // Equal hashes may still differ in ends, so each candidate is checked; among those that match,
    // the one earliest in the key's list wins and is erased so it is reused once.
    for (auto it = candidates.first; it != candidates.second; ++it) {
        Qmx_CorrExplicitRelationship* rel = it->second.rel;
        if ((first == candidates.second || it->second.position < first->second.position) &&
            SameItems(rel->GetSrcItems(), sources) && SameItems(rel->GetDstItems(), destinations))
            first = it;
    }
    if (first == candidates.second) return nullptr;
    Qmx_CorrExplicitRelationship* rel = first->second.rel;
    m_reusable.erase(first);
    return rel;
}

// True for items in containers made here and for items created in old containers, which old
// relationships cannot have as ends.
bool GraphBuilder::IsNew(Qmx_CorrItem* item) {
    return Facts(item->GetParent()).made || m_newItems.count(item) > 0;
}

void GraphBuilder::IndexReusable(Qmx_CorrItem* key, bool bySource) {
    const auto rels = bySource ? key->GetOutgoingRelationships() : key->GetIncomingRelationships();
    for (std::size_t position = 0; position < rels.size(); ++position) {
        Qmx_CorrExplicitRelationship* rel = rels[position];
        const auto sources = rel->GetSrcItems();
        const auto destinations = rel->GetDstItems();
        // Mirrors FindExplicit's key: by source, relationships whose first source is key; by
        // destination, only those with no sources whose first destination is key.
        if (bySource ? sources[0] == key : sources.empty() && destinations[0] == key)
            m_reusable.emplace(EndsHash(sources, destinations), Reusable{rel, position});
    }
}

Qmx_CorrImplicitRelationship* GraphBuilder::FindImplicit(const ImplicitParts& parts) {
    for (Qmx_CorrImplicitRelationship* rel : parts.src->GetOutgoingRelationships()) {
        if (m_takenImplicit.count(rel) || rel->GetDstContainer() != parts.dst) continue;
        if (rel->GetDirection() != parts.direction || rel->CanCreateItems() != parts.canCreate)
            continue;
        if (SameText(rel->GetSrcExpression(), parts.expression) &&
            SameText(rel->GetDstFormat(), parts.format))
            return rel;
    }
    return nullptr;
}

}  // namespace corrdb
