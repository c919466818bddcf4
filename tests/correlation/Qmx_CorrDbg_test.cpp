/*
 * Tests the correlation tracer from its environment variable to its written records. TracerFromEnv
 * builds a fresh Tracer from a given value and captures what it echoes to std::clog, so each
 * parsing case starts clean. The fixture tests instead use the process-wide tracer, which every
 * test shares. SetUp points its output at a string, and TearDown restores std::clog and drops the
 * CORR_ALGO level, so no setting leaks into later tests.
 */
#include "Qmx_CorrDbg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The expected trace records name this as their source file, next to the line of the statement
// that wrote them.
constexpr const char* kSourceFile = "s/Qmx_CorrAlgo";

// Builds a tracer from `value` of the environment variable (null: unset) and keeps what the
// tracer wrote to std::clog while doing so.
class TracerFromEnv {
public:
    explicit TracerFromEnv(const char* value) {
        value ? ::setenv("OBR_QMX_CORR_DBG_TRACE", value, 1) : ::unsetenv("OBR_QMX_CORR_DBG_TRACE");
        // std::clog is redirected only while the tracer is built, so the log holds just the echo
        // of parsing.
        std::streambuf* old = std::clog.rdbuf(m_log.rdbuf());
        m_tracer = std::make_unique<Qmx_CorrDbg::Tracer>();
        std::clog.rdbuf(old);
        ::unsetenv("OBR_QMX_CORR_DBG_TRACE");
    }
    Qmx_CorrDbg::Tracer* operator->() { return m_tracer.get(); }
    std::string Log() const { return m_log.str(); }

private:
    std::ostringstream m_log;
    std::unique_ptr<Qmx_CorrDbg::Tracer> m_tracer;
};

using Levels = std::map<std::string, std::uint32_t>;

