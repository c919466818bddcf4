/*
 * Models a relationship that links chosen items as sources and destinations, each side kept as a
 * list of item pool handles, along with a data record shared through the relationship data
 * manager. Adding or removing an item changes this object's list and then asks the owner to link
 * or unlink the item's own list, so both ends mirror each other; DbgValidateState checks that
 * mirror. A side of up to two handles is archived inline, while a longer side is written only as
 * its count, so its handles reach storage only through PrepareArchive's KeepList and come back
 * from the overflow lists on restore. The handle lists draw their memory from the owner's arena
 * and are given back to it explicitly.
 */
#include "Qmx_CorrManagedExplicitRelationship.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrManagedItem.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Vesk_MsgManData.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrManagedExplicitRelationship";
constexpr const char* kRevision = "1";

// Worked from Archive: a four-byte data index, then for each side a count and two inline handle
// slots of four bytes each, so 4 + 2 × (4 + 2 × 4) = 28. ArchiveSide and RestoreSide both keep
// this layout.
constexpr unsigned int kRecordSize = 28;
// Handles each side keeps in the record; longer sides live in the overflow lists.
constexpr unsigned int kInlineHandles = 2;
// Handles below this name no pool slot (Qmx_CorrObjMgrT: the first pool's base is 128).
constexpr unsigned int kFirstHandle = 128;

// Tells the overflow manager which of the relationship's two lists to keep or return; the values
// are the manager's own.
enum ListSelector : int {
    kSources = Qmx_CorrRelItemOverflowMgrI::kSources,
    kDestinations = Qmx_CorrRelItemOverflowMgrI::kDestinations
};

// The items of `handles`, in order. A handle that names no item (only a damaged database has
// one) is left out rather than handed on as null.
template <class Ptr>
Qmx_SingleOptContainerT<Ptr> ResolveItems(Qmx_CorrObjectOwner* owner,
                                          const Qmx_CorrHandleList& handles) {
    Qmx_SingleOptContainerT<Ptr> result;
    result.Reserve(handles.Size());
    for (std::size_t i = 0; i < handles.Size(); ++i) {
        if (Ptr item = owner->GetItemPtr(handles.Get(i))) result.PushBack(item);
    }
    return result;
}

// The pool handle of a caller's item; 0 when it is no item of this database (an item of
// another class, or of another database's pools).
unsigned int HandleOf(Qmx_CorrObjectOwner* owner, Qmx_CorrItem* item) {
    const auto* managed = dynamic_cast<const Qmx_CorrManagedItem*>(item);
    return managed ? owner->GetItemHandle(managed) : 0;
}

Qmx_CorrRelItemOverflowMgr* OverflowFor(Qmx_CorrObjectOwner* owner) {
    Qmx_CorrRelItemOverflowMgr* overflow = owner->GetRelItemOverflowMgr();
    // RestoreSide and PrepareArchive use the result directly, so a missing manager becomes an
    // InvalidRequest exception here instead of a null pointer.
    if (!overflow) {
        QMX_CORR_THROW(InvalidRequest, "Qmx_CorrManagedExplicitRelationship: no overflow lists");
    }
    return overflow;
}

using Qmx_CorrException::Reason;

// The default record, without a share in it: the relationship data manager keeps it as long
// as itself. A relationship holding no share has nothing to give back when its database
// closes.
boost::shared_ptr<Qmx_CorrRelData> DefaultData(Qmx_CorrObjectOwner* owner) {
    // The aliasing constructor with an empty owner gives a pointer to the default record whose
    // use_count is 0. GetObjectDataForWrite therefore always copies before the first write and
    // never changes the default itself.
    return boost::shared_ptr<Qmx_CorrRelData>(boost::shared_ptr<Qmx_CorrRelData>(),
                                              owner->GetRelDataMgr()->GetDefaultData().get());
}

