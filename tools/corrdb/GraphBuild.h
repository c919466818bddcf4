// GraphBuild: what corrdb import does to a database, whatever the input's format. It finds or
// creates containers and items by absolute name, and creates relationships unless the
// database already held an identical one before the import began, which is then reused (each
// at most once, so that importing an export into its own database changes nothing, and two
// identical relationships in an input stay two). Refusals throw Failure with the reason
// alone; the caller adds where in the input it stands. Uses the manager it is given for its
// whole life, one thread; nothing but the builder may delete or move containers meanwhile,
// as it keeps the ones it has found.
#ifndef CORRDB_GRAPHBUILD_H
#define CORRDB_GRAPHBUILD_H
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Qmx_CorrImplicitRelationship.h"
#include "Qmx_CorrPropertyValue.h"
#include "Vesk_StringBase.h"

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
    Qmx_CorrContainer* Container(std::string_view path);
    // The child `name` of `parent`, made when missing.
    Qmx_CorrContainer* Child(Qmx_CorrContainer* parent, const std::string& name);
    // The item an absolute name refers to: the item found through the longest existing
    // container prefix, else through shorter ones; when none exists, the item named after the
    // last "/" in the container before it, both made as needed.
    Qmx_CorrItem* Item(std::string_view absoluteName);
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
    // A relationship the database held before the import, and where it stood in its key
    // item's list: of identical ones, the first is reused first.
    struct Reusable {
        Qmx_CorrExplicitRelationship* rel;
        std::size_t position;
    };
    // A container that item names led to lately, with what Item() needs to know of it.
    struct RecentContainer {
        std::string path;                        // absolute, ending in "/"
        Qmx_CorrContainer* container = nullptr;  // null: the entry is empty
        bool made = false;                       // Facts(container).made
        bool pathsAbove = false;                 // PathsAbove(container)
    };
    // Records name a few containers in turn (a relationship's sources in one, its
    // destinations in another), so a handful of entries spare most lookups by path.
    static constexpr std::size_t kRecentContainers = 4;

    // What the builder knows of a container it has met.
    struct ContainerFacts {
        bool made = false;  // by this import, so every item in it is new
        // Whether it holds an item whose name has a "/": only such an item is found through
        // a container above its own. Read from its items when first asked, then kept.
        bool pathsKnown = false;
        bool holdsPaths = false;
    };

    // The container at `path` (absolute, ending in "/") when it exists; makes nothing.
    Qmx_CorrContainer* ExistingContainer(std::string_view path);
    // The same as the first of the recent containers; null when it does not exist.
    const RecentContainer* RecentContainerAt(std::string_view path);
    ContainerFacts& Facts(Qmx_CorrContainer* container);
    bool HoldsPaths(Qmx_CorrContainer* container);
    // Whether a container above `container` holds an item whose name has a "/".
    bool PathsAbove(Qmx_CorrContainer* container);
    // The item of `absoluteName` in `container`, the container its name ends in, else through
    // the containers above that may hold it; null when none has it.
    Qmx_CorrItem* FindItem(Qmx_CorrContainer* container, std::string_view absoluteName);
    // Item() where a container along the name is missing: the whole search, then whatever
    // has to be made.
    Qmx_CorrItem* ItemMakingContainers(std::string_view absoluteName);
    // Made by this import: in a container it made, or remembered.
    bool IsNew(Qmx_CorrItem* item);
    Qmx_CorrExplicitRelationship* FindExplicit(const std::vector<Qmx_CorrItem*>& sources,
                                               const std::vector<Qmx_CorrItem*>& destinations);
    void IndexReusable(Qmx_CorrItem* key, bool bySource);
    Qmx_CorrImplicitRelationship* FindImplicit(const ImplicitParts& parts);

    Qmx_CorrMgr& m_mgr;
    // Every container found or made so far, by its absolute name ending in "/".
    std::unordered_map<std::string, Qmx_CorrContainer*> m_containers;
    std::unordered_map<const Qmx_CorrContainer*, ContainerFacts> m_facts;
    std::array<RecentContainer, kRecentContainers> m_recent;  // the latest first
    // An explicit relationship is found for reuse through its key item: its first source, or
    // without sources its first destination. The first time the import looks for one by an
    // item, the relationships keyed by that item are indexed by a hash of their ends. They
    // all come from before the import: one the import makes with that key is made after
    // this first look. A reused one leaves the index. Items in containers the import made
    // are new and never looked at.
    std::unordered_set<const Qmx_CorrItem*> m_indexedSources;
    std::unordered_set<const Qmx_CorrItem*> m_indexedDestinations;
    std::unordered_multimap<std::size_t, Reusable> m_reusable;
    std::unordered_set<const Qmx_CorrImplicitRelationship*> m_takenImplicit;  // made or reused
    // Items this import made in containers the database held before: no old relationship
    // has one of them at an end.
    std::unordered_set<const Qmx_CorrItem*> m_newItems;
    std::string m_path;             // scratch for container lookups
    Vesk::StringBase<char> m_name;  // scratch for item lookups
};

// An absolute name split into its container names: "/a/b/" and "/a/b" both give {a, b}.
// Throws Failure for a name without a leading "/" or with an empty part.
std::vector<std::string> SplitContainerPath(std::string_view path);

}  // namespace corrdb

#endif
