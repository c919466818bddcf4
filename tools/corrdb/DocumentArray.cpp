/*
 * Streams a json or tsv array one element at a time: the tsv header is written at construction,
 * and json opens its bracket with the first element and closes it in Finish.
 */
#include "DocumentArray.h"

#include <ostream>
#include <string>

namespace corrdb {

DocumentArray::DocumentArray(std::ostream& out, Format format) : m_out(out), m_format(format) {
    if (m_format == Format::kTsv) m_out << kTsvHeader;
}

void DocumentArray::Add(const JsonValue& element) {
    if (m_format == Format::kJson) {
        m_out << (m_added == 0 ? "[\n  " : ",\n  ");
        WriteJsonValue(m_out, element, "  ");
    } else {
        WriteTsvValue(m_out, element, std::to_string(m_added));
    }
    ++m_added;
}

void DocumentArray::Finish() {
    // Finish must run even when nothing was added, since an empty json array only appears here as
    // [].
    if (m_format == Format::kJson) m_out << (m_added == 0 ? "[]\n" : "\n]\n");
}

}  // namespace corrdb
