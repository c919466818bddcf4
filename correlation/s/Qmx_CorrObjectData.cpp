/*
 * Serializes an object's property map to a storage and back, and decides whether an object's data
 * is written as its own record or restored as the owner's default record. A map is stored as a
 * count followed, for each entry, by the name, a type tag and either a UINT32 or a string.
 * ArchiveObjectData stamps object data version 1 and writes a flag before the map.
 * RestoreObjectData demands that version, and a false flag yields the owner's default record
 * instead of reading a map.
 */
#include "Qmx_CorrObjectData.h"

#include "Qmx_CorrException.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrStorage.h"

namespace {
const char* const kSourceFile = "s/Qmx_CorrObjectData";
const char* const kRevision = "1";

// The fewest bytes one property takes in a record: an empty name, the tag and an integer.
const unsigned int kMinPropertyBytes = 12;

}  // namespace

Qmx_CorrObjectData::Qmx_CorrObjectData(Qmx_CorrObjectOwner* owner) : m_owner(owner) {}

Qmx_CorrObjectData::Qmx_CorrObjectData(Qmx_CorrObjectOwner* owner, Qmx_CorrStorage& storage)
    : m_owner(owner) {
    ReadPropertyMap(storage, m_properties);
}

Qmx_CorrObjectData::~Qmx_CorrObjectData() = default;

void Qmx_CorrObjectData::Archive(Qmx_CorrStorage& storage) const {
    WritePropertyMap(storage, m_properties);
}

void Qmx_CorrObjectData::WritePropertyMap(Qmx_CorrStorage& storage,
                                          const Qmx_CorrPropertyMap& map) {
    storage.WriteUINT32(static_cast<unsigned int>(map.size()));
    for (const auto& entry : map) {
        const Qmx_CorrPropertyValue& value = entry.second;
        // Any type tag above kString is refused, so only the INT32 and string cases below are ever
        // written.
        if (value.GetType() > Qmx_CorrPropertyValue::kString) QMX_CORR_THROW(IncorrectPropertyType);
        storage.WriteString(entry.first);
        storage.WriteUINT32(value.GetType());
        if (value.GetType() == Qmx_CorrPropertyValue::kINT32)
            storage.WriteUINT32(static_cast<unsigned int>(value.GetINT32()));
        else
            storage.WriteString(value.GetString());
    }
}

void Qmx_CorrObjectData::ReadPropertyMap(Qmx_CorrStorage& storage, Qmx_CorrPropertyMap& map) {
    map.clear();
    const unsigned int count = storage.ReadUINT32();
    // CheckCount is given the count together with the fewest bytes one entry can take, before any
    // entry is read.
    storage.CheckCount(count, kMinPropertyBytes);
    for (unsigned int i = 0; i < count; ++i) {
        const Vesk::StringBase<char> name = storage.ReadString();
        const unsigned int type = storage.ReadUINT32();
        Qmx_CorrPropertyValue value;
        // The tag decides which read follows; any tag other than kString or kINT32 throws
        // IncorrectPropertyType.
        if (type == Qmx_CorrPropertyValue::kString)
            value.SetString(storage.ReadString());
        else if (type == Qmx_CorrPropertyValue::kINT32)
            value.SetINT32(static_cast<int>(storage.ReadUINT32()));
        else
            QMX_CORR_THROW(IncorrectPropertyType);
        // A repeated name overwrites the earlier value, so its last occurrence in the record wins.
        map[name] = value;
    }
}

boost::shared_ptr<Qmx_CorrObjectData> Qmx_CorrObjectData::GetDefaultObjectData(
    Qmx_CorrObjectOwner* owner) {
    return owner->GetDefaultContainerData();
}

boost::shared_ptr<Qmx_CorrObjectData> Qmx_CorrObjectData::CreateObjectData(
    Qmx_CorrObjectOwner* owner) {
    return boost::shared_ptr<Qmx_CorrObjectData>(new Qmx_CorrObjectData(owner));
}

void Qmx_CorrObjectData::ReleaseDefaultObjectData(Qmx_CorrObjectOwner* owner) {
    owner->ReleaseDefaultContainerData();
}

void Qmx_CorrObjectData::ArchiveObjectData(Qmx_CorrStorage& storage,
                                           const boost::shared_ptr<Qmx_CorrObjectData>& record) {
    storage.GetData().objectDataVersion = 1;
    // A record held anywhere else as well (use_count above 1), such as the owner's default, is
    // written as a false flag only; on restore that flag hands back the owner's default record.
    const bool isPrivate = record.use_count() == 1;
    storage.WriteBool(isPrivate);
    if (isPrivate) record->Archive(storage);
}

boost::shared_ptr<Qmx_CorrObjectData> Qmx_CorrObjectData::RestoreObjectData(
    Qmx_CorrStorage& storage, Qmx_CorrObjectOwner* owner) {
    if (storage.GetData().objectDataVersion != 1) {
        QMX_CORR_THROW(
            InvalidDatabaseFormat, storage.GetName().c_str(),
            Qmx_CorrStorage::VersionReason("object data", storage.GetData().objectDataVersion, 1)
                .c_str());
    }
    // A false flag means no map follows in the storage.
    if (!storage.ReadBool()) return GetDefaultObjectData(owner);
    boost::shared_ptr<Qmx_CorrObjectData> record(new Qmx_CorrObjectData(owner, storage));
    return record;
}
