// Vesk_Env: the process environment, only ever read here: any thread may call GetEnv, as
// long as the host does not change the environment (setenv) while other threads run.
#ifndef VESK_ENV_H
#define VESK_ENV_H
#include "VeskExport.h"

namespace Vesk_Env {

// The variable's text, or null when it is unset. The text stays valid until the environment
// changes.
VESK_EXPORT const char* GetEnv(const char* name);

}  // namespace Vesk_Env

#endif
