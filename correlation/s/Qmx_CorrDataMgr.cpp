/*
 * Owns one open correlation database: the pools of items and explicit relationships, the overflow
 * lists that extend their link lists, the top container, the implicit relationships and the
 * archive that reads and commits them. The constructor runs Open, which builds the managers before
 * the archive that is handed them, then takes the top container and implicit relationships from
 * the archive or makes a new "/" top. Each create and delete method keeps both ends of a link in
 * step and sets m_modified, which Commit and FlushAll consult. Close tears things down in a fixed
 * order: tree, implicit relationships, archive, then pools.
 */
#include "Qmx_CorrDataMgr.h"

#include <algorithm>
#include <iostream>
#include <typeinfo>

#include "Qmx_CorrArchive.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItemDataMgr.h"
#include "Qmx_CorrItemRelOverflowMgr.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedExplicitRelationship.h"
#include "Qmx_CorrManagedImplicitRelationship.h"
#include "Qmx_CorrManagedItem.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrObjectData.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "Vesk_File.h"
#include "Vesk_MsgManData.h"

namespace {
// Both constants go with each error that DbgValidateState issues.
const char* const kSourceFile = "s/Qmx_CorrDataMgr";
const char* const kRevision = "1";

// A null end gives an empty name, so the trace of a relationship with a missing end still prints.
Vesk::StringBase<char> AbsoluteNameOf(const Qmx_CorrItem* item) {
    return item ? item->GetAbsoluteName() : Vesk::StringBase<char>();
}

// The first equal entry leaves the list; the others keep their order.
template <class T>
void EraseFirst(std::vector<T*>& list, T* entry) {
    auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end()) list.erase(it);
}

}  // namespace

Qmx_CorrDataMgr::Qmx_CorrDataMgr(const Vesk::StringBase<char>& dbName,
                                 const Vesk::StringBase<char>& tempDir, bool readOnly,
                                 Qmx_CorrNameRepository* repo)
    : Qmx_CorrObjectOwner(repo, true),
      m_top(nullptr),
      m_dbName(dbName),
      m_tempDir(tempDir),
      m_readOnly(readOnly),
      m_modified(false),
      m_corrMgr(nullptr) {
    // A throwing constructor runs no destructor, so Close frees what Open made so far; Close
    // checks the managers before use and deletes a null top harmlessly.
    try {
        Open();
    } catch (...) {
        Close();
        throw;
    }
}

void Qmx_CorrDataMgr::Open() {
    // The item and explicit relationship managers come first because each overflow manager takes a
    // swizzler from one of them, and the archive is given all four plus this owner.
    m_itemMgr.reset(new Qmx_CorrManagedItemMgr(Qmx_CorrManagedItem::GetArchiveSize(this)));
    m_expRelMgr.reset(
        new Qmx_CorrManagedExpRelMgr(Qmx_CorrManagedExplicitRelationship::GetArchiveSize(this)));
    m_itemRelOverflow.reset(new Qmx_CorrItemRelOverflowMgr(m_itemMgr->GetNewSwizzler()));
    m_relItemOverflow.reset(new Qmx_CorrRelItemOverflowMgr(m_expRelMgr->GetNewSwizzler()));
    // An archive is opened only for a named database that is writable or already on disk. For
    // example, read-only with a missing file gives no archive, a new "/" top and m_modified left
    // false.
    if (!m_dbName.empty() && (!m_readOnly || Vesk::File::exist(m_dbName.c_str()))) {
        m_archive.reset(
            new Qmx_CorrArchive(m_dbName, m_tempDir,
                                {m_itemMgr.get(), m_expRelMgr.get(), m_itemRelOverflow.get(),
                                 m_relItemOverflow.get(), this}));
        // The archive may yield no top container, in which case a fresh one is made below.
        m_top = m_archive->GetTopContainer();
        if (m_top) TakeImplicitRelationships();
    }
    if (m_top) return;
    m_top = new Qmx_CorrManagedContainer("/", this, nullptr);
    if (m_readOnly) return;
    // Only a new database is committed at once, so that its file exists from the start; an
    // existing one is written by the first commit that has something to write.
    m_modified = true;
    if (m_archive) Commit();
}

void Qmx_CorrDataMgr::TakeImplicitRelationships() {
    const unsigned int count = m_archive->GetNumImplicitRelationships();
    m_implicitRelationships.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        // Null entries are skipped, so the list may hold fewer than count relationships.
        if (Qmx_CorrManagedImplicitRelationship* rel = m_archive->GetImplicitRelationship(i))
            m_implicitRelationships.push_back(rel);
    }
}

