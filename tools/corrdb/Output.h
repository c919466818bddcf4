// Output: the forms in which corrdb's commands print what they find. text is for people: one
// record per line, names written as export writes them (a name with blanks, quotes or control
// bytes in double quotes with escapes), so a name holding a newline still takes one line.
// json is one document for scripts (names as in export's JSON). tsv is a header line and one
// line per record, fields separated by tabs, with tab, newline, carriage return and backslash
// written as \t, \n, \r and \\.
#ifndef CORRDB_OUTPUT_H
#define CORRDB_OUTPUT_H
#include <iosfwd>
#include <string>

#include "Commands.h"
#include "GraphJson.h"

namespace corrdb {

enum class Format { kText, kJson, kTsv };

// Takes "--format text|json|tsv" out of `args`; text when it is not there. Throws UsageError
// for another form, a missing value or the option given twice.
Format TakeFormat(Args& args);

// A name as one word of text output.
std::string TextName(const std::string& name);

// A field of tsv output.
std::string TsvField(const std::string& text);

// Builders of the documents that commands print whole (show, info, stats).
JsonValue ObjectValue();
JsonValue ArrayValue();
JsonValue TextValue(const std::string& text);
JsonValue NumberValue(long long number);
JsonValue BoolValue(bool value);
JsonValue& Add(JsonValue& object, const std::string& key, JsonValue value);
JsonValue& Append(JsonValue& array, JsonValue value);

// `document` as json (indented, one member per line), or as tsv: a "key\tvalue" header, then
// one line per value with its path of member names and array positions joined by "."
// ("incoming.0.from.1"). Text output is each command's own.
void WriteDocument(std::ostream& out, Format format, const JsonValue& document);

// The pieces WriteDocument is made of, for DocumentArray: `value` as json indented by
// `indent`, and as tsv lines whose keys start with `path`.
void WriteJsonValue(std::ostream& out, const JsonValue& value, const std::string& indent);
void WriteTsvValue(std::ostream& out, const JsonValue& value, const std::string& path);
extern const char* const kTsvHeader;

}  // namespace corrdb

#endif
