// GraphJson: the little JSON that corrdb's graph export and import need: a document tree with
// the line of every value, a reader that refuses what is not JSON, and the quoting of byte
// strings. Names in a database are bytes, JSON texts are Unicode; the writer keeps valid UTF-8
// as it is and writes every other byte B as the lone surrogate \uDCBB (B from 0x80 to 0xFF),
// which the reader turns back into that byte, so every name survives the round trip.
#ifndef CORRDB_GRAPHJSON_H
#define CORRDB_GRAPHJSON_H
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corrdb {

// A malformed document, or a document that does not say what the reader expects.
class JsonError : public std::runtime_error {
public:
    JsonError(int line, const std::string& reason) : std::runtime_error(reason), m_line(line) {}
    int Line() const { return m_line; }

private:
    int m_line;  // 1-based line of the input where the fault is
};

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Kind kind = kNull;
    int line = 0;                     // where the value starts
    bool boolean = false;             // kBool
    std::string text;                 // kString: the bytes; kNumber: the literal as written
    std::vector<JsonValue> elements;  // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in document order

    // The member named `key`, or null; throws JsonError when this is not an object.
    const JsonValue* Find(const std::string& key) const;
};

// The document in `text`: one value, surrounded by blanks only. Throws JsonError for bad
// syntax, a member named twice, nesting deeper than 64 levels, or trailing text.
JsonValue ParseJson(std::string_view text);

// The length of the valid UTF-8 sequence starting at text[at], or 0 when none starts there
// (ASCII bytes are not counted as sequences: they give 0 too).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// `bytes` as a JSON string literal, quotes included.
std::string JsonString(const std::string& bytes);

}  // namespace corrdb

#endif
