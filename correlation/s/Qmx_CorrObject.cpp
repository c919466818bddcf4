/*
 * Reads and changes the named properties of a correlation object, each an INT32 or a string held
 * in the object's data record. Every read and every write that goes ahead first asks the property
 * registry whether the given accessor may use the name, and throws if it may not. Setters leave
 * the data alone when the held value already matches. Otherwise they obtain a writable record
 * through GetObjectDataForWrite, change its map and mark the owner modified so that a commit
 * writes the change. Getters throw when the name is missing or holds the other type.
 */
#include "Qmx_CorrObject.h"

#include <iostream>
#include <typeinfo>

#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrObjectData.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrPropertyRegistry.h"

namespace {
const char* const kSourceFile = "s/Qmx_CorrObject";
const char* const kRevision = "1";

// Property changes are changes of the database: a commit must write them.
void MarkModified(Qmx_CorrObjectData* data) {
    // A record with no owner is changed without any owner being marked.
    if (data->GetOwner()) data->GetOwner()->SetModified();
}

void CheckAccessor(const Vesk::StringBase<char>& name, const char* accessor) {
    // The registry decides for each name which accessor string is allowed; a mismatch throws
    // IncorrectPropertyAccessor carrying the name.
    if (!Qmx_CorrPropertyRegistry::GetInstance().IsProperAccessor(name, accessor))
        QMX_CORR_THROW(IncorrectPropertyAccessor, name.c_str());
}

// The value `name` holds, null when the object has no such property.
const Qmx_CorrPropertyValue* Held(const Qmx_CorrObject& object, const Vesk::StringBase<char>& name) {
    const Qmx_CorrPropertyMap& properties = object.GetProperties();
    const auto it = properties.find(name);
    return it == properties.end() ? nullptr : &it->second;
}

}  // namespace

Qmx_CorrObject::~Qmx_CorrObject() = default;

bool Qmx_CorrObject::DbgValidateState() const { return true; }

void Qmx_CorrObject::DbgDump(std::ostream& out, unsigned indent) const {
    Qmx_CorrDbg::PrintEmptyBlock(
        out, indent, Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrObject)) + ": '" + GetName() + "'");
}

void Qmx_CorrObject::DbgDump() const { DbgDump(std::cerr, 0); }

const Qmx_CorrPropertyMap& Qmx_CorrObject::GetProperties() const {
    return GetObjectData()->GetProperties();
}

bool Qmx_CorrObject::HasProperty(const Vesk::StringBase<char>& name) const {
    return GetProperties().count(name) != 0;
}

int Qmx_CorrObject::GetProperty_INT32(const Vesk::StringBase<char>& name,
                                      const char* accessor) const {
    CheckAccessor(name, accessor);
    auto it = GetProperties().find(name);
    // A missing name and a wrong type are reported as distinct exceptions, checked in that order
    // and only after the accessor check has passed.
    if (it == GetProperties().end()) QMX_CORR_THROW(PropertyDoesNotExist, name.c_str());
    if (it->second.GetType() != Qmx_CorrPropertyValue::kINT32)
        QMX_CORR_THROW(IncorrectPropertyType, name.c_str());
    return it->second.GetINT32();
}

const Vesk::StringBase<char>& Qmx_CorrObject::GetProperty_String(const Vesk::StringBase<char>& name,
                                                                 const char* accessor) const {
    CheckAccessor(name, accessor);
    auto it = GetProperties().find(name);
    if (it == GetProperties().end()) QMX_CORR_THROW(PropertyDoesNotExist, name.c_str());
    if (it->second.GetType() != Qmx_CorrPropertyValue::kString)
        QMX_CORR_THROW(IncorrectPropertyType, name.c_str());
    return it->second.GetString();
}

void Qmx_CorrObject::SetProperty_INT32(const Vesk::StringBase<char>& name, int value,
                                       const char* accessor) {
    const Qmx_CorrPropertyValue* held = Held(*this, name);
    // An unchanged value returns before GetObjectDataForWrite, so the record is not asked for
    // write access and the owner is not marked modified, yet the accessor is still checked.
    // Example: setting 5 over a held INT32 5 only runs CheckAccessor.
    if (held && held->GetType() == Qmx_CorrPropertyValue::kINT32 && held->GetINT32() == value)
        return CheckAccessor(name, accessor);
    Qmx_CorrObjectData* data = GetObjectDataForWrite();
    CheckAccessor(name, accessor);
    // operator[] creates the entry when the name is absent, so setting a property also adds it; a
    // value of the other type held under the name is overwritten through SetINT32.
    data->GetPropertiesForWrite()[name].SetINT32(value);
    MarkModified(data);
}

void Qmx_CorrObject::SetProperty_String(const Vesk::StringBase<char>& name,
                                        const Vesk::StringBase<char>& value, const char* accessor) {
    const Qmx_CorrPropertyValue* held = Held(*this, name);
    if (held && held->GetType() == Qmx_CorrPropertyValue::kString && held->GetString() == value)
        return CheckAccessor(name, accessor);
    // Copied first: `value` may be a reference into the very property it replaces.
    const Vesk::StringBase<char> copy = value;
    Qmx_CorrObjectData* data = GetObjectDataForWrite();
    CheckAccessor(name, accessor);
    // As with INT32, operator[] adds the property when absent, and the copy, not the caller's
    // reference, is stored.
    data->GetPropertiesForWrite()[name].SetString(copy);
    MarkModified(data);
}

void Qmx_CorrObject::DestroyProperty(const Vesk::StringBase<char>& name, const char* accessor) {
    // Destroying an absent name does nothing: it skips even the accessor check and leaves the
    // owner unmarked.
    if (!HasProperty(name)) return;
    CheckAccessor(name, accessor);
    Qmx_CorrObjectData* data = GetObjectDataForWrite();
    data->GetPropertiesForWrite().erase(name);
    MarkModified(data);
}
