/*
 * Maps items between two containers: an item under one end container corresponds to the item with
 * the same relative path under the other, with its own name optionally rewritten by a regular
 * expression replacement. MapItem walks that path, and when creation is allowed, it makes missing
 * containers and the item. The stored direction forbids one of the two mapping ways or neither.
 * The data record comes from the relationship data manager and is copied before a write unless
 * only its slot and this relationship hold it. Archive writes the fields in the same order the
 * storage constructor reads them back.
 */
#include "Qmx_CorrManagedImplicitRelationship.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "Qmx_CorrContainer.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItem.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Vesk_MsgManData.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrManagedImplicitRelationship";
constexpr const char* kRevision = "1";

bool Lists(const std::vector<Qmx_CorrImplicitRelationship*>& list,
           const Qmx_CorrImplicitRelationship* rel) {
    // A linear search over the container's list.
    return std::find(list.begin(), list.end(), rel) != list.end();
}

// The storage tables hold managed containers; every container of a database is one.
void* AsTableEntry(Qmx_CorrContainer* container) {
    return static_cast<Qmx_CorrManagedContainer*>(container);
}

// The containers from just below `anchor` down to `parent`, nearest to the anchor first;
// `found` tells whether `parent` lies at or beneath the anchor.
std::vector<const Qmx_CorrContainer*> PathBelow(const Qmx_CorrContainer* parent,
                                                const Qmx_CorrContainer* anchor, bool& found) {
    std::vector<const Qmx_CorrContainer*> path;
    found = false;
    // Walks up from `parent` until it meets the anchor or runs out of parents. Worked: an item in
    // C, with C below B below anchor A, collects [C, B], which becomes [B, C] with found set. If A
    // is never met, found stays false.
    for (const Qmx_CorrContainer* c = parent; c; c = c->GetParent()) {
        if (c == anchor) {
            found = true;
            break;
        }
        path.push_back(c);
    }
    // Reversed so the path runs downward from the anchor, the order MapItem descends in.
    std::reverse(path.begin(), path.end());
    return path;
}

using Qmx_CorrException::Reason;

[[noreturn]] void Refuse(const Qmx_CorrStorage& storage, const std::string& reason) {
    // Always throws InvalidDatabaseFormat with the storage name and the reason; [[noreturn]] lets
    // callers skip an else branch.
    QMX_CORR_THROW(InvalidDatabaseFormat, storage.GetName().c_str(), reason.c_str());
}

}  // namespace

Qmx_CorrManagedImplicitRelationship::~Qmx_CorrManagedImplicitRelationship() = default;

Qmx_CorrManagedImplicitRelationship::Qmx_CorrManagedImplicitRelationship(Qmx_CorrObjectOwner* owner,
                                                                         Qmx_CorrContainer* src,
                                                                         Qmx_CorrContainer* dst,
                                                                         bool canCreateItems,
                                                                         DIRECTION direction)
    : m_src(src), m_dst(dst), m_canCreateItems(canCreateItems), m_direction(direction) {
    // The ends are checked before m_data is assigned, so a null end throws before any record share
    // is taken.
    if (!src) QMX_CORR_THROW(InvalidSrcItem);
    if (!dst) QMX_CORR_THROW(InvalidDstItem);
    m_data = owner->GetRelDataMgr()->GetDefaultData();
}

Qmx_CorrManagedImplicitRelationship::Qmx_CorrManagedImplicitRelationship(
    Qmx_CorrObjectOwner* owner, Qmx_CorrContainer* src, Qmx_CorrContainer* dst, bool canCreateItems,
    DIRECTION direction, const char* srcExpression, const char* dstFormat)
    : Qmx_CorrManagedImplicitRelationship(owner, src, dst, canCreateItems, direction) {
    m_srcExpression = srcExpression;
    m_dstFormat = dstFormat;
    // With no expression nothing is compiled, and TransformName leaves names unchanged. A
    // non-empty expression that boost::regex cannot compile throws regex_error out of this
    // constructor.
    if (!m_srcExpression.empty()) m_expression.assign(m_srcExpression);
}

