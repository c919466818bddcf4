/*
 * Provides tracing and debug dump helpers. A Tracer reads per-category levels from the
 * OBR_QMX_CORR_DBG_TRACE environment variable and decides which traces to allow. Trace text is
 * built either in a TraceRecord or through the per-thread TraceHead/TraceFormat/TraceTail
 * sequence, and then written to one shared stream under a mutex. Println, GetIndentString and
 * Exception all reuse one thread_local buffer, Exception::s_dbg. Because of that, indenting or
 * printing in a thread overwrites the last exception message stored in that same thread.
 */
#include "Qmx_CorrDbg.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "Vesk_Env.h"
#include "Vesk_Fmt.h"
#include "Vesk_StringBase.h"

namespace Qmx_CorrDbg {

namespace {

constexpr std::size_t kBufferSize = 8192;
// The most spaces an indent may fill: the largest multiple of three below the buffer size.
constexpr std::uint32_t kMaxIndentSpaces = 2729 * 3;
constexpr const char* kTooLong = "ERROR: Formatted string too long.";

// Counts live DbgTracerInitCounter objects. s_Tracer exists only while this count is above zero.
std::atomic<unsigned> g_initCounter{0};

// Each thread formats in a trace buffer of its own, and dumps in its own (Exception::s_dbg).
// Plain arrays rather than objects: they stay usable to the thread's very end, also from
// destructors that run after the thread's objects are gone.
thread_local char t_traceBuffer[kBufferSize];
// FormatInto and FillIndent write up to kBufferSize bytes into s_dbg, so both buffers must have
// this exact size.
static_assert(sizeof(Exception::s_dbg) == kBufferSize, "the dump buffer is a format buffer");

// The record that TraceHead opens in this thread, and the source set before it. The record is
// made by TraceHead and freed by TraceTail: a plain pointer, for the same reason as above.
thread_local const char* t_sourceFile = "";
thread_local std::uint32_t t_sourceLine = 0;
// Null when no head is open in this thread. TraceFormat uses this to choose between appending to
// the record and writing straight to the output.
thread_local TraceRecord* t_openRecord = nullptr;

// Formats into one of the 8192-byte buffers; a text that does not fit whole is replaced, never
// cut.
void FormatInto(char* buffer, const char* format, std::va_list args) {
    // A negative result, or one of kBufferSize or more, means the text plus its terminator did not
    // fit. For example, a result of 8192 leaves no room for the '\0'.
    const int needed = Vesk_Fmt::VFormat(buffer, kBufferSize, format, args);
    if (needed < 0 || static_cast<std::size_t>(needed) >= kBufferSize) {
        std::strcpy(buffer, kTooLong);
    }
}

void FillIndent(unsigned indent) {
    // Unsigned 32-bit arithmetic, as stored dumps were made with it.
    std::uint32_t spaces = static_cast<std::uint32_t>(indent) * 3u;
    // The product can wrap before this check, since it is computed in 32 bits. Small indents map
    // directly: an indent of 4 gives 12 spaces.
    if (spaces >= kBufferSize) spaces = kMaxIndentSpaces;
    std::memset(Exception::s_dbg, ' ', spaces);
    Exception::s_dbg[spaces] = '\0';
}

}  // namespace

Tracer* s_Tracer = nullptr;

TraceRecord::TraceRecord(const char* sourceFile, std::uint32_t sourceLine, const char* category,
                         unsigned level) {
    m_text << "QMX_CORR_TRACE:" << (category ? category : " ") << ":" << level << ":"
           << (sourceFile ? sourceFile : "") << "(" << sourceLine << "): ";
}

void TraceRecord::Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    FormatInto(t_traceBuffer, format, args);
    va_end(args);
    // The text is copied out at once, because the next format call in this thread reuses
    // t_traceBuffer.
    m_text << t_traceBuffer;
}

Tracer::Tracer() : m_enabled(false), m_output(&std::clog) {
    ParseEnvironment();
    // Set after parsing, so tracing is enabled only if at least one item parsed.
    m_enabled = !m_levels.empty();
}

Tracer::~Tracer() = default;

void Tracer::ParseEnvironment() {
    const Vesk::StringBase<char> value = Vesk_Env::GetEnv("OBR_QMX_CORR_DBG_TRACE");
    Vesk::StringBase<char>::size_type pos = 0, start = 0, length = 0;
    // Items are separated by ';' or ':'.
    while (value.NextTokenRange(";:", pos, start, length)) {
        ParseItem(value.substr(start, length));
    }
}

// Runs only from the constructor, which is why m_levels is not locked here.
void Tracer::ParseItem(std::string text) {
    Vesk::StringBase<char> item = text;
    item.Trim();
    if (item.empty()) return;
    // The split is at the last '=', so "a=b=3" gives the name "a=b" and the level 3.
    const std::size_t equals = item.GetIndexOfLastChar('=');
    if (equals == Vesk::StringBase<char>::npos) {
        *m_output << "Format of TRACE init variable is invalid. No trace level specified.\n"
                  << "Ignoring item: " << item << "\n";
        m_output->flush();
        return;
    }
    Vesk::StringBase<char> name = item.substr(0, equals);
    Vesk::StringBase<char> levelText = item.substr(equals + 1);
    name.Trim();
    levelText.Trim();
    std::uint32_t level = 0;
    if (!levelText.GetUINT32(level)) {
        *m_output << "Format of TRACE init variable is invalid. Invalid level specified.\n"
                  << "Ignoring item: " << item << "\n";
        m_output->flush();
        return;
    }
    // Any spelling of "all" is stored in lower case, since AllowTrace looks up the fallback as
    // "all". A later item with the same name replaces an earlier one.
    if (name.CompareNoCase("all") == 0) name = "all";
    m_levels[name] = level;
    *m_output << "TRACE enabled: " << name << " = " << level << "\n";
}

