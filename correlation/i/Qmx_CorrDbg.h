// Qmx_CorrDbg: the library's diagnostics.
//  - Tracer: the process-wide trace facility behind s_Tracer. A trace statement names a
//    category and a level; it is written only when the level set for its category (or, for a
//    category without an entry, the level of "all") is at least the statement's level. The
//    levels come from OBR_QMX_CORR_DBG_TRACE when the library is loaded, e.g.
//    "CORR_ALGO=10;POOL=5:all=1", and may be changed later. Records go to std::clog, one line
//    each: "QMX_CORR_TRACE:<category>:<level>:<file>(<line>): <message>".
//  - TraceRecord: one record being written by a trace statement.
//  - Println and GetIndentString: the line printer of every DbgDump (three spaces an indent).
//  - Exception: a small formatted debug record.
// Threads: the tracer's levels and output are shared by the process under a lock; a record is
// put together apart and written whole, so records of different threads never mix within a
// line. The source position of SetSource, the record that TraceHead opens and the dump buffer
// belong to the calling thread.
#ifndef QMX_CORRDBG_H
#define QMX_CORRDBG_H
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <typeinfo>

#include "QmxCorrExport.h"
#include "VeskExport.h"

// The trace statement. `body` is a chain of stream insertions, e.g.
//     QMX_CORR_TRACE("ARCHIVE", 10, "Extracting stream '" << name << "'");
// Nothing of `body` is evaluated unless the record is allowed. The enclosing source file
// defines kSourceFile, the name the record carries. The record is written when `body` is
// complete: a statement inside `body` writes its own record first, and a throw from `body`
// writes nothing.
#define QMX_CORR_TRACE(category, level, body)                                                \
    do {                                                                                     \
        Qmx_CorrDbg::Tracer* const qmxTracer = Qmx_CorrDbg::s_Tracer;                        \
        if (qmxTracer && qmxTracer->IsEnabled() && qmxTracer->AllowTrace(category, level)) { \
            Qmx_CorrDbg::TraceRecord qmxRecord(kSourceFile, __LINE__, category, level);      \
            qmxRecord.GetText() << body;                                                     \
            qmxTracer->Write(qmxRecord);                                                     \
        }                                                                                    \
    } while (0)

// The same with a printf-style body (formatted as TraceFormat does).
#define QMX_CORR_TRACEF(category, level, ...)                                                \
    do {                                                                                     \
        Qmx_CorrDbg::Tracer* const qmxTracer = Qmx_CorrDbg::s_Tracer;                        \
        if (qmxTracer && qmxTracer->IsEnabled() && qmxTracer->AllowTrace(category, level)) { \
            Qmx_CorrDbg::TraceRecord qmxRecord(kSourceFile, __LINE__, category, level);      \
            qmxRecord.Format(__VA_ARGS__);                                                   \
            qmxTracer->Write(qmxRecord);                                                     \
        }                                                                                    \
    } while (0)

namespace Qmx_CorrDbg {

// One trace record while its statement puts it together: the head, then the body.
class QMX_CORR_EXPORT TraceRecord {
public:
    // Starts the text with the head: "QMX_CORR_TRACE:", the category (" " for a null one),
    // ":", the level, ":", the source file, "(", the line, "): ".
    TraceRecord(const char* sourceFile, std::uint32_t sourceLine, const char* category,
                unsigned level);
    TraceRecord(const TraceRecord&) = delete;
    TraceRecord& operator=(const TraceRecord&) = delete;

    std::ostream& GetText() { return m_text; }
    // Appends a printf-style text; one that would need 8192 bytes or more is replaced by
    // "ERROR: Formatted string too long.".
    void Format(const char* format, ...) VESK_PRINTF(2, 3);
    // The text so far, without a newline.
    std::string Str() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

class QMX_CORR_EXPORT Tracer {
public:
    // Reads and parses OBR_QMX_CORR_DBG_TRACE, reporting malformed items on std::clog.
    Tracer();
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    void SetTraceLevel(const char* category, unsigned level);
    // Erases the entry of exactly that name, if any.
    void RemoveTrace(const char* category);
    bool AllowTrace(const char* category, unsigned level) const;

    // Writes the record and a newline to the output at once, and flushes.
    void Write(const TraceRecord& record);

