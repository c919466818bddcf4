// Runs with OBR_QMX_CORR_DBG_TRACE set in the environment before the library is loaded, so
// it checks what the process-wide tracer made of it at load time.
#include <gtest/gtest.h>

#include "Qmx_CorrDbg.h"

namespace {

TEST(CorrDbgLoad, TracerReadsTheVariableWhenTheLibraryIsLoaded) {
    ASSERT_NE(Qmx_CorrDbg::s_Tracer, nullptr);
    EXPECT_TRUE(Qmx_CorrDbg::s_Tracer->AllowTrace("POOL", 3));
    EXPECT_FALSE(Qmx_CorrDbg::s_Tracer->AllowTrace("POOL", 4));
    EXPECT_TRUE(Qmx_CorrDbg::s_Tracer->AllowTrace("CORR_ALGO", 10));
}

}  // namespace