Qmx_CorrManagedImplicitRelationship::Qmx_CorrManagedImplicitRelationship(Qmx_CorrStorage& storage,
                                                                         Qmx_CorrObjectOwner* owner)
    : m_src(nullptr), m_dst(nullptr), m_canCreateItems(false), m_direction(DIR_BOTH) {
    if (storage.GetData().impRelVersion != Qmx_CorrStorageData::kImpRelVersion) {
        Refuse(storage, Qmx_CorrStorage::VersionReason("implicit relationship",
                                                       storage.GetData().impRelVersion,
                                                       Qmx_CorrStorageData::kImpRelVersion));
    }
    // An index beyond the table or of a free slot is damage, not a caller's mistake.
    const unsigned int index = storage.ReadUINT32();
    Qmx_CorrRelDataMgr* const relDataMgr = owner->GetRelDataMgr();
    if (index >= relDataMgr->GetSlotCount()) {
        Refuse(storage, Reason("%s names relationship data %u of %zu", storage.Describe().c_str(),
                               index, relDataMgr->GetSlotCount()));
    }
    m_data = relDataMgr->GetData(index);
    if (!m_data) {
        Refuse(storage, Reason("%s names free relationship data slot %u",
                               storage.Describe().c_str(), index));
    }
    // Both ends are resolved through the storage's container table, and a null end is refused.
    m_src = storage.ReadContainerPtr();
    m_dst = storage.ReadContainerPtr();
    if (!m_src || !m_dst) {
        Refuse(storage, Reason("%s names no container at an end of an implicit relationship",
                               storage.Describe().c_str()));
    }
    m_canCreateItems = storage.ReadBool();
    // Kept as stored: a value outside the three directions is followed both ways.
    m_direction = static_cast<DIRECTION>(storage.ReadUINT32());
    // This is the flag Archive writes at hasTransform; when it is false, the expression and format
    // stay empty.
    if (storage.ReadBool()) ReadTransform(storage);
}

// The writer stores a transform only with an expression, so an empty one is damage too.
void Qmx_CorrManagedImplicitRelationship::ReadTransform(Qmx_CorrStorage& storage) {
    m_srcExpression = storage.ReadString();
    if (m_srcExpression.empty()) {
        Refuse(storage,
               Reason("%s holds a transform without an expression", storage.Describe().c_str()));
    }
    try {
        // A compile failure becomes a database format refusal rather than a boost exception.
        m_expression.assign(m_srcExpression);
    } catch (const boost::regex_error&) {
        Refuse(storage, Reason("%s holds a transform whose expression does not compile",
                               storage.Describe().c_str()));
    }
    m_dstFormat = storage.ReadString();
}

const Qmx_CorrObjectData* Qmx_CorrManagedImplicitRelationship::GetObjectData() const {
    return m_data.get();
}

// Held by the table slot and this relationship only: the record is this relationship's own.
Qmx_CorrObjectData* Qmx_CorrManagedImplicitRelationship::GetObjectDataForWrite() {
    // Worked: a record also held by one other relationship has use_count 3, so a new record with
    // the same name replaces it here.
    if (m_data.use_count() != 2)
        m_data = GetOwner()->GetRelDataMgr()->CreateData(m_data->GetName());
    return m_data.get();
}

Vesk::StringBase<char> Qmx_CorrManagedImplicitRelationship::GetName() const {
    return m_data->GetName();
}