    // The parts of one record in the calling thread, called in this order: TraceHead opens a
    // record with the source set before, TraceFormat adds to it, TraceTail writes it. The
    // trace statements use TraceRecord and Write instead. TraceFormat with no record open
    // writes its text to the output as it is. `sourceFile` is kept, not copied, until
    // TraceHead: a statement's kSourceFile.
    void SetSource(const char* sourceFile, std::uint32_t sourceLine);
    void TraceHead(const char* category, unsigned level);
    // A text that would need 8192 bytes or more is replaced by
    // "ERROR: Formatted string too long.".
    void TraceFormat(const char* format, ...) VESK_PRINTF(2, 3);
    void TraceTail();

    // True exactly when some category has a level.
    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // A copy: another thread may change the levels meanwhile.
    std::map<std::string, std::uint32_t> GetLevels() const;
    // The stream that records go to; writing to it directly bypasses the tracer's lock.
    std::ostream& GetOutput() const;
    // Redirects records and messages (std::clog by default); the stream must outlive its use.
    // Records being written in other threads go wholly to one stream or the other.
    void SetOutput(std::ostream& output);

private:
    void ParseEnvironment();
    void ParseItem(std::string item);
    void WriteText(const std::string& text, bool endLine);

    std::atomic<bool> m_enabled;
    mutable std::mutex m_levelsMutex;               // guards m_levels
    std::map<std::string, std::uint32_t> m_levels;  // byte-wise order; "all" is the fallback
    mutable std::mutex m_outputMutex;               // guards m_output and writing to it
    std::ostream* m_output;                         // not owned
};

// The one tracer of the process; null only before the library's static initialisation and
// after its finalisation.
QMX_CORR_EXPORT extern Tracer* s_Tracer;

// Counts the translation units that need the tracer: the first one constructed creates it,
// the last one destroyed deletes it. This header defines one per file that includes it, so
// they run while libraries are loaded and unloaded, which the dynamic linker serialises.
class QMX_CORR_EXPORT DbgTracerInitCounter {
public:
    DbgTracerInitCounter();
    ~DbgTracerInitCounter();
};

// Writes indent x 3 spaces (8187 when that is 8192 or more), then the formatted text (or
// "ERROR: Formatted string too long." when it would need 8192 bytes or more), a newline, and
// flushes. Uses the calling thread's dump buffer.
QMX_CORR_EXPORT void Println(std::ostream& out, unsigned indent, const char* format, ...)
    VESK_PRINTF(3, 4);
// The indent of Println as text, in the calling thread's dump buffer (valid until its next
// dump call).
QMX_CORR_EXPORT const char* GetIndentString(unsigned indent);

// The dump of an object with nothing to show inside: `head`, "{", "}" through Println.
QMX_CORR_EXPORT void PrintEmptyBlock(std::ostream& out, unsigned indent, const std::string& head);

// The readable name of a class for dump head lines, e.g. "Qmx_CorrDb_Internal".
QMX_CORR_EXPORT std::string GetDumpName(const std::type_info& type);

// A debug record: where it was raised and a number; its text lives in the dump buffer of the
// thread that formatted it.
class QMX_CORR_EXPORT Exception {
public:
    Exception(const char* sourceFile, std::uint32_t line, std::int32_t number);

    // Formats the record's text into the calling thread's dump buffer (same limit as Println).
    static void Format(const char* format, ...) VESK_PRINTF(1, 2);
    // The calling thread's dump buffer: each thread has its own.
    static thread_local char s_dbg[8192];

    const char* GetSourceFile() const { return m_sourceFile; }
    std::uint32_t GetLine() const { return m_line; }
    std::int32_t GetNumber() const { return m_number; }

private:
    const char* m_sourceFile;
    std::uint32_t m_line;
    std::int32_t m_number;
};

// "Qmx_CorrDbg::Exception: <file>(<line>): [<number>] <text>", a newline, and a flush.
QMX_CORR_EXPORT std::ostream& operator<<(std::ostream& out, const Exception& exception);

}  // namespace Qmx_CorrDbg

namespace {
// Keeps the tracer alive for as long as this file's static objects may trace.
const Qmx_CorrDbg::DbgTracerInitCounter s_qmxDbgTracerInitCounter;
}  // namespace

#endif
