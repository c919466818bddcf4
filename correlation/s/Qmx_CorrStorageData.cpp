/*
 * Holds the object tables and swizzlers through which Qmx_CorrStorage reads and writes references,
 * plus reverse maps from each object to its ordinal.
 */
#include "Qmx_CorrStorageData.h"

// Each table starts with a null entry, so that ordinal 0 means null.
Qmx_CorrStorageData::Qmx_CorrStorageData()
    : containers(1, nullptr),
      implicitRelationships(1, nullptr),
      itemSwizzler(nullptr),
      expRelSwizzler(nullptr),
      containerVersion(kContainerVersion),
      itemVersion(kItemVersion),
      expRelVersion(kExpRelVersion),
      impRelVersion(kImpRelVersion),
      objectDataVersion(kObjectDataVersion) {}

namespace {

template <class T>
void Index(const std::vector<T*>& table, std::unordered_map<const void*, unsigned int>& ordinals) {
    ordinals.clear();
    // Starts at 1 to skip the null slot. If an object appears twice, emplace keeps its first
    // ordinal. IndexTables must run after the tables are filled, or IndexOf misses the later
    // entries.
    for (std::size_t i = 1; i < table.size(); ++i)
        ordinals.emplace(table[i], static_cast<unsigned int>(i));
}

}  // namespace

void Qmx_CorrStorageData::IndexTables() {
    Index(containers, m_containerOrdinals);
    Index(implicitRelationships, m_impRelOrdinals);
}

bool Qmx_CorrStorageData::IndexOf(const void* object, bool container,
                                  unsigned int& ordinal) const {
    ordinal = 0;
    if (!object) return true;
    const auto& ordinals = container ? m_containerOrdinals : m_impRelOrdinals;
    const auto found = ordinals.find(object);
    if (found == ordinals.end()) return false;
    ordinal = found->second;
    return true;
}
