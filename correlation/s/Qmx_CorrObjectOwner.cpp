/*
 * Holds what correlation objects of one owner share: a name repository, item and relationship data
 * managers, a handle arena and a default object data record made on demand. The repository is the
 * one passed in, else a private one when asked for, else the process-wide default; only the
 * private one is deleted with the owner. The hooks for managed items and for the database return
 * null or do nothing here.
 */
#include "Qmx_CorrObjectOwner.h"

#include <memory>

#include "Qmx_CorrHandleList.h"
#include "Qmx_CorrItemDataMgr.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrObjectData.h"
#include "Qmx_CorrRelDataMgr.h"

Qmx_CorrObjectOwner::Qmx_CorrObjectOwner() : Qmx_CorrObjectOwner(nullptr) {}

Qmx_CorrObjectOwner::Qmx_CorrObjectOwner(Qmx_CorrNameRepository* repo)
    : Qmx_CorrObjectOwner(repo, false) {}

Qmx_CorrObjectOwner::Qmx_CorrObjectOwner(Qmx_CorrNameRepository* repo, bool privateRepo)
    : m_nameRepo(repo),
      m_itemDataMgr(nullptr),
      m_relDataMgr(nullptr),
      m_nextContainerId(0),
      m_ownRepo(nullptr),
      m_handleArena(Qmx_CorrHandleList::ArenaBlockSizes()) {
    // The new repository and item manager stay in unique_ptrs until every allocation has
    // succeeded, so a throwing new does not leak the ones already made.
    std::unique_ptr<Qmx_CorrNameRepo_Basic> ownRepo;
    if (!m_nameRepo && privateRepo) {
        ownRepo.reset(new Qmx_CorrNameRepo_Basic());
        m_nameRepo = ownRepo.get();
    }
    // A passed-in repository takes precedence, so privateRepo matters only when repo is null.
    if (!m_nameRepo) m_nameRepo = Qmx_CorrNameRepo_Basic::GetDefault();
    std::unique_ptr<Qmx_CorrItemDataMgr> itemDataMgr(new Qmx_CorrItemDataMgr(this));
    m_relDataMgr = new Qmx_CorrRelDataMgr(this);
    m_itemDataMgr = itemDataMgr.release();
    m_ownRepo = ownRepo.release();
}

Qmx_CorrObjectOwner::~Qmx_CorrObjectOwner() {
    delete m_itemDataMgr;
    delete m_relDataMgr;
    delete m_ownRepo;
}

void Qmx_CorrObjectOwner::StopReuse() {
    m_handleArena.StopReuse();
    // Only a private repository is told to stop reuse; a passed-in or default one is left as it
    // is.
    if (m_ownRepo) m_ownRepo->StopReuse();
}

const boost::shared_ptr<Qmx_CorrObjectData>& Qmx_CorrObjectOwner::GetDefaultContainerData() {
    // Made on first request and kept until ReleaseDefaultContainerData, so every caller in between
    // gets the same record.
    if (!m_defaultContainerData) m_defaultContainerData.reset(new Qmx_CorrObjectData(this));
    return m_defaultContainerData;
}

void Qmx_CorrObjectOwner::ReleaseDefaultContainerData() { m_defaultContainerData.reset(); }

Qmx_CorrManagedItemMgr* Qmx_CorrObjectOwner::GetManagedItemMgr() { return nullptr; }

void Qmx_CorrObjectOwner::MarkForDestruction(const Qmx_CorrManagedItem*) {}

void Qmx_CorrObjectOwner::MarkForDestruction(const Qmx_CorrManagedExplicitRelationship*) {}

Qmx_CorrDb* Qmx_CorrObjectOwner::GetDatabase() { return nullptr; }
