// Qmx_CorrContainerTable: the stored containers of an opened database, each built from its
// record when it is first reached, so that opening costs the same for ten containers or a
// hundred thousand. Used when the records' offsets describe the "containers" stream.
//
// A container is reached by its ordinal (from an item's data or an implicit relationship), by
// name as a child of a built one, or with all its siblings when its parent's list is wanted.
// It joins the tree only through its parent's list: asked for by ordinal, it is built with
// the containers above it up to one already in the tree, each taken in by its parent alone.
// A lookup by name reads the names of the parent's children from their records and builds
// only the one it finds. What the restore of a whole table checks once is checked here per
// container, when it is built: its record fills its place, names a parent that lists it
// exactly once, an id below the next id and used by no other built container, and an items
// stream that exists; its implicit relationships name it. A failed build throws
// CannotReadDatabase (database name) and leaves every container that was in the tree as it
// was. One thread at a time, as the manager that owns it.
#ifndef QMX_CORRCONTAINERTABLE_H
#define QMX_CORRCONTAINERTABLE_H
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

class Qmx_CorrDb;
class Qmx_CorrManagedContainer;
class Qmx_CorrManagedImplicitRelationship;
class Qmx_CorrNameRepo_Basic;
class Qmx_CorrObjectOwner;
class Qmx_CorrRecordOffsets;
struct Qmx_CorrStorageData;

class QMX_CORR_EXPORT Qmx_CorrContainerTable {
public:
    // A table over the `data.containers.size() - 1` records of `stream`, or null when no
    // offsets describe them (the caller then restores the table whole). Builds nothing.
    static std::unique_ptr<Qmx_CorrContainerTable> Open(const Qmx_CorrDb& db, const char* stream,
                                                        Qmx_CorrStorageData& data,
                                                        Qmx_CorrObjectOwner* owner);
    // Destroys the containers built but never taken into the tree (after a failed build);
    // those in the tree belong to it.
    ~Qmx_CorrContainerTable();
    Qmx_CorrContainerTable(const Qmx_CorrContainerTable&) = delete;
    Qmx_CorrContainerTable& operator=(const Qmx_CorrContainerTable&) = delete;

    // Builds the top container, whose record names no parent.
    Qmx_CorrManagedContainer* BuildTop(unsigned int ordinal);
    // The container of `ordinal` (not 0), built when needed as described above.
    Qmx_CorrManagedContainer* Get(unsigned int ordinal);
    // The children of `parent` that its record lists, in list order: those it took in
    // already, and the others built. On a failure those built stay in the tree.
    std::vector<Qmx_CorrManagedContainer*> BuildChildren(Qmx_CorrManagedContainer& parent,
                                                         const std::vector<unsigned int>& children);
    // The first child of `parent` (not all built yet) named `name`, or null; only that one is
    // built. A record whose name cannot be read where it lies is built to be compared.
    Qmx_CorrManagedContainer* FindChild(Qmx_CorrManagedContainer& parent,
                                        const Qmx_CorrNameRepo_Basic& repo, std::string_view name);
    // The container of `ordinal` when it is built and in the tree, else null.
    Qmx_CorrManagedContainer* Built(unsigned int ordinal) const;
    // A container is being deleted: nothing may reach it by its ordinal any more.
    void Forget(const Qmx_CorrManagedContainer& container);
    // Called once every implicit relationship is restored: checks them against the lists of
    // the containers built so far, and from now on each container as it is built.
    void CheckRelationships(const std::vector<Qmx_CorrManagedImplicitRelationship*>& rels);
    // Throws CannotReadDatabase unless every record has been built: after a walk of the whole
    // tree, a record left over belongs to no tree.
    void CheckAllBuilt() const;

private:
    Qmx_CorrContainerTable(std::unique_ptr<Qmx_CorrRecordOffsets> offsets, const Qmx_CorrDb& db,
                           Qmx_CorrStorageData& data, Qmx_CorrObjectOwner* owner);

    // The names of a parent's children and their places in its list.
    using ChildNames = std::vector<std::pair<std::string, std::size_t>>;

    Qmx_CorrManagedContainer* Build(unsigned int ordinal);
    Qmx_CorrManagedContainer* LooseOrBuilt(unsigned int ordinal);
    Qmx_CorrManagedContainer* Adopt(Qmx_CorrManagedContainer& parent, unsigned int ordinal);
    Qmx_CorrManagedContainer* TakeIn(Qmx_CorrManagedContainer& parent, unsigned int ordinal);
    bool PeekName(unsigned int ordinal, const Qmx_CorrNameRepo_Basic& repo,
                  std::string_view& name) const;
    ChildNames IndexChildNames(const Qmx_CorrManagedContainer& parent,
                               const Qmx_CorrNameRepo_Basic& repo) const;
    Qmx_CorrManagedContainer* SearchChildren(Qmx_CorrManagedContainer& parent,
                                             const Qmx_CorrNameRepo_Basic& repo,
                                             std::string_view name);
    void Take(Qmx_CorrManagedContainer& container);
    void CheckListedRelationships(const Qmx_CorrManagedContainer& container) const;
    void DiscardLoose();
    // CannotReadDatabase with the database name and `reason`.
    [[noreturn]] void Refuse(const std::string& reason) const;
    [[noreturn]] void RefuseForeignChild(const Qmx_CorrManagedContainer& parent,
                                         unsigned int ordinal) const;

    std::unique_ptr<Qmx_CorrRecordOffsets> m_offsets;
    const Qmx_CorrDb& m_db;
    Vesk::StringBase<char> m_dbName;
    Qmx_CorrStorageData& m_data;  // its containers: those in the tree, null for the others
    Qmx_CorrObjectOwner* m_owner;
    // Built from their records, not yet in the tree: the chain above a container asked for.
    std::unordered_map<unsigned int, Qmx_CorrManagedContainer*> m_loose;
    std::unordered_set<unsigned int> m_ids;  // of every container taken into the tree
    std::vector<bool> m_gone;                // by ordinal: taken into the tree and deleted
    // Of the parents looked in whose children are not all built, by the parent's ordinal.
    std::unordered_map<unsigned int, ChildNames> m_childNames;
    bool m_relationshipsRestored = false;
};

#endif