Qmx_CorrDataMgr::~Qmx_CorrDataMgr() { Close(); }

void Qmx_CorrDataMgr::Close() {
    // The tree first, while everything its listeners may look at is still there.
    delete m_top;
    m_top = nullptr;
    // Relationships go after the tree, so containers being destroyed can still reach them.
    for (Qmx_CorrManagedImplicitRelationship* rel : m_implicitRelationships) delete rel;
    m_implicitRelationships.clear();
    m_archive.reset();
    // Nothing is left that could watch the items and relationships go: their arrays and
    // names need not be given back one by one, and those that hold nothing else (no share of
    // a data record) need no destructor. A host's repository is given back every name.
    StopReuse();
    // With a host's repository the item pools are not discarded here but destroyed by the reset
    // below.
    if (m_itemMgr && OwnsNameRepo()) m_itemMgr->DiscardAllPools();
    if (m_expRelMgr) m_expRelMgr->DiscardAllPools();
    m_itemMgr.reset();
    m_expRelMgr.reset();
    m_itemRelOverflow.reset();
    m_relItemOverflow.reset();
    Qmx_CorrObjectData::ReleaseDefaultObjectData(this);
}

void Qmx_CorrDataMgr::MarkForDestruction(const Qmx_CorrManagedItem* item) {
    m_itemMgr->MarkForDestruction(item);
}

void Qmx_CorrDataMgr::MarkForDestruction(const Qmx_CorrManagedExplicitRelationship* rel) {
    m_expRelMgr->MarkForDestruction(rel);
}

Qmx_CorrManagedItem* Qmx_CorrDataMgr::AsItem(Qmx_CorrItem* item) const {
    return static_cast<Qmx_CorrManagedItem*>(item);
}

// The item records the relationship by its handle at the chosen end; an end that is neither
// kSourceEnd nor kDestinationEnd links nothing but still marks the database modified.
void Qmx_CorrDataMgr::LinkRelationshipItem(Qmx_CorrExplicitRelationship* rel, Qmx_CorrItem* item,
                                           unsigned end) {
    const unsigned int handle =
        m_expRelMgr->GetHandle(static_cast<Qmx_CorrManagedExplicitRelationship*>(rel));
    if (end == kSourceEnd)
        AsItem(item)->AddOutgoingRelationship(handle);
    else if (end == kDestinationEnd)
        AsItem(item)->AddIncomingRelationship(handle);
    SetModified();
}

void Qmx_CorrDataMgr::UnlinkRelationshipItem(Qmx_CorrExplicitRelationship* rel, Qmx_CorrItem* item,
                                             unsigned end) {
    const unsigned int handle =
        m_expRelMgr->GetHandle(static_cast<Qmx_CorrManagedExplicitRelationship*>(rel));
    if (end == kSourceEnd)
        AsItem(item)->RemoveOutgoingRelationship(handle);
    else if (end == kDestinationEnd)
        AsItem(item)->RemoveIncomingRelationship(handle);
    SetModified();
}

// The parent drops the container first, then the archive forgets it so its table no longer hands
// it out, then its item data goes; the container object itself is not deleted here.
void Qmx_CorrDataMgr::DeleteContainer(Qmx_CorrManagedContainer* container) {
    auto* parent = static_cast<Qmx_CorrManagedContainer*>(container->GetParent());
    if (parent) parent->NotifyContainerRemoved(container);
    if (m_archive) m_archive->ForgetContainer(*container);
    GetItemDataMgr()->RemoveContainer(container);
    SetModified();
    QMX_CORR_TRACE("BUILD", 10, "Deleting container '" << container->GetAbsoluteName() << "'");
}

