/*
 * Base-class defaults: every stream counts as complete, no stored bytes are offered, and
 * commit-time writes are refused.
 */
#include "Qmx_CorrDb.h"

Qmx_CorrDb::~Qmx_CorrDb() = default;

bool Qmx_CorrDb::IsStreamComplete(const Vesk::StringBase<char>&) const { return true; }

std::shared_ptr<const Vesk::ByteSource> Qmx_CorrDb::GetStoredBytes(
    const Vesk::StringBase<char>&) const {
    return nullptr;
}

bool Qmx_CorrDb::WriteAtCommit(const Vesk::StringBase<char>&, std::uint32_t, CommitWriter) {
    return false;
}