// The record a data index names; a free slot has none.
boost::shared_ptr<Qmx_CorrRelData> RestoreData(Qmx_CorrStorage& storage,
                                               Qmx_CorrObjectOwner* owner) {
    const Qmx_CorrRelDataMgr* dataMgr = owner->GetRelDataMgr();
    const unsigned int index = storage.ReadUINT32();
    // The index comes from the file and is checked before GetData is called. For example, with 5
    // slots, index 5 is refused.
    if (index >= dataMgr->GetSlotCount()) {
        storage.Refuse(Reason("%s names relationship data %u of %zu", storage.Describe().c_str(),
                              index, dataMgr->GetSlotCount()));
    }
    boost::shared_ptr<Qmx_CorrRelData> data = dataMgr->GetData(index);
    if (!data) {
        storage.Refuse(
            Reason("%s names free relationship data slot %u", storage.Describe().c_str(), index));
    }
    return data;
}

void CheckHandle(const Qmx_CorrStorage& storage, unsigned int handle) {
    if (handle < kFirstHandle) storage.RefuseLowHandle(handle, kFirstHandle);
}

// Up to two handles inline, then fillers; a longer side comes from the overflow lists, which
// hold exactly that many, since the record was written together with them.
void RestoreSide(Qmx_CorrStorage& storage, const Qmx_CorrManagedExplicitRelationship* rel,
                 Qmx_CorrObjectOwner* owner, Qmx_CorrHandleList& list, int selector) {
    const unsigned int count = storage.ReadUINT32();
    // Inline case: the count's handles are read, then the unused slots are read and dropped so the
    // reader lands on the next field. For a count of 1, one handle is kept and one filler is
    // skipped.
    if (count <= kInlineHandles) {
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned int handle = storage.ReadUINT32();
            CheckHandle(storage, handle);
            list.Add(handle, owner->GetHandleArena());
        }
        for (unsigned int i = count; i < kInlineHandles; ++i) storage.ReadUINT32();
        return;
    }
    // The list is looked up by this relationship and the selector. A length that differs from the
    // stored count means the record and the overflow lists disagree.
    const std::vector<unsigned int> handles = OverflowFor(owner)->GetList(rel, selector);
    if (handles.size() != count) storage.RefuseOverflow(count, handles.size());
    for (unsigned int handle : handles) CheckHandle(storage, handle);
    list.Assign(handles, owner->GetHandleArena());
    // ArchiveSide wrote zeros in both inline slots for a long side; they are consumed here so the
    // layout stays at 28 bytes.
    for (unsigned int i = 0; i < kInlineHandles; ++i) storage.ReadUINT32();
}

void ArchiveSide(Qmx_CorrStorage& storage, const Qmx_CorrHandleList& list) {
    const std::size_t count = list.Size();
    // Worked: {130} is written as 1, 130, 0, and {130, 140, 150} as 3, 0, 0, leaving the handles
    // to the overflow lists.
    const bool fitsInline = count <= kInlineHandles;
    storage.WriteUINT32(static_cast<unsigned int>(count));
    for (unsigned int i = 0; i < kInlineHandles; ++i) {
        storage.WriteUINT32(fitsInline && i < count ? list.Get(i) : 0);
    }
}

std::vector<unsigned int> Sorted(const Qmx_CorrHandleList& list) {
    std::vector<unsigned int> handles = list.ToVector();
    std::sort(handles.begin(), handles.end());
    return handles;
}

// The first handle that stands twice in a sorted list, or 0.
unsigned int FirstDuplicate(const std::vector<unsigned int>& sorted) {
    // On a sorted list, equal handles are neighbours, so {130, 140, 140} gives 140. 0 can stand
    // for none because no stored handle is 0: the add methods refuse it and restore refuses
    // anything below kFirstHandle.
    auto it = std::adjacent_find(sorted.begin(), sorted.end());
    return it == sorted.end() ? 0 : *it;
}

bool Intersect(const std::vector<unsigned int>& a, const std::vector<unsigned int>& b) {
    std::vector<unsigned int> both;
    // set_intersection needs both ranges sorted, which Sorted provides.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return !both.empty();
}

