// Qmx_CorrStorageData: what every record reader and writer of one open database shares: the
// container and implicit-relationship tables that references are ordinals of, the swizzlers
// of the two pool managers, and the record-format versions. Owned by the archive; plain data.
// Nothing here throws but std::bad_alloc.
#ifndef QMX_CORRSTORAGEDATA_H
#define QMX_CORRSTORAGEDATA_H
#include <unordered_map>
#include <vector>

#include "QmxCorrExport.h"
#include "Qmx_CorrPtrSwizzlerT.h"

class Qmx_CorrContainerTable;
class Qmx_CorrManagedContainer;
class Qmx_CorrManagedImplicitRelationship;
class Qmx_CorrManagedItem;
class Qmx_CorrManagedExplicitRelationship;

struct QMX_CORR_EXPORT Qmx_CorrStorageData {
    // The record layouts this library writes.
    static constexpr unsigned int kContainerVersion = 1;
    static constexpr unsigned int kItemVersion = 2;
    static constexpr unsigned int kExpRelVersion = 1;
    static constexpr unsigned int kImpRelVersion = 1;
    static constexpr unsigned int kObjectDataVersion = 1;

    // Both tables hold only their null entry 0; no swizzlers; the versions written today.
    Qmx_CorrStorageData();

    // Makes the ordinal of each entry of both tables known to writers (IndexOf); call it
    // whenever the tables were filled for writing.
    void IndexTables();
    // The ordinal of `object` in the table IndexTables last saw, 0 for null; false when the
    // table does not hold it.
    bool IndexOf(const void* object, bool container, unsigned int& ordinal) const;

    // Entry 0 is null. While writing: the order in which they are written, which IndexTables
    // must have seen; while reading: the containers in the order their records are restored,
    // null for those that `containerTable`, when set, has not built yet.
    std::vector<Qmx_CorrManagedContainer*> containers;
    Qmx_CorrContainerTable* containerTable = nullptr;  // not owned
    std::vector<Qmx_CorrManagedImplicitRelationship*> implicitRelationships;  // same rules
    Qmx_CorrPtrSwizzlerT<Qmx_CorrManagedItem, unsigned int>* itemSwizzler;    // not owned
    Qmx_CorrPtrSwizzlerT<Qmx_CorrManagedExplicitRelationship, unsigned int>* expRelSwizzler;
    unsigned int containerVersion;
    unsigned int itemVersion;
    unsigned int expRelVersion;
    unsigned int impRelVersion;
    unsigned int objectDataVersion;

private:
    std::unordered_map<const void*, unsigned int> m_containerOrdinals;
    std::unordered_map<const void*, unsigned int> m_impRelOrdinals;
};

#endif
