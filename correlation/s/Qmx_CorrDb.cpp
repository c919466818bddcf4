#include "Qmx_CorrDb.h"

Qmx_CorrDb::~Qmx_CorrDb() = default;

bool Qmx_CorrDb::IsStreamComplete(const Vesk::StringBase<char>&) const { return true; }

std::shared_ptr<const Vesk::ByteSource> Qmx_CorrDb::GetStoredBytes(
    const Vesk::StringBase<char>&) const {
    return nullptr;
}
