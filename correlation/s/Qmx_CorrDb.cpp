#include "Qmx_CorrDb.h"

Qmx_CorrDb::~Qmx_CorrDb() = default;

bool Qmx_CorrDb::IsStreamComplete(const Vesk::StringBase<char>&) const { return true; }
