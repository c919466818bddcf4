// GraphBuild: what corrdb import does to a database, whatever the input's format. It finds or
// creates containers and items by absolute name, and creates relationships unless the
// database already held an identical one before the import began, which is then reused (each
// at most once, so that importing an export into its own database changes nothing, and two
// identical relationships in an input stay two). Refusals throw Failure with the reason
// alone; the caller adds where in the input it stands. Uses the manager it is given for its
// whole life, one thread.
#ifndef CORRDB_GRAPHBUILD_H
#define CORRDB_GRAPHBUILD_H
#include <set>
#include <string>
#include <vector>

#include "Qmx_CorrImplicitRelationship.h"
#include "Qmx_CorrPropertyValue.h"

class Qmx_CorrContainer;
class Qmx_CorrExplicitRelationship;
class Qmx_CorrItem;
class Qmx_CorrMgr;
class Qmx_CorrObject;

namespace corrdb {

// What an implicit relationship is made of; `expression` empty means no name transform.
struct ImplicitParts {
    Qmx_CorrContainer* src = nullptr;
    Qmx_CorrContainer* dst = nullptr;
    Qmx_CorrImplicitRelationship::DIRECTION direction = Qmx_CorrImplicitRelationship::DIR_BOTH;
    bool canCreate = false;
    std::string expression;
    std::string format;
};

class GraphBuilder {
public:
    explicit GraphBuilder(Qmx_CorrMgr& mgr) : m_mgr(mgr) {}

    // The container at an absolute path ("/rtl/u_core/", the last "/" optional), made with its
    // missing parents. Throws Failure for a relative path or an empty name ("//").
    Qmx_CorrContainer* Container(const std::string& path);
    // The child `name` of `parent`, made when missing.
    Qmx_CorrContainer* Child(Qmx_CorrContainer* parent, const std::string& name);
    // The item an absolute name refers to: the item found through the longest existing
    // container prefix, else through shorter ones; when none exists, the item named after the
    // last "/" in the container before it, both made as needed.
    Qmx_CorrItem* Item(const std::string& absoluteName);
    // The item `name` in `container`, made when missing.
    Qmx_CorrItem* Item(Qmx_CorrContainer* container, const std::string& name);
    // Sources and destinations in order; one side may be empty. Throws Failure for two empty
    // sides or an item twice on one side; an item on both sides is the library's refusal.
    Qmx_CorrExplicitRelationship* Explicit(const std::vector<Qmx_CorrItem*>& sources,
                                           const std::vector<Qmx_CorrItem*>& destinations);
    Qmx_CorrImplicitRelationship* Implicit(const ImplicitParts& parts);
    // Creates or overwrites the property.
    static void SetProperty(Qmx_CorrObject& object, const std::string& name,
                            const Qmx_CorrPropertyValue& value);

private:
    Qmx_CorrExplicitRelationship* FindExplicit(const std::vector<Qmx_CorrItem*>& sources,
                                               const std::vector<Qmx_CorrItem*>& destinations);
    Qmx_CorrImplicitRelationship* FindImplicit(const ImplicitParts& parts);

    Qmx_CorrMgr& m_mgr;
    std::set<const void*> m_taken;  // relationships made or reused by this import
};

// An absolute name split into its container names: "/a/b/" and "/a/b" both give {a, b}.
// Throws Failure for a name without a leading "/" or with an empty part.
std::vector<std::string> SplitContainerPath(const std::string& path);

}  // namespace corrdb

#endif