// The name diagnostics give an item handle; a handle that names no item says so.
Vesk::StringBase<char> ItemName(Qmx_CorrObjectOwner* owner, unsigned int handle) {
    const Qmx_CorrManagedItem* item = owner->GetItemPtr(handle);
    return item ? item->GetAbsoluteName() : Vesk::StringBase<char>("NULL");
}

// The first item of `list` whose own list (`linksOf`) lacks `rel`, or 0.
template <class Links>
unsigned int FirstUnlinked(Qmx_CorrObjectOwner* owner, const Qmx_CorrHandleList& list,
                           const Qmx_CorrExplicitRelationship* rel, Links linksOf) {
    for (std::size_t i = 0; i < list.Size(); ++i) {
        const Qmx_CorrManagedItem* item = owner->GetItemPtr(list.Get(i));
        // A handle with no item behind it is reported as unlinked, and ItemName then prints it as
        // NULL.
        if (!item) return list.Get(i);
        const auto links = linksOf(*item);
        if (std::find(links.begin(), links.end(), rel) == links.end()) return list.Get(i);
    }
    return 0;
}

Qmx_SingleOptContainerT<const Qmx_CorrExplicitRelationship*> Outgoing(
    const Qmx_CorrManagedItem& item) {
    return item.GetOutgoingRelationships();
}
Qmx_SingleOptContainerT<const Qmx_CorrExplicitRelationship*> Incoming(
    const Qmx_CorrManagedItem& item) {
    return item.GetIncomingRelationships();
}

}  // namespace

Qmx_CorrManagedExplicitRelationship::~Qmx_CorrManagedExplicitRelationship() {
    Qmx_CorrBlockArena& arena = GetOwner()->GetHandleArena();
    m_sources.Clear(arena);
    m_destinations.Clear(arena);
}

Qmx_CorrManagedExplicitRelationship::Qmx_CorrManagedExplicitRelationship(Qmx_CorrObjectOwner* owner)
    : m_data(DefaultData(owner)) {}

Qmx_CorrManagedExplicitRelationship::Qmx_CorrManagedExplicitRelationship(
    Qmx_CorrStorage& storage, Qmx_CorrObjectOwner* owner) {
    // The version is checked before any field is read, since the layout below is only known for
    // kExpRelVersion.
    if (storage.GetData().expRelVersion != Qmx_CorrStorageData::kExpRelVersion) {
        storage.Refuse(Qmx_CorrStorage::VersionReason("explicit relationship",
                                                      storage.GetData().expRelVersion,
                                                      Qmx_CorrStorageData::kExpRelVersion));
    }
    storage.CheckCount(1, kRecordSize);
    m_data = RestoreData(storage, owner);
    // The handle arrays are the fields that no member's destructor gives back.
    try {
        // Sources are read before destinations, in the order Archive writes them.
        RestoreSide(storage, this, owner, m_sources, kSources);
        RestoreSide(storage, this, owner, m_destinations, kDestinations);
    } catch (...) {
        m_sources.Clear(owner->GetHandleArena());
        m_destinations.Clear(owner->GetHandleArena());
        throw;
    }
}

const Qmx_CorrObjectData* Qmx_CorrManagedExplicitRelationship::GetObjectData() const {
    return m_data.get();
}

Qmx_CorrObjectData* Qmx_CorrManagedExplicitRelationship::GetObjectDataForWrite() {
    // The table slot and this relationship: the record is the relationship's own.
    if (m_data.use_count() != 2) {
        m_data = GetOwner()->GetRelDataMgr()->CreateData(m_data->GetName());
        GetOwner()->MarkForDestruction(this);
    }
    return m_data.get();
}

Vesk::StringBase<char> Qmx_CorrManagedExplicitRelationship::GetName() const {
    return m_data->GetName();
}