void Tracer::SetTraceLevel(const char* category, unsigned level) {
    std::lock_guard<std::mutex> lock(m_levelsMutex);
    m_levels[category ? category : ""] = level;
    m_enabled = !m_levels.empty();
}

void Tracer::RemoveTrace(const char* category) {
    std::lock_guard<std::mutex> lock(m_levelsMutex);
    m_levels.erase(category ? category : "");
    m_enabled = !m_levels.empty();
}

bool Tracer::AllowTrace(const char* category, unsigned level) const {
    std::lock_guard<std::mutex> lock(m_levelsMutex);
    auto entry = m_levels.find(category ? category : "");
    // An exact category entry wins over "all", even when its level is lower. For example, with
    // net=1 and all=5, net at level 3 is refused.
    if (entry == m_levels.end()) entry = m_levels.find("all");
    return entry != m_levels.end() && level <= entry->second;
}

std::map<std::string, std::uint32_t> Tracer::GetLevels() const {
    std::lock_guard<std::mutex> lock(m_levelsMutex);
    return m_levels;
}

std::ostream& Tracer::GetOutput() const {
    std::lock_guard<std::mutex> lock(m_outputMutex);
    // The lock covers only reading the pointer. Writes made through the returned stream are not
    // serialized.
    return *m_output;
}

void Tracer::SetOutput(std::ostream& output) {
    std::lock_guard<std::mutex> lock(m_outputMutex);
    m_output = &output;
}

void Tracer::Write(const TraceRecord& record) { WriteText(record.Str(), true); }

void Tracer::WriteText(const std::string& text, bool endLine) {
    std::lock_guard<std::mutex> lock(m_outputMutex);
    *m_output << text;
    if (endLine) {
        *m_output << '\n';
        m_output->flush();
    }
}

// The file and line stay in force for every later TraceHead in this thread until they are set
// again.
void Tracer::SetSource(const char* sourceFile, std::uint32_t sourceLine) {
    t_sourceFile = sourceFile ? sourceFile : "";
    t_sourceLine = sourceLine;
}

void Tracer::TraceHead(const char* category, unsigned level) {
    delete t_openRecord;  // one left open by an earlier head is dropped
    t_openRecord = new TraceRecord(t_sourceFile, t_sourceLine, category, level);
}

void Tracer::TraceFormat(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    FormatInto(t_traceBuffer, format, args);
    va_end(args);
    if (t_openRecord) {
        t_openRecord->GetText() << t_traceBuffer;
    } else {
        // Without an open head, the text goes out at once and no line is ended.
        WriteText(t_traceBuffer, false);
    }
}

void Tracer::TraceTail() {
    std::unique_ptr<TraceRecord> record(t_openRecord);
    t_openRecord = nullptr;
    // With no open record, only a newline is written.
    WriteText(record ? record->Str() : std::string(), true);
}

DbgTracerInitCounter::DbgTracerInitCounter() {
    // Only the first counter creates the Tracer, and only the last one destroyed deletes it.
    if (g_initCounter++ == 0) s_Tracer = new Tracer();
}

DbgTracerInitCounter::~DbgTracerInitCounter() {
    if (--g_initCounter == 0) {
        delete s_Tracer;
        s_Tracer = nullptr;
    }
}

void Println(std::ostream& out, unsigned indent, const char* format, ...) {
    // The indent is written out before formatting, because the formatted text then overwrites the
    // same buffer.
    FillIndent(indent);
    out << Exception::s_dbg;
    std::va_list args;
    va_start(args, format);
    FormatInto(Exception::s_dbg, format, args);
    va_end(args);
    out << Exception::s_dbg << '\n';
    out.flush();
}

const char* GetIndentString(unsigned indent) {
    FillIndent(indent);
    // Valid only until the next indent, Println or Exception::Format call in this thread.
    return Exception::s_dbg;
}

void PrintEmptyBlock(std::ostream& out, unsigned indent, const std::string& head) {
    Println(out, indent, "%s", head.c_str());
    Println(out, indent, "{");
    Println(out, indent, "}");
}

std::string GetDumpName(const std::type_info& type) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A status of 0 means demangling succeeded. Otherwise the raw type name is kept.
    std::string name = status == 0 && readable ? readable : type.name();
    std::free(readable);
    return name;
}

thread_local char Exception::s_dbg[kBufferSize];

Exception::Exception(const char* sourceFile, std::uint32_t line, std::int32_t number)
    : m_sourceFile(sourceFile ? sourceFile : ""), m_line(line), m_number(number) {}

// The message goes to the thread's s_dbg, not to this object. The last Format call in the thread
// is the one operator<< shows.
void Exception::Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    FormatInto(s_dbg, format, args);
    va_end(args);
}

std::ostream& operator<<(std::ostream& out, const Exception& exception) {
    out << "Qmx_CorrDbg::Exception: " << exception.GetSourceFile() << "(" << exception.GetLine()
        << "): [" << exception.GetNumber() << "] " << Exception::s_dbg << '\n';
    out.flush();
    return out;
}

}  // namespace Qmx_CorrDbg
