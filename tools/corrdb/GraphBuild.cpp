#include "GraphBuild.h"

#include <algorithm>

#include "Cli.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

template <class Items>
bool SameItems(const Items& items, const std::vector<Qmx_CorrItem*>& wanted) {
    if (items.size() != wanted.size()) return false;
    return std::equal(wanted.begin(), wanted.end(), items.begin());
}

bool SameText(const char* stored, const std::string& wanted) {
    return stored ? wanted == stored : wanted.empty();
}

void RefuseTwice(const std::vector<Qmx_CorrItem*>& side, const char* what) {
    for (std::size_t i = 0; i < side.size(); ++i)
        if (std::find(side.begin(), side.begin() + i, side[i]) != side.begin() + i)
            throw Failure("item " + side[i]->GetAbsoluteName() + " is twice among the " + what);
}

}  // namespace

std::vector<std::string> SplitContainerPath(const std::string& path) {
    if (path.empty() || path[0] != '/') throw Failure("not an absolute name: " + path);
    std::vector<std::string> names;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash == start) throw Failure("empty name in " + path);
        names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

Qmx_CorrContainer* GraphBuilder::Container(const std::string& path) {
    Qmx_CorrContainer* container = m_mgr.GetTopContainer();
    for (const std::string& name : SplitContainerPath(path)) container = Child(container, name);
    return container;
}

Qmx_CorrContainer* GraphBuilder::Child(Qmx_CorrContainer* parent, const std::string& name) {
    Qmx_CorrContainer* child = parent->GetContainer(name);
    return child ? child : parent->CreateContainer(name);
}

Qmx_CorrItem* GraphBuilder::Item(const std::string& absoluteName) {
    if (absoluteName.empty() || absoluteName[0] != '/')
        throw Failure("not an absolute name: " + absoluteName);
    const std::size_t last = absoluteName.rfind('/');
    if (last + 1 == absoluteName.size())
        throw Failure("an item name must not end in \"/\": " + absoluteName);
    // The containers along the name as far as they exist, each with where its rest starts.
    std::vector<std::pair<Qmx_CorrContainer*, std::size_t>> chain{{m_mgr.GetTopContainer(), 1}};
    for (std::size_t slash = absoluteName.find('/', 1); slash != std::string::npos;
         slash = absoluteName.find('/', slash + 1)) {
        const std::size_t start = chain.back().second;
        if (slash == start) break;
        Qmx_CorrContainer* next =
            chain.back().first->GetContainer(absoluteName.substr(start, slash - start));
        if (!next) break;
        chain.emplace_back(next, slash + 1);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Qmx_CorrItem* item = it->first->GetItem(absoluteName.substr(it->second));
        if (item) return item;
    }
    return Item(Container(absoluteName.substr(0, last + 1)), absoluteName.substr(last + 1));
}

Qmx_CorrItem* GraphBuilder::Item(Qmx_CorrContainer* container, const std::string& name) {
    return container->FindOrCreateItem(name);
}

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
    if (!rel) {
        rel = m_mgr.CreateExplicitRelationship(sources.empty() ? nullptr : sources[0],
                                               destinations.empty() ? nullptr : destinations[0]);
        for (std::size_t i = 1; i < sources.size(); ++i) rel->AddSrcItem(sources[i]);
        for (std::size_t i = 1; i < destinations.size(); ++i) rel->AddDstItem(destinations[i]);
    }
    m_taken.insert(rel);
    return rel;
}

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
    m_taken.insert(rel);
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
    const auto candidates = sources.empty() ? destinations[0]->GetIncomingRelationships()
                                            : sources[0]->GetOutgoingRelationships();
    for (Qmx_CorrExplicitRelationship* rel : candidates) {
        if (m_taken.count(rel)) continue;
        if (SameItems(rel->GetSrcItems(), sources) && SameItems(rel->GetDstItems(), destinations))
            return rel;
    }
    return nullptr;
}

Qmx_CorrImplicitRelationship* GraphBuilder::FindImplicit(const ImplicitParts& parts) {
    for (Qmx_CorrImplicitRelationship* rel : parts.src->GetOutgoingRelationships()) {
        if (m_taken.count(rel) || rel->GetDstContainer() != parts.dst) continue;
        if (rel->GetDirection() != parts.direction || rel->CanCreateItems() != parts.canCreate)
            continue;
        if (SameText(rel->GetSrcExpression(), parts.expression) &&
            SameText(rel->GetDstFormat(), parts.format))
            return rel;
    }
    return nullptr;
}

}  // namespace corrdb
