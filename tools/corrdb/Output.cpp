/*
 * Implements the --format option and the json and tsv forms. Commands build a JsonValue tree with
 * the builders; Add and Append return a reference to the child just stored, so it can be filled in
 * place. WriteDocument then prints the tree as indented JSON or flattens it into key and value
 * lines. TsvField escapes single tsv fields, and TextName quotes words for text output.
 */
#include "Output.h"

#include <ostream>
#include <utility>

#include "Cli.h"
#include "GraphText.h"

namespace corrdb {

const char* const kTsvHeader = "key\tvalue\n";

namespace {

// Only kind and text are set here; boolean keeps its default and is set only by BoolValue.
JsonValue Value(JsonValue::Kind kind, std::string text = std::string()) {
    JsonValue value;
    value.kind = kind;
    value.text = std::move(text);
    return value;
}

}  // namespace

Format TakeFormat(Args& args) {
    Format format = Format::kText;
    bool given = false;
    // i advances only past other words. On a match the option and its value are erased and i stays
    // put, so the word that moved into place is checked next. For example,
    // {"a","--format","json","b"} becomes {"a","b"}, and i=1 then looks at "b".
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--format") {
            ++i;
            continue;
        }
        // A second --format is refused even when it repeats the same value.
        if (given) throw UsageError("--format given twice");
        if (i + 1 == args.size()) throw UsageError("--format needs text, json or tsv");
        const std::string& name = args[i + 1];
        if (name == "text")
            format = Format::kText;
        else if (name == "json")
            format = Format::kJson;
        else if (name == "tsv")
            format = Format::kTsv;
        else
            throw UsageError("--format must be text, json or tsv, not " + name);
        given = true;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    }
    return format;
}

std::string TextName(const std::string& name) { return QuoteWord(name, nullptr); }

std::string TsvField(const std::string& text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\t':
                field += "\\t";
                break;
            case '\n':
                field += "\\n";
                break;
            case '\r':
                field += "\\r";
                break;
            case '\\':
                field += "\\\\";
                break;
            default:
                field += c;
        }
    }
    return field;
}

JsonValue ObjectValue() { return Value(JsonValue::kObject); }
JsonValue ArrayValue() { return Value(JsonValue::kArray); }
JsonValue TextValue(const std::string& text) { return Value(JsonValue::kString, text); }
// The number is kept as decimal text and written unquoted.
JsonValue NumberValue(long long number) {
    return Value(JsonValue::kNumber, std::to_string(number));
}

JsonValue BoolValue(bool value) {
    JsonValue json = Value(JsonValue::kBool);
    json.boolean = value;
    return json;
}

// The returned reference points into members, so a later Add on the same object may move it. Keys
// are not checked for duplicates; repeated keys are all kept in order.
JsonValue& Add(JsonValue& object, const std::string& key, JsonValue value) {
    object.members.emplace_back(key, std::move(value));
    return object.members.back().second;
}

JsonValue& Append(JsonValue& array, JsonValue value) {
    array.elements.push_back(std::move(value));
    return array.elements.back();
}

void WriteJsonValue(std::ostream& out, const JsonValue& value, const std::string& indent) {
    const bool object = value.kind == JsonValue::kObject;
    switch (value.kind) {
        case JsonValue::kString:
            out << JsonString(value.text);
            return;
        case JsonValue::kNumber:
            out << value.text;
            return;
        case JsonValue::kBool:
            out << (value.boolean ? "true" : "false");
            return;
        case JsonValue::kNull:
            out << "null";
            return;
        case JsonValue::kArray:
        case JsonValue::kObject:
            break;
    }
    // An empty object or array is written as {} or [] on one line.
    const std::size_t size = object ? value.members.size() : value.elements.size();
    out << (object ? '{' : '[');
    if (size == 0) {
        out << (object ? '}' : ']');
        return;
    }
    const std::string inner = indent + "  ";
    for (std::size_t i = 0; i < size; ++i) {
        // Each entry goes on its own line, indented two blanks deeper than its container, with a
        // comma before every entry but the first. For example, {"a":1} at indent "" prints {, then
        // a line of two blanks and "a": 1, then }.
        out << (i == 0 ? "\n" : ",\n") << inner;
        if (object) out << JsonString(value.members[i].first) << ": ";
        WriteJsonValue(out, object ? value.members[i].second : value.elements[i], inner);
    }
    out << "\n" << indent << (object ? '}' : ']');
}

// Keys are joined with "." and array elements are named by their index. For example,
// {"incoming":[{"from":["x","y"]}]} gives the line incoming.0.from.1 followed by a tab and y. An
// empty object or array writes no line, and a top-level scalar gets an empty key.
void WriteTsvValue(std::ostream& out, const JsonValue& value, const std::string& path) {
    const auto below = [&path](const std::string& key) {
        return path.empty() ? key : path + "." + key;
    };
    if (value.kind == JsonValue::kObject) {
        for (const auto& member : value.members)
            WriteTsvValue(out, member.second, below(member.first));
    } else if (value.kind == JsonValue::kArray) {
        for (std::size_t i = 0; i < value.elements.size(); ++i)
            WriteTsvValue(out, value.elements[i], below(std::to_string(i)));
    } else {
        // A bool's text is empty, so its value is taken from boolean.
        const std::string text =
            value.kind == JsonValue::kBool ? (value.boolean ? "true" : "false") : value.text;
        out << TsvField(path) << '\t' << TsvField(text) << '\n';
    }
}

void WriteDocument(std::ostream& out, Format format, const JsonValue& document) {
    // Any format other than json, text included, takes the tsv branch.
    if (format == Format::kJson) {
        WriteJsonValue(out, document, "");
        out << "\n";
    } else {
        out << kTsvHeader;
        WriteTsvValue(out, document, "");
    }
}

}  // namespace corrdb