// Items are split at ';' and ':', trimmed, split at their last '=' and echoed; malformed ones
// are reported and skipped; names are case-sensitive but for "all"; a later entry wins.
TEST(CorrDbgTracer, VariableIsParsedAndEchoed) {
    const struct {
        const char* value;
        Levels levels;
        std::string log;
    } cases[] = {
        {nullptr, {}, ""},
        {" CORR_ALGO=10 ;\tPOOL=5:all=1",
         {{"CORR_ALGO", 10}, {"POOL", 5}, {"all", 1}},
         "TRACE enabled: CORR_ALGO = 10\nTRACE enabled: POOL = 5\nTRACE enabled: all = 1\n"},
        {"CORR_ALGO;POOL=x;BUILD=2",
         {{"BUILD", 2}},
         "Format of TRACE init variable is invalid. No trace level specified.\n"
         "Ignoring item: CORR_ALGO\n"
         "Format of TRACE init variable is invalid. Invalid level specified.\n"
         "Ignoring item: POOL=x\n"
         "TRACE enabled: BUILD = 2\n"},
        {"a=b=4;POOL=1;POOL=7",
         {{"POOL", 7}, {"a=b", 4}},
         "TRACE enabled: a=b = 4\nTRACE enabled: POOL = 1\nTRACE enabled: POOL = 7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        TracerFromEnv tracer(c.value);
        // A tracer counts as enabled exactly when at least one item was parsed into a level.
        EXPECT_EQ(tracer->IsEnabled(), !c.levels.empty());
        EXPECT_EQ(tracer->GetLevels(), c.levels);
        EXPECT_EQ(tracer.Log(), c.log);
    }
}

TEST(CorrDbgTracer, OwnEntryHidesAllAndRemovalFallsBack) {
    // "ALL" matches "all" whatever its case, giving 10. POOL's own entry of 1 hides that 10, so
    // POOL at 5 is refused. "corr_algo" does not match CORR_ALGO, which falls back to 10 and so
    // refuses 20. ARCHIVE, with no entry, gets 10.
    TracerFromEnv tracer("ALL=10;POOL=1;corr_algo=20");
    EXPECT_FALSE(tracer->AllowTrace("CORR_ALGO", 20));  // names but "all" are case-sensitive
    EXPECT_FALSE(tracer->AllowTrace("POOL", 5));
    EXPECT_TRUE(tracer->AllowTrace("POOL", 1));
    EXPECT_TRUE(tracer->AllowTrace("ARCHIVE", 10));
    EXPECT_FALSE(tracer->AllowTrace("ARCHIVE", 11));
    tracer->RemoveTrace("POOL");
    // With its own entry gone, POOL falls back to all's 10, which allows 5.
    EXPECT_TRUE(tracer->AllowTrace("POOL", 5));
    tracer->RemoveTrace("all");
    tracer->RemoveTrace("corr_algo");
    EXPECT_FALSE(tracer->IsEnabled());
    tracer->SetTraceLevel("BUILD", 10);
    EXPECT_TRUE(tracer->IsEnabled());
    EXPECT_TRUE(tracer->AllowTrace("BUILD", 10));
    EXPECT_FALSE(tracer->AllowTrace(nullptr, 0));
}

// Points the process-wide tracer at a string for one test.
class CorrDbgTraceStatement : public ::testing::Test {
protected:
    void SetUp() override { Qmx_CorrDbg::s_Tracer->SetOutput(m_out); }
    void TearDown() override {
        Qmx_CorrDbg::s_Tracer->SetOutput(std::clog);
        Qmx_CorrDbg::s_Tracer->RemoveTrace("CORR_ALGO");
    }
    std::ostringstream m_out;
};

TEST_F(CorrDbgTraceStatement, RecordIsWrittenOnlyWhenAllowedAndBuiltOnlyThen) {
    int calls = 0;
    const auto CountedArgument = [](int* counted) {
        ++*counted;
        return 42;
    };
    // At level 9, a level-10 statement is refused before its arguments are evaluated, so the
    // counter stays 0.
    Qmx_CorrDbg::s_Tracer->SetTraceLevel("CORR_ALGO", 9);
    QMX_CORR_TRACE("CORR_ALGO", 10, "value " << CountedArgument(&calls));
    QMX_CORR_TRACEF("CORR_ALGO", 10, "value %d", CountedArgument(&calls));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m_out.str(), "");

    Qmx_CorrDbg::s_Tracer->SetTraceLevel("CORR_ALGO", 10);
    // Records the line of the next statement, which the first expected record names.
    const int line = __LINE__ + 1;
    QMX_CORR_TRACE("CORR_ALGO", 10, "value " << CountedArgument(&calls));
    // Allowed because the statement's level 9 is at most the set level of 10.
    QMX_CORR_TRACEF("CORR_ALGO", 9, "value %d", CountedArgument(&calls));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m_out.str(), "QMX_CORR_TRACE:CORR_ALGO:10:s/Qmx_CorrAlgo(" + std::to_string(line) +
                               "): value 42\nQMX_CORR_TRACE:CORR_ALGO:9:s/Qmx_CorrAlgo(" +
                               std::to_string(line + 1) + "): value 42\n");
}

// What overruns the formatting buffer is reported, neither cut nor written past; indentation
// stops at the buffer's size.
TEST_F(CorrDbgTraceStatement, OverlongRecordsAndDumpLinesAreReportedNotCut) {
    // The 8192 characters overrun the buffer, so only the error text is written, with no newline.
    Qmx_CorrDbg::s_Tracer->TraceFormat("%s", std::string(8192, 'a').c_str());
    EXPECT_EQ(m_out.str(), "ERROR: Formatted string too long.");
    std::ostringstream out;
    // The 3000-column indent is clipped at the buffer's size, leaving 8187 blanks before the
    // brace.
    Qmx_CorrDbg::Println(out, 3000, "{");
    EXPECT_EQ(out.str(), std::string(8187, ' ') + "{\n");
    out.str("");
    Qmx_CorrDbg::Println(out, 0, "%s", std::string(9000, 'x').c_str());
    EXPECT_EQ(out.str(), "ERROR: Formatted string too long.\n");
}

}  // namespace
