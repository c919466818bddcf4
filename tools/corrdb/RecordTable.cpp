/*
 * Streams records as they arrive: the constructor writes the tsv header, each Write prints one
 * record, and Finish closes json's array. m_written decides json's opening bracket and the
 * separators between records.
 */
#include "RecordTable.h"

#include <ostream>
#include <utility>

namespace corrdb {

RecordTable::RecordTable(std::ostream& out, Format format, std::vector<std::string> keys,
                         std::size_t textFields)
    : m_out(out),
      m_format(format),
      m_keys(std::move(keys)),
      m_textFields(textFields == 0 ? m_keys.size() : textFields) {
    if (m_format == Format::kTsv) {
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_out << (i == 0 ? "" : "\t") << TsvField(m_keys[i]);
        m_out << "\n";
    }
}

void RecordTable::Write(const std::vector<Field>& fields) {
    // The first record opens the array and later records are preceded by a comma. When no record
    // is written, Finish prints [] instead.
    if (m_format == Format::kJson) m_out << (m_written == 0 ? "[\n  {" : ",\n  {");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        switch (m_format) {
            case Format::kText:
                if (i >= m_textFields) break;
                m_out << (i == 0 ? "" : " ") << (field.number ? field.text : TextName(field.text));
                break;
            case Format::kJson:
                // at() throws when a record has more fields than there are keys.
                m_out << (i == 0 ? "" : ", ") << JsonString(m_keys.at(i)) << ": "
                      << (field.number ? field.text : JsonString(field.text));
                break;
            case Format::kTsv:
                m_out << (i == 0 ? "" : "\t") << TsvField(field.text);
                break;
        }
    }
    m_out << (m_format == Format::kJson ? "}" : "\n");
    ++m_written;
}

void RecordTable::Finish() {
    // A repeated Finish writes nothing.
    if (m_finished) return;
    m_finished = true;
    if (m_format == Format::kJson) m_out << (m_written == 0 ? "[]\n" : "\n]\n");
}

}  // namespace corrdb
