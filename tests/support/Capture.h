// What the library says while a test runs: the debug messages it sends to the standard error
// stream, and the records of the process tracer.
#ifndef QMX_TESTS_CAPTURE_H
#define QMX_TESTS_CAPTURE_H
#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Qmx_CorrDbg.h"
#include "Vesk_MsgManData.h"

namespace qmxtest {

// What reaches the standard error stream while `step` runs with debug output on.
template <class Step>
std::string DebugOutputOf(Step step) {
    Vesk_MsgManData::SetDebugOutput(true);
    ::testing::internal::CaptureStderr();
    step();
    std::string text = ::testing::internal::GetCapturedStderr();
    Vesk_MsgManData::SetDebugOutput(false);
    return text;
}

// What `object` writes as its dump at `indent`.
template <class T>
std::string DumpOf(const T& object, unsigned int indent) {
    std::ostringstream out;
    object.DbgDump(out, indent);
    return out.str();
}

// Sends the tracer's records to a string while it lives, with each category given at its
// level; the categories are switched off again at the end.
class TraceCapture {
public:
    TraceCapture(std::initializer_list<std::pair<const char*, unsigned>> levels)
        : m_levels(levels) {
        Qmx_CorrDbg::s_Tracer->SetOutput(m_log);
        for (const auto& level : m_levels)
            Qmx_CorrDbg::s_Tracer->SetTraceLevel(level.first, level.second);
    }
    ~TraceCapture() {
        for (const auto& level : m_levels) Qmx_CorrDbg::s_Tracer->RemoveTrace(level.first);
        Qmx_CorrDbg::s_Tracer->SetOutput(std::clog);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string Text() const { return m_log.str(); }

    // "<category>:<level> <message>" for each record that `source` (as "s/Qmx_CorrAlgo")
    // wrote, line numbers left out; records of other sources are left out too. A line that is
    // no record is kept whole, so that it fails any comparison.
    std::vector<std::string> Records(const std::string& source) const {
        static const std::string kHead = "QMX_CORR_TRACE:";
        const std::string file = ":" + source + "(";
        std::vector<std::string> records;
        std::istringstream lines(m_log.str());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(file), end = line.find("): ");
            if (line.compare(0, kHead.size(), kHead) != 0 || end == std::string::npos) {
                records.push_back(line);
            } else if (at != std::string::npos && at < end) {
                records.push_back(line.substr(kHead.size(), at - kHead.size()) + " " +
                                  line.substr(end + 3));
            }
        }
        return records;
    }

private:
    std::vector<std::pair<const char*, unsigned>> m_levels;
    std::ostringstream m_log;
};

}  // namespace qmxtest

#endif