bool Qmx_CorrManagedImplicitRelationship::DbgValidateState() const {
    if (!m_src) {
        Vesk_MsgManData::debugStub("Implicit relationship contains NULL source container\n");
        return false;
    }
    if (!m_dst) {
        Vesk_MsgManData::debugStub("Implicit relationship contains NULL destination container\n");
        return false;
    }
    // A relationship between a container and itself is reported as invalid.
    if (m_src == m_dst) {
        Vesk_MsgManData::debugStub(
            "Implicit relationship source and destination containers are identical\n");
        return false;
    }
    const Qmx_CorrContainer* const src = m_src;
    // Each end container must list this relationship, the source as outgoing and the destination
    // as incoming.
    if (!Lists(src->GetOutgoingRelationships(), this)) {
        Vesk_MsgManData::debugStub(
            "Relationship has container '%s' as a source but the container does not list this "
            "relationship.\n",
            src->GetAbsoluteName().c_str());
        return false;
    }
    const Qmx_CorrContainer* const dst = m_dst;
    if (!Lists(dst->GetIncomingRelationships(), this)) {
        Vesk_MsgManData::debugStub(
            "Relationship has container '%s' as a destination but the container does not list "
            "this relationship.\n",
            dst->GetAbsoluteName().c_str());
        return false;
    }
    return Qmx_CorrImplicitRelationship::DbgValidateState();
}

void Qmx_CorrManagedImplicitRelationship::DbgDump(std::ostream& out, unsigned indent) const {
    const std::string type = Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrManagedImplicitRelationship));
    Qmx_CorrDbg::Println(out, indent, "%s:", type.c_str());
    Qmx_CorrDbg::Println(out, indent, "{");
    Qmx_CorrDbg::Println(out, indent + 1, "Source container:      %s",
                         m_src->GetAbsoluteName().c_str());
    Qmx_CorrDbg::Println(out, indent + 1, "Destination container: %s",
                         m_dst->GetAbsoluteName().c_str());
    Qmx_CorrDbg::Println(out, indent + 1, "Can create items: %s",
                         m_canCreateItems ? "true" : "false");
    Qmx_CorrDbg::Println(out, indent + 1, "Travseral direction: %s", GetDirectionText(m_direction));
    if (!m_srcExpression.empty()) {
        Qmx_CorrDbg::Println(out, indent + 1, "Transforms '%s' to '%s'", m_srcExpression.c_str(),
                             m_dstFormat.c_str());
    }
    Qmx_CorrObject::DbgDump(out, indent + 1);
    Qmx_CorrDbg::Println(out, indent, "}");
}

void Qmx_CorrManagedImplicitRelationship::DbgDump() const { DbgDump(std::cerr, 0); }

Qmx_CorrItem* Qmx_CorrManagedImplicitRelationship::GetSrcItem(const Qmx_CorrItem* dstItem) {
    // The public getters allow creation, which still happens only when m_canCreateItems is set.
    return MapToSrc(dstItem, true);
}

Qmx_CorrItem* Qmx_CorrManagedImplicitRelationship::GetDstItem(const Qmx_CorrItem* srcItem) {
    return MapToDst(srcItem, true);
}

const char* Qmx_CorrManagedImplicitRelationship::GetSrcExpression() const {
    // Returns null rather than an empty string when there is no transform. GetDstFormat also keys
    // on the expression, so a format without an expression reads as null.
    return m_srcExpression.empty() ? nullptr : m_srcExpression.c_str();
}

const char* Qmx_CorrManagedImplicitRelationship::GetDstFormat() const {
    return m_srcExpression.empty() ? nullptr : m_dstFormat.c_str();
}

void Qmx_CorrManagedImplicitRelationship::Delete() {
    Qmx_CorrObjectOwner* const owner = GetOwner();
    owner->GetRelDataMgr()->ReleaseData(m_data);
    owner->DeleteImplicitRelationship(this);
}

Qmx_CorrItem* Qmx_CorrManagedImplicitRelationship::MapToDst(const Qmx_CorrItem* srcItem,
                                                            bool allowCreate) {
    // Only DIR_DST_TO_SRC forbids this way; any other value, including an unknown stored one,
    // allows it.
    if (m_direction == DIR_DST_TO_SRC) QMX_CORR_THROW(InvalidDirection);
    return MapItem(srcItem, m_src, m_dst, true, allowCreate && m_canCreateItems);
}