bool Qmx_CorrManagedExplicitRelationship::DbgValidateState() const {
    Qmx_CorrObjectOwner* const owner = GetOwner();
    const std::vector<unsigned int> sources = Sorted(m_sources);
    const std::vector<unsigned int> destinations = Sorted(m_destinations);
    // The checks run in order, and the first failure prints one message and returns false without
    // running the rest.
    if (const unsigned int twice = FirstDuplicate(sources)) {
        Vesk_MsgManData::debugStub("Relationship contains source item '%s' multiple times\n",
                                   ItemName(owner, twice).c_str());
        return false;
    }
    if (const unsigned int twice = FirstDuplicate(destinations)) {
        Vesk_MsgManData::debugStub("Relationship contains destination item '%s' multiple times\n",
                                   ItemName(owner, twice).c_str());
        return false;
    }
    if (Intersect(sources, destinations)) {
        Vesk_MsgManData::debugStub(
            "Relationship contains duplicate source and destination items.\n");
        return false;
    }
    // Each source item must list this relationship among its outgoing ones, and each destination
    // item among its incoming ones, below.
    if (const unsigned int unlinked = FirstUnlinked(owner, m_sources, this, Outgoing)) {
        Vesk_MsgManData::debugStub(
            "Relationship has item '%s' as a source but the item does not list this "
            "relationship.\n",
            ItemName(owner, unlinked).c_str());
        return false;
    }
    if (const unsigned int unlinked = FirstUnlinked(owner, m_destinations, this, Incoming)) {
        Vesk_MsgManData::debugStub(
            "Relationship has item '%s' as a destination but the item does not list this "
            "relationship.\n",
            ItemName(owner, unlinked).c_str());
        return false;
    }
    // The base class checks run only when all of this class's checks pass.
    return Qmx_CorrExplicitRelationship::DbgValidateState();
}

void Qmx_CorrManagedExplicitRelationship::DbgDump(std::ostream& out, unsigned indent) const {
    Qmx_CorrDbg::Println(
        out, indent,
        "%s:", Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrManagedExplicitRelationship)).c_str());
    Qmx_CorrDbg::Println(out, indent, "{");
    Qmx_CorrObject::DbgDump(out, indent + 1);
    Qmx_CorrDbg::Println(out, indent, "}");
}

void Qmx_CorrManagedExplicitRelationship::DbgDump() const { DbgDump(std::cerr, 0); }

Qmx_SingleOptContainerT<const Qmx_CorrItem*> Qmx_CorrManagedExplicitRelationship::GetSrcItems()
    const {
    // The const and non-const overloads resolve the same list; handles without items are left out
    // by ResolveItems.
    return ResolveItems<const Qmx_CorrItem*>(GetOwner(), m_sources);
}

Qmx_SingleOptContainerT<Qmx_CorrItem*> Qmx_CorrManagedExplicitRelationship::GetSrcItems() {
    return ResolveItems<Qmx_CorrItem*>(GetOwner(), m_sources);
}

Qmx_SingleOptContainerT<const Qmx_CorrItem*> Qmx_CorrManagedExplicitRelationship::GetDstItems()
    const {
    return ResolveItems<const Qmx_CorrItem*>(GetOwner(), m_destinations);
}

Qmx_SingleOptContainerT<Qmx_CorrItem*> Qmx_CorrManagedExplicitRelationship::GetDstItems() {
    return ResolveItems<Qmx_CorrItem*>(GetOwner(), m_destinations);
}

void Qmx_CorrManagedExplicitRelationship::AddSrcItem(Qmx_CorrItem* item) {
    if (!item) QMX_CORR_THROW(InvalidSrcItem);
    Qmx_CorrObjectOwner* const owner = GetOwner();
    const unsigned int handle = HandleOf(owner, item);
    // A handle of 0 would be stored as a link to nothing.
    if (handle == 0) QMX_CORR_THROW(InvalidSrcItem, item->GetAbsoluteName().c_str());
    // An item may not be both a source and a destination. Adding an existing source again returns
    // without change, so the owner links it only once.
    if (m_destinations.Contains(handle)) QMX_CORR_THROW(SrcAndDstIdentical);
    if (m_sources.Contains(handle)) return;
    QMX_CORR_TRACE("BUILD", 10,
                   "Adding item '" << item->GetAbsoluteName() << "' to explicit relationship.");
    // The handle goes into this list before the owner links the item's own list, keeping both ends
    // in step.
    m_sources.Add(handle, owner->GetHandleArena());
    owner->LinkRelationshipItem(this, item, Qmx_CorrObjectOwner::kSourceEnd);
}

