// Qmx_CorrObjectOwner: the context of one open database, reached by every managed object
// through its shared data. It holds the name repository (owned only when it made it), the two
// shared-data managers (owned), the arena of the handle arrays of items and explicit
// relationships (owned, destroyed after the objects) and the container id counter, and declares
// the operations through which objects create, link and delete one another; the data manager
// (Qmx_CorrDataMgr) is its one implementation, so that the managed objects depend on this
// interface only. No locking.
//
// The operations that reach items or explicit relationships (the Get*Ptr lookups, the
// deletions, CreateManagedItem) load their pools on first use, and the data manager then
// throws InvalidDatabaseFormat or CannotReadDatabase (database name) for a damaged or
// unreadable pool; so does DeleteContainer, which first reads the item data records still in
// the file. The rest throw nothing but std::bad_alloc, and std::invalid_argument where a
// handle is taken of an address inside a pool that starts no slot; DeleteItem and
// DeleteExplicitRelationship throw the int 1 for an object in a pool whose slot holds no
// live object, which only a caller's bug gives.
#ifndef QMX_CORROBJECTOWNER_H
#define QMX_CORROBJECTOWNER_H
#include <boost/shared_ptr.hpp>

#include "QmxCorrExport.h"
#include "Qmx_CorrBlockArena.h"
#include "Qmx_CorrNameHandle.h"

class Qmx_CorrContainer;
class Qmx_CorrDb;
class Qmx_CorrExplicitRelationship;
class Qmx_CorrItem;
class Qmx_CorrItemDataMgr;
class Qmx_CorrItemRelOverflowMgr;
class Qmx_CorrManagedContainer;
class Qmx_CorrManagedExplicitRelationship;
class Qmx_CorrManagedImplicitRelationship;
class Qmx_CorrManagedItem;
class Qmx_CorrManagedItemMgr;
class Qmx_CorrNameRepo_Basic;
class Qmx_CorrNameRepository;
class Qmx_CorrObjectData;
class Qmx_CorrRelDataMgr;
class Qmx_CorrRelItemOverflowMgr;

class QMX_CORR_EXPORT Qmx_CorrObjectOwner {
public:
    // Deletes the item data manager, then the relationship data manager and the repository it
    // made; the handle arena goes last.
    virtual ~Qmx_CorrObjectOwner();

    // Explicit relationship ends of LinkRelationshipItem and UnlinkRelationshipItem.
    enum : unsigned int { kSourceEnd = 0, kDestinationEnd = 1 };

    // Adds the relationship's handle to the item's outgoing (kSourceEnd) or incoming
    // (kDestinationEnd) list, or nothing for another end; then marks the database modified.
    virtual void LinkRelationshipItem(Qmx_CorrExplicitRelationship* rel, Qmx_CorrItem* item,
                                      unsigned end) = 0;
    // The same, removing the handle.
    virtual void UnlinkRelationshipItem(Qmx_CorrExplicitRelationship* rel, Qmx_CorrItem* item,
                                        unsigned end) = 0;
    // Called by a container's Delete once its children and items are gone, before it
    // destroys itself: the parent drops it and its shared data is forgotten.
    virtual void DeleteContainer(Qmx_CorrManagedContainer* container) = 0;
    // Detaches the item from every relationship that still lists it, releases its overflow
    // lists and frees its pool slot.
    virtual void DeleteItem(Qmx_CorrManagedItem* item) = 0;
    // Removes the relationship from its items, releases its overflow lists, frees its slot.
    virtual void DeleteExplicitRelationship(Qmx_CorrManagedExplicitRelationship* rel) = 0;
    // Removes the relationship from its containers and the database, then destroys it.
    virtual void DeleteImplicitRelationship(Qmx_CorrManagedImplicitRelationship* rel) = 0;
    // A new item in a slot of the item pool manager; null when no slot can be had.
    virtual Qmx_CorrManagedItem* CreateManagedItem(Qmx_CorrNameHandle name,
                                                   Qmx_CorrContainer* parent,
                                                   unsigned containerId) = 0;
    // Null here; the data manager gives its item pool manager.
    virtual Qmx_CorrManagedItemMgr* GetManagedItemMgr();
    // The item or relationship has taken a share of a data record, which its destructor must
    // give back even when the database closes (Qmx_ObjectPoolT::MarkForDestruction). Nothing
    // here; the data manager marks the object's pool slot.
    virtual void MarkForDestruction(const Qmx_CorrManagedItem* item);
    virtual void MarkForDestruction(const Qmx_CorrManagedExplicitRelationship* rel);
    // Null here and when the database has no file behind it.
    virtual Qmx_CorrDb* GetDatabase();
    // The object of a handle, its pool loaded first if needed; null for a dangling handle.
    virtual const Qmx_CorrManagedItem* GetItemPtr(unsigned handle) const = 0;
    virtual Qmx_CorrManagedItem* GetItemPtr(unsigned handle) = 0;
    // 0 for an item in no pool in memory; the data manager throws std::invalid_argument for
    // an address inside a pool that starts no slot.
    virtual unsigned GetItemHandle(const Qmx_CorrManagedItem* item) = 0;
    virtual const Qmx_CorrManagedExplicitRelationship* GetExpRelPtr(unsigned handle) const = 0;
    virtual Qmx_CorrManagedExplicitRelationship* GetExpRelPtr(unsigned handle) = 0;
    virtual Qmx_CorrItemRelOverflowMgr* GetItemRelOverflowMgr() = 0;
    virtual Qmx_CorrRelItemOverflowMgr* GetRelItemOverflowMgr() = 0;
    virtual void SetModified() = 0;