Qmx_CorrItem* Qmx_CorrManagedImplicitRelationship::MapToSrc(const Qmx_CorrItem* dstItem,
                                                            bool allowCreate) {
    if (m_direction == DIR_SRC_TO_DST) QMX_CORR_THROW(InvalidDirection);
    // Here the destination container is the anchor, and the source container is the side searched.
    return MapItem(dstItem, m_dst, m_src, false, allowCreate && m_canCreateItems);
}

// A pathological expression can exhaust the matcher's budget on a long name; the caller then
// learns that the expression is unusable rather than meeting a foreign exception.
Vesk::StringBase<char> Qmx_CorrManagedImplicitRelationship::TransformName(
    const Vesk::StringBase<char>& name) const {
    if (m_srcExpression.empty()) return name;
    try {
        // Every match is replaced using the format. For example, the expression "(.*)_in" with the
        // format "$1_out" turns "x_in" into "x_out".
        return boost::regex_replace(static_cast<const std::string&>(name), m_expression,
                                    static_cast<const std::string&>(m_dstFormat));
    } catch (const std::runtime_error&) {
        QMX_CORR_THROW(BadExpression, m_srcExpression.c_str());
    }
}

void Qmx_CorrManagedImplicitRelationship::Archive(Qmx_CorrStorage& storage) const {
    // Sets the version that the storage constructor compares against kImpRelVersion.
    storage.GetData().impRelVersion = Qmx_CorrStorageData::kImpRelVersion;
    storage.WriteUINT32(GetOwner()->GetRelDataMgr()->GetIndex(m_data.get()));
    // The containers are written as table entries, which ReadContainerPtr resolves on restore.
    storage.WriteContainerPtr(AsTableEntry(m_src));
    storage.WriteContainerPtr(AsTableEntry(m_dst));
    storage.WriteBool(m_canCreateItems);
    storage.WriteUINT32(m_direction);
    const bool hasTransform = !m_srcExpression.empty();
    storage.WriteBool(hasTransform);
    // Without a transform, the record ends after the flag, just as the reader skips ReadTransform.
    if (!hasTransform) return;
    storage.WriteString(m_srcExpression);
    storage.WriteString(m_dstFormat);
}

Qmx_CorrItem* Qmx_CorrManagedImplicitRelationship::MapItem(const Qmx_CorrItem* item,
                                                           const Qmx_CorrContainer* anchor,
                                                           Qmx_CorrContainer* side,
                                                           bool itemIsSource, bool create) {
    // The exception names the end the item was passed for.
    if (!item) {
        if (itemIsSource) QMX_CORR_THROW(InvalidSrcItem);
        QMX_CORR_THROW(InvalidDstItem);
    }
    bool inside = false;
    const std::vector<const Qmx_CorrContainer*> path = PathBelow(item->GetParent(), anchor, inside);
    // An item that is not beneath the anchor cannot be mapped and is refused with its name.
    if (!inside) {
        const Vesk::StringBase<char> name = item->GetAbsoluteName();
        if (itemIsSource) QMX_CORR_THROW(InvalidSrcItem, name.c_str());
        QMX_CORR_THROW(InvalidDstItem, name.c_str());
    }
    // Worked: for the path [B, C] and destination D, the loop finds D's B and then that B's C. A
    // missing step with create off makes side null, and the method then returns null.
    for (const Qmx_CorrContainer* step : path) {
        if (!side) break;
        const Vesk::StringBase<char> name = step->GetName();
        Qmx_CorrContainer* next = side->GetContainer(name);
        if (!next && create) next = side->CreateContainer(name);
        side = next;
    }
    if (!side) return nullptr;
    // Only the item's name is transformed; container names are copied unchanged along the path.
    const Vesk::StringBase<char> name = TransformName(item->GetName());
    Qmx_CorrItem* result = side->GetItem(name);
    // The item is created only when `create` is true, which the callers set as allowCreate &&
    // m_canCreateItems.
    if (!result && create) result = side->CreateItem(name);
    return result;
}