void Qmx_CorrManagedExplicitRelationship::RemoveSrcItem(Qmx_CorrItem* item) {
    if (!item) return;
    Qmx_CorrObjectOwner* const owner = GetOwner();
    // Remove reports whether the handle was present, and the owner unlinks only in that case. An
    // item of another database gives handle 0, which matches nothing.
    if (m_sources.Remove(HandleOf(owner, item), owner->GetHandleArena())) {
        owner->UnlinkRelationshipItem(this, item, Qmx_CorrObjectOwner::kSourceEnd);
    }
}

void Qmx_CorrManagedExplicitRelationship::AddDstItem(Qmx_CorrItem* item) {
    // Mirrors AddSrcItem with the sides swapped, but without the trace.
    if (!item) QMX_CORR_THROW(InvalidDstItem);
    Qmx_CorrObjectOwner* const owner = GetOwner();
    const unsigned int handle = HandleOf(owner, item);
    if (handle == 0) QMX_CORR_THROW(InvalidDstItem, item->GetAbsoluteName().c_str());
    if (m_sources.Contains(handle)) QMX_CORR_THROW(SrcAndDstIdentical);
    if (m_destinations.Contains(handle)) return;
    m_destinations.Add(handle, owner->GetHandleArena());
    owner->LinkRelationshipItem(this, item, Qmx_CorrObjectOwner::kDestinationEnd);
}

void Qmx_CorrManagedExplicitRelationship::RemoveDstItem(Qmx_CorrItem* item) {
    if (!item) return;
    Qmx_CorrObjectOwner* const owner = GetOwner();
    if (m_destinations.Remove(HandleOf(owner, item), owner->GetHandleArena())) {
        owner->UnlinkRelationshipItem(this, item, Qmx_CorrObjectOwner::kDestinationEnd);
    }
}

void Qmx_CorrManagedExplicitRelationship::Delete() {
    Qmx_CorrObjectOwner* const owner = GetOwner();
    // The data share is given back first, while this object still holds it; nothing here reads a
    // member after DeleteExplicitRelationship.
    owner->GetRelDataMgr()->ReleaseData(m_data);
    owner->DeleteExplicitRelationship(this);
}

void Qmx_CorrManagedExplicitRelationship::Archive(Qmx_CorrStorage& storage) const {
    Qmx_CorrObjectOwner* const owner = GetOwner();
    // GetIndex turns the record pointer into the slot number that RestoreData checks and looks up.
    const unsigned int dataIndex = owner->GetRelDataMgr()->GetIndex(m_data.get());
    storage.WriteUINT32(dataIndex);
    ArchiveSide(storage, m_sources);
    ArchiveSide(storage, m_destinations);
}

void Qmx_CorrManagedExplicitRelationship::PrepareArchive() const {
    for (const auto& [side, selector] :
         {std::pair{&m_sources, kSources}, {&m_destinations, kDestinations}}) {
        // Only sides longer than two are kept, matching RestoreSide's overflow branch; shorter
        // sides are fully held in the record.
        if (side->Size() > kInlineHandles)
            OverflowFor(GetOwner())->KeepList(this, selector, side->ManyData(), side->Size());
    }
}

unsigned int Qmx_CorrManagedExplicitRelationship::GetArchiveSize(Qmx_CorrObjectOwner*) {
    // The size does not depend on the owner; the storage constructor checks the same 28.
    return kRecordSize;
}