// Each relationship drops the item before the item's overflow lists and pool slot go, since those
// steps still read the item; null list entries are skipped.
void Qmx_CorrDataMgr::DeleteItem(Qmx_CorrManagedItem* item) {
    SetModified();
    for (Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
        if (rel) rel->RemoveSrcItem(item);
    for (Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
        if (rel) rel->RemoveDstItem(item);
    QMX_CORR_TRACE("BUILD", 10, "Deleting item '" << item->GetAbsoluteName() << "'");
    m_itemRelOverflow->RemoveLists(item);
    m_itemMgr->Destroy(item);
}

void Qmx_CorrDataMgr::DeleteExplicitRelationship(Qmx_CorrManagedExplicitRelationship* rel) {
    SetModified();
    // The handle is taken before Destroy because items list relationships by handle, and it is no
    // longer valid afterwards.
    const unsigned int handle = m_expRelMgr->GetHandle(rel);
    for (Qmx_CorrItem* item : rel->GetSrcItems())
        if (item) AsItem(item)->RemoveOutgoingRelationship(handle);
    for (Qmx_CorrItem* item : rel->GetDstItems())
        if (item) AsItem(item)->RemoveIncomingRelationship(handle);
    m_relItemOverflow->RemoveLists(rel);
    m_expRelMgr->Destroy(rel);
}

// Either end may be null; the relationship leaves both containers and the owner's list before it
// is deleted, so nothing keeps a dangling pointer.
void Qmx_CorrDataMgr::DeleteImplicitRelationship(Qmx_CorrManagedImplicitRelationship* rel) {
    if (auto* src = static_cast<Qmx_CorrManagedContainer*>(rel->GetSrcContainer()))
        src->RemoveOutgoingRelationship(rel);
    if (auto* dst = static_cast<Qmx_CorrManagedContainer*>(rel->GetDstContainer()))
        dst->RemoveIncomingRelationship(rel);
    EraseFirst(m_implicitRelationships, rel);
    SetModified();
    delete rel;
}

Qmx_CorrManagedItem* Qmx_CorrDataMgr::CreateManagedItem(Qmx_CorrNameHandle name,
                                                        Qmx_CorrContainer* parent,
                                                        unsigned containerId) {
    return m_itemMgr->CreateManagedItem(name, this, parent, containerId);
}

Qmx_CorrDb* Qmx_CorrDataMgr::GetDatabase() {
    return m_archive ? m_archive->GetDatabase() : nullptr;
}

const Qmx_CorrManagedItem* Qmx_CorrDataMgr::GetItemPtr(unsigned handle) const {
    return m_itemMgr->GetPtr(handle);
}

Qmx_CorrManagedItem* Qmx_CorrDataMgr::GetItemPtr(unsigned handle) {
    return m_itemMgr->GetPtr(handle);
}

unsigned Qmx_CorrDataMgr::GetItemHandle(const Qmx_CorrManagedItem* item) {
    return m_itemMgr->GetHandle(item);
}

const Qmx_CorrManagedExplicitRelationship* Qmx_CorrDataMgr::GetExpRelPtr(unsigned handle) const {
    return m_expRelMgr->GetPtr(handle);
}

Qmx_CorrManagedExplicitRelationship* Qmx_CorrDataMgr::GetExpRelPtr(unsigned handle) {
    return m_expRelMgr->GetPtr(handle);
}

Qmx_CorrManagedExplicitRelationship* Qmx_CorrDataMgr::CreateExplicitRelationship(
    Qmx_CorrItem* src, Qmx_CorrItem* dst) {
    // Two null ends are equal too, so they are refused the same way.
    if (src == dst) QMX_CORR_THROW(SrcAndDstIdentical);
    Qmx_CorrManagedExplicitRelationship* rel = m_expRelMgr->CreateManagedExpRel(this);
    // The manager returns null when its pools have no free slot.
    if (!rel) QMX_CORR_THROW(InvalidRequest, "CreateExplicitRelationship: no pool slot is left");
    try {
        if (src) rel->AddSrcItem(src);
        if (dst) rel->AddDstItem(dst);
    } catch (...) {
        // A refused end must not leave a half-made relationship behind.
        rel->Delete();
        throw;
    }
    SetModified();
    QMX_CORR_TRACE("BUILD", 10,
                   "Created explicit relationship between '" << AbsoluteNameOf(src) << "' --> '"
                                                             << AbsoluteNameOf(dst) << "'");
    return rel;
}

Qmx_CorrManagedImplicitRelationship* Qmx_CorrDataMgr::CreateImplicitRelationship(
    Qmx_CorrContainer* src, Qmx_CorrContainer* dst, bool canCreateItems,
    Qmx_CorrImplicitRelationship::DIRECTION dir, const char* srcExpression, const char* dstFormat) {
    // A null pointer and a container of another kind both report "NULL".
    auto* managedSrc = dynamic_cast<Qmx_CorrManagedContainer*>(src);
    if (!managedSrc) QMX_CORR_THROW(InvalidSrcItem, "NULL");
    auto* managedDst = dynamic_cast<Qmx_CorrManagedContainer*>(dst);
    if (!managedDst) QMX_CORR_THROW(InvalidDstItem, "NULL");
    // A relationship between databases would dangle when either closes.
    if (managedSrc->GetOwner() != this)
        QMX_CORR_THROW(InvalidSrcItem, managedSrc->GetAbsoluteName().c_str());
    if (managedDst->GetOwner() != this)
        QMX_CORR_THROW(InvalidDstItem, managedDst->GetAbsoluteName().c_str());
    if (managedSrc == managedDst) QMX_CORR_THROW(SrcAndDstIdentical);
    Qmx_CorrManagedImplicitRelationship* rel = nullptr;
    // With an expression, a missing dstFormat becomes an empty string and a regex error from the
    // constructor becomes BadExpression; a format without an expression is refused.
    if (srcExpression) {
        try {
            rel = new Qmx_CorrManagedImplicitRelationship(this, managedSrc, managedDst,
                                                          canCreateItems, dir, srcExpression,
                                                          dstFormat ? dstFormat : "");
        } catch (const boost::regex_error&) {
            QMX_CORR_THROW(BadExpression, srcExpression);
        }
    } else if (dstFormat) {
        QMX_CORR_THROW(BadExpression);
    } else {
        rel = new Qmx_CorrManagedImplicitRelationship(this, managedSrc, managedDst, canCreateItems,
                                                      dir);
    }
    // These three links are exactly what DeleteImplicitRelationship undoes.
    managedSrc->AddOutgoingRelationship(rel);
    managedDst->AddIncomingRelationship(rel);
    m_implicitRelationships.push_back(rel);
    SetModified();
    QMX_CORR_TRACE("BUILD", 10,
                   "Created implicit relationship between '"
                       << managedSrc->GetAbsoluteName() << "' --> '"
                       << managedDst->GetAbsoluteName() << "'");
    return rel;
}

void Qmx_CorrDataMgr::Commit() {
    // Nothing is written when unmodified, read-only or without an archive.
    if (!m_modified || m_readOnly || !m_archive) return;
    m_archive->Commit(m_top);
    // The flag is cleared only after the archive's commit returns, so a commit that throws leaves
    // the changes marked for the next one.
    m_modified = false;
}

// Unmodified since opening or the last commit, every loaded list and pool is what the file
// holds, so dropping them is enough: a reader that bounds its memory this way writes nothing.
// What was read of the name and overflow indexes goes too, for the same reason.
void Qmx_CorrDataMgr::FlushAll() {
    if (!m_archive) return;
    m_top->FlushAll(false);
    if (auto* basic = dynamic_cast<Qmx_CorrNameRepo_Basic*>(GetNameRepo()))
        basic->DropCachedTexts();
    if (m_itemRelOverflow) m_itemRelOverflow->DropStoredCache();
    if (m_relItemOverflow) m_relItemOverflow->DropStoredCache();
    // Modified pools hold unwritten changes, so they are flushed with true rather than dropped.
    if (m_modified) {
        m_itemMgr->FlushAllPools(true);
        m_expRelMgr->FlushAllPools(true);
    } else {
        m_itemMgr->DropAllPools();
        m_expRelMgr->DropAllPools();
    }
}

bool Qmx_CorrDataMgr::DbgValidateState() const {
    // Each failure is issued as an error carrying the source file, the caller's line and the
    // revision.
    const auto report = [](int line, const char* text) {
        Vesk_MsgManData::createObject("Quillmark", kSourceFile, line, kRevision)
            .issueError("%s", text);
    };
    bool valid = true;
    if (!m_top) {
        report(__LINE__, "Qmx_CorrDataMgr top level container is NULL.\n");
        valid = false;
    }
    if (!m_itemMgr) {
        report(__LINE__, "Qmx_CorrDataMgr item manager is NULL.\n");
        valid = false;
    }
    if (!m_expRelMgr) {
        report(__LINE__, "Qmx_CorrDataMgr rel manager is NULL.\n");
        valid = false;
    }
    // The members' own checks run only after all three pointers were found present, as && stops at
    // the first false.
    return valid && m_top->DbgValidateState() && m_itemMgr->DbgValidateState() &&
           m_expRelMgr->DbgValidateState();
}

void Qmx_CorrDataMgr::DbgDump(std::ostream& out, unsigned indent) const {
    Qmx_CorrDbg::Println(out, indent, "%s",
                         Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrDataMgr)).c_str());
    Qmx_CorrDbg::Println(out, indent, "{");
    // Only the two managers are dumped; the container tree is not.
    m_itemMgr->DbgDump(out, indent + 1);
    m_expRelMgr->DbgDump(out, indent + 1);
    Qmx_CorrDbg::Println(out, indent, "}");
}

// Dumps to std::cerr at indent 0.
void Qmx_CorrDataMgr::DbgDump() const { DbgDump(std::cerr, 0); }
