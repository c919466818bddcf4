// RecordTable: records of the same few fields (a name, or a name and a count), written one by
// one as a command finds them, so that a listing of millions of items needs no memory for
// them. text writes a record's fields on one line separated by blanks, names as TextName
// writes them; json writes an array of objects, one per line; tsv a header and rows.
#ifndef CORRDB_RECORDTABLE_H
#define CORRDB_RECORDTABLE_H
#include <iosfwd>
#include <string>
#include <vector>

#include "Output.h"

namespace corrdb {

class RecordTable {
public:
    // A field's value: text, or a whole number written as one.
    struct Field {
        Field(std::string value) : text(std::move(value)) {}  // NOLINT: fields read as values
        Field(const char* value) : text(value) {}             // NOLINT
        Field(long long value) : text(std::to_string(value)), number(true) {}  // NOLINT
        Field(unsigned long value) : Field(static_cast<long long>(value)) {}   // NOLINT
        Field(int value) : Field(static_cast<long long>(value)) {}             // NOLINT
        std::string text;
        bool number = false;
    };

    // Text leaves out the fields after the first `textFields` (a kind that text output shows
    // another way, such as the "/" that ends a container's name).
    RecordTable(std::ostream& out, Format format, std::vector<std::string> keys,
                std::size_t textFields = 0);
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    // One record, a value for each key.
    void Write(const std::vector<Field>& fields);

    // Ends the output (json's closing bracket); the table writes nothing more after it.
    void Finish();

private:
    std::ostream& m_out;
    Format m_format;
    std::vector<std::string> m_keys;
    std::size_t m_textFields;
    unsigned long m_written = 0;
    bool m_finished = false;
};

}  // namespace corrdb

#endif
