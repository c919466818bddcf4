// DocumentArray: a document that is an array, written element by element so that it needs
// memory for one element only (corrdb dump's listing of a whole database): json and tsv as
// WriteDocument would write the whole array.
#ifndef CORRDB_DOCUMENTARRAY_H
#define CORRDB_DOCUMENTARRAY_H
#include <iosfwd>

#include "Output.h"

namespace corrdb {

class DocumentArray {
public:
    DocumentArray(std::ostream& out, Format format);
    DocumentArray(const DocumentArray&) = delete;
    DocumentArray& operator=(const DocumentArray&) = delete;

    void Add(const JsonValue& element);
    void Finish();

private:
    std::ostream& m_out;
    Format m_format;
    unsigned long m_added = 0;
};

}  // namespace corrdb

#endif