    // Whether the repository is the one the owner made for itself (and destroys).
    bool OwnsNameRepo() const { return m_ownRepo != nullptr; }
    Qmx_CorrNameRepository* GetNameRepo() { return m_nameRepo; }
    const Qmx_CorrNameRepository* GetNameRepo() const { return m_nameRepo; }
    Qmx_CorrItemDataMgr* GetItemDataMgr() { return m_itemDataMgr; }
    const Qmx_CorrItemDataMgr* GetItemDataMgr() const { return m_itemDataMgr; }
    Qmx_CorrRelDataMgr* GetRelDataMgr() { return m_relDataMgr; }
    const Qmx_CorrRelDataMgr* GetRelDataMgr() const { return m_relDataMgr; }
    // Where the handle lists of items and explicit relationships keep their arrays.
    Qmx_CorrBlockArena& GetHandleArena() { return m_handleArena; }

    // For a database that is closing, once nothing is left that could watch its items and
    // explicit relationships go (the container tree, with its events, has gone): from here
    // on their handle arrays, and their name records when the repository is the owner's own,
    // are not given back one by one but go whole with their arenas. A host's repository is
    // still given back every name. REQUIRES: the pooled objects are destroyed next, and no
    // object is made or changed any more.
    void StopReuse();

    // The one empty record that this database's containers without properties of their own
    // share, made on first request and held here until ReleaseDefaultContainerData.
    const boost::shared_ptr<Qmx_CorrObjectData>& GetDefaultContainerData();
    void ReleaseDefaultContainerData();

    void SetNextContainerId(unsigned id) { m_nextContainerId = id; }
    // The id for a new container; the counter moves on.
    unsigned GetNextContainerId() { return m_nextContainerId++; }
    // The id the next container will get, the counter unchanged.
    unsigned GetLastContainerId() const { return m_nextContainerId; }

protected:
    // Both use the process-wide default repository when given none (a data manager always
    // passes its own). Then make the item data manager and the relationship data manager.
    Qmx_CorrObjectOwner();
    explicit Qmx_CorrObjectOwner(Qmx_CorrNameRepository* repo);
    // With `privateRepo` set, a null `repo` gives this owner a Qmx_CorrNameRepo_Basic of its
    // own, destroyed after the data managers: databases that share a repository share their
    // string tables, so each database gets its own unless its host passes one.
    Qmx_CorrObjectOwner(Qmx_CorrNameRepository* repo, bool privateRepo);
    // Not copyable: a copy would share the data managers, which each owner deletes, and they
    // point back at the owner that made them.
    Qmx_CorrObjectOwner(const Qmx_CorrObjectOwner&) = delete;
    Qmx_CorrObjectOwner& operator=(const Qmx_CorrObjectOwner&) = delete;

private:
    Qmx_CorrNameRepository* m_nameRepo;  // owned only when it is m_ownRepo
    Qmx_CorrItemDataMgr* m_itemDataMgr;  // owned
    Qmx_CorrRelDataMgr* m_relDataMgr;    // owned
    boost::shared_ptr<Qmx_CorrObjectData> m_defaultContainerData;  // null until requested
    unsigned m_nextContainerId;
    Qmx_CorrNameRepo_Basic* m_ownRepo;  // owned; null unless the owner made its repository
    Qmx_CorrBlockArena m_handleArena;   // destroyed after the pooled objects
};

#endif
