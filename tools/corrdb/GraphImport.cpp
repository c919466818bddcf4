/*
 * Reads a graph description in one of two formats and applies each record to a GraphBuilder as it
 * is read, turning every refusal into an InputError that carries a line. ImportText cuts the input
 * at newlines, hands each line's words to TextReader.Record and reports bytes consumed. ImportJson
 * parses the whole document first; JsonReader then walks its four lists in a fixed order,
 * containers, items, relationships, implicit, so that numeric ids given by earlier entries can be
 * resolved by later ones. Both readers keep state across records: TextReader keeps the last
 * relationship for relprop, and JsonReader keeps the id maps. Progress draws on standard error
 * only when enabled, and after its first draw it gives Finish and Commit their line endings.
 */
#include "GraphImport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "GraphBuild.h"
#include "GraphJson.h"
#include "GraphText.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// Runs one record's work and gives whatever it throws the record's line.
template <class Work>
void AtLine(int line, Work work) {
    // InputError already has its line and passes unchanged; it derives from std::exception, so it
    // must be caught before the last clause or it would be given `line`. A JsonError keeps the
    // line inside the document that it names, which points closer than the record's line.
    try {
        work();
    } catch (const InputError&) {
        throw;
    } catch (const JsonError& e) {
        throw InputError(e.Line(), e.what());
    } catch (const std::exception& e) {
        // Failure, and every library refusal through Vesk::Exception.
        throw InputError(line, e.what());
    }
}

// Maps the three words shared by both formats to the library's directions; any other word,
// including a case variant such as "Forward", is refused.
Qmx_CorrImplicitRelationship::DIRECTION ParseDirection(std::string_view word) {
    if (word == "forward") return Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
    if (word == "backward") return Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC;
    if (word == "both") return Qmx_CorrImplicitRelationship::DIR_BOTH;
    throw Failure("direction must be forward, backward or both, not " + std::string(word));
}

// A decimal integer without fraction or exponent in the range of a 32-bit property.
int ParseInt32(const std::string& text) {
    // `digits` is the index of the first digit, 1 after a leading minus. The 12-byte cap keeps
    // strtoll far from its own limits, so the range check sees the true value: "-2147483649" has
    // 11 bytes, parses to -2147483649 and is refused, while "", "-", "+5" and "1e3" fail the digit
    // scan.
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    bool valid = text.size() > digits && text.size() < 13;
    for (std::size_t i = digits; valid && i < text.size(); ++i)
        valid = text[i] >= '0' && text[i] <= '9';
    const long long value = valid ? std::strtoll(text.c_str(), nullptr, 10) : 0;
    if (!valid || value < -2147483648LL || value > 2147483647LL)
        throw Failure("not a 32-bit integer: " + text);
    return static_cast<int>(value);
}

// ---- the line format ----

class TextReader {
public:
    explicit TextReader(GraphBuilder& builder) : m_builder(builder) {}

    // `words` is never empty here, because ImportText skips lines without words. Arity counts the
    // record word itself, so Arity(words, 2, 3) accepts one or two operands; with two, the item
    // name is passed as given and is not split at "/".
    void Record(const std::vector<Word>& words) {
        const std::string_view kind = words[0].text;
        if (kind == "container") {
            Arity(words, 2, 2);
            m_builder.Container(words[1].text);
        } else if (kind == "item") {
            Arity(words, 2, 3);
            if (words.size() == 2)
                m_builder.Item(words[1].text);
            else
                m_builder.Item(m_builder.Container(words[1].text), std::string(words[2].text));
        } else if (kind == "rel") {
            Rel(words);
        } else if (kind == "irel") {
            Irel(words);
        } else if (kind == "prop") {
            // prop takes the target, the property name, its type and its value; Target tells a
            // container from an item by a trailing "/".
            Arity(words, 5, 5);
            SetProperty(Target(words[1].text), words, 2);
        } else if (kind == "relprop") {
            Arity(words, 4, 4);
            // m_lastRel persists across records, so relprop applies to the latest rel or irel even
            // when container, item or prop records stand between them.
            if (!m_lastRel) throw Failure("relprop without a rel or irel before it");
            SetProperty(*m_lastRel, words, 1);
        } else {
            throw Failure("unknown record " + std::string(kind));
        }
    }

private:
    // low and high include the record word and the message subtracts it, so Arity(words, 5, 5) on
    // three operands says "prop takes 4 words, not 3".
    static void Arity(const std::vector<Word>& words, std::size_t low, std::size_t high) {
        if (words.size() < low || words.size() > high)
            throw Failure(std::string(words[0].text) + " takes " + std::to_string(low - 1) +
                          (low == high ? "" : " or " + std::to_string(high - 1)) + " words, not " +
                          std::to_string(words.size() - 1));
    }

    // Words before the unquoted "->" are sources and words after it are destinations; a quoted
    // "->" is an item name. Items are found or made as each word is read, so a record refused for
    // two arrows or none may already have made items. One side may be empty, as in "rel -> /a/x".
    void Rel(const std::vector<Word>& words) {
        m_sources.clear();
        m_destinations.clear();
        bool arrow = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (!words[i].quoted && words[i].text == "->") {
                if (arrow) throw Failure("rel has two arrows");
                arrow = true;
                continue;
            }
            (arrow ? m_destinations : m_sources).push_back(m_builder.Item(words[i].text));
        }
        if (!arrow) throw Failure("rel needs \"->\" between sources and destinations");
        m_lastRel = m_builder.Explicit(m_sources, m_destinations);
    }

    // Four operands, or six when a name transform follows: source and destination containers,
    // direction, create or nocreate, then expression and format. Both containers are found or made
    // before the direction word is checked.
    void Irel(const std::vector<Word>& words) {
        if (words.size() != 5 && words.size() != 7)
            throw Failure("irel takes 4 or 6 words, not " + std::to_string(words.size() - 1));
        ImplicitParts parts;
        parts.src = m_builder.Container(words[1].text);
        parts.dst = m_builder.Container(words[2].text);
        parts.direction = ParseDirection(words[3].text);
        if (words[4].text != "create" && words[4].text != "nocreate")
            throw Failure("irel needs create or nocreate, not " + std::string(words[4].text));
        parts.canCreate = words[4].text == "create";
        if (words.size() == 7) {
            parts.expression = words[5].text;
            parts.format = words[6].text;
        }
        m_lastRel = m_builder.Implicit(parts);
    }

    // A trailing "/" marks a container path such as "/rtl/u_core/"; anything else goes to Item as
    // an absolute item name.
    Qmx_CorrObject& Target(std::string_view name) {
        if (!name.empty() && name.back() == '/') return *m_builder.Container(name);
        return *m_builder.Item(name);
    }

    // `at` indexes the property name, which is followed by its type and value: prop passes 2
    // because its target comes first, relprop passes 1. An int value must fit in 32 bits.
    static void SetProperty(Qmx_CorrObject& object, const std::vector<Word>& words,
                            std::size_t at) {
        Qmx_CorrPropertyValue value;
        if (words[at + 1].text == "int")
            value.SetINT32(ParseInt32(std::string(words[at + 2].text)));
        else if (words[at + 1].text == "string")
            value.SetString(std::string(words[at + 2].text));
        else
            throw Failure("property type must be int or string, not " +
                          std::string(words[at + 1].text));
        GraphBuilder::SetProperty(object, std::string(words[at].text), value);
    }

    GraphBuilder& m_builder;
    Qmx_CorrObject* m_lastRel = nullptr;   // the relationship relprop applies to
    std::vector<Qmx_CorrItem*> m_sources;  // Rel's, kept to spare an allocation per record
    std::vector<Qmx_CorrItem*> m_destinations;
};

// ---- JSON ----

const JsonValue& Member(const JsonValue& object, const std::string& key) {
    // A missing member is reported at the line of the object that lacks it.
    const JsonValue* found = object.Find(key);
    if (!found) throw JsonError(object.line, "member \"" + key + "\" missing");
    return *found;
}

const JsonValue& Expect(const JsonValue& value, JsonValue::Kind kind, const char* what) {
    if (value.kind != kind) throw JsonError(value.line, std::string("expected ") + what);
    return value;
}

const std::string& StringOf(const JsonValue& value) {
    return Expect(value, JsonValue::kString, "a string").text;
}

// The elements of the array `key`, or none when the member is missing.
const std::vector<JsonValue>& ArrayOf(const JsonValue& object, const std::string& key) {
    // The static empty vector lets both cases return a reference; a member that is present but is
    // not an array is refused rather than treated as absent.
    static const std::vector<JsonValue> kNone;
    const JsonValue* found = object.Find(key);
    return found ? Expect(*found, JsonValue::kArray, "an array").elements : kNone;
}

class JsonReader {
public:
    explicit JsonReader(GraphBuilder& builder) : m_builder(builder) {}

    // The total is counted over all four lists first, so the bar measures entries rather than
    // bytes. Each entry runs under AtLine with its own line, so a builder refusal names that
    // entry. The list index doubles as the entry kind for Entry, so the order of kLists must match
    // Entry's cases.
    void Document(const JsonValue& root, Progress& progress) {
        Expect(root, JsonValue::kObject, "an object");
        Header(root);
        static const char* const kLists[] = {"containers", "items", "relationships", "implicit"};
        std::uint64_t total = 0, done = 0;
        for (const char* list : kLists) total += ArrayOf(root, list).size();
        for (int list = 0; list < 4; ++list) {
            for (const JsonValue& entry : ArrayOf(root, kLists[list])) {
                AtLine(entry.line,
                       [&] { Entry(list, Expect(entry, JsonValue::kObject, "an object")); });
                progress.Update(++done, total, entry.line);
            }
        }
    }

private:
    // Both header members are optional; when present, format must be the string "corrdb-graph" and
    // version must be the number token exactly "1", so 1.0 is refused.
    static void Header(const JsonValue& root) {
        const JsonValue* format = root.Find("format");
        if (format && StringOf(*format) != "corrdb-graph")
            throw JsonError(format->line, "not a corrdb graph: " + format->text);
        const JsonValue* version = root.Find("version");
        if (version && (version->kind != JsonValue::kNumber || version->text != "1"))
            throw JsonError(version->line, "unknown graph version " + version->text);
    }

    // Lists run in kLists order, so a container may refer by id only to earlier containers, an
    // item to containers, and a relationship to items.
    void Entry(int list, const JsonValue& entry) {
        switch (list) {
            case 0:
                Remember(m_containers, entry, ContainerOf(entry));
                break;
            case 1:
                Remember(m_items, entry, ItemOf(entry));
                break;
            case 2:
                Properties(entry, *m_builder.Explicit(Ends(entry, "sources"),
                                                      Ends(entry, "destinations")));
                break;
            default:
                Properties(entry, *m_builder.Implicit(ImplicitOf(entry)));
        }
    }

    template <class Object>
    void Remember(std::map<long long, Object*>& ids, const JsonValue& entry, Object* object) {
        Properties(entry, *object);
        const JsonValue* id = entry.Find("id");
        if (!id) return;
        if (!ids.emplace(IdOf(*id), object).second)
            throw JsonError(id->line, "id " + id->text + " given twice");
    }

    // Accepts only a non-negative run of at most 12 digits, so -1, 1.5 and 1e3 are refused and
    // atoll stays within range.
    static long long IdOf(const JsonValue& value) {
        Expect(value, JsonValue::kNumber, "an id");
        const std::string& text = value.text;
        if (text.empty() || text.size() > 12 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            throw JsonError(value.line, "an id is a whole number, not " + text);
        return std::atoll(text.c_str());
    }

    template <class Object>
    static Object* Lookup(const std::map<long long, Object*>& ids, const JsonValue& value) {
        const auto found = ids.find(IdOf(value));
        if (found == ids.end())
            throw JsonError(value.line, "no earlier entry has id " + value.text);
        return found->second;
    }

    // A reference is either an absolute path string or the id of an earlier entry; any other kind
    // is refused by IdOf's Expect.
    Qmx_CorrContainer* ContainerRef(const JsonValue& value) {
        if (value.kind == JsonValue::kString) return m_builder.Container(value.text);
        return Lookup(m_containers, value);
    }

    Qmx_CorrItem* ItemRef(const JsonValue& value) {
        if (value.kind == JsonValue::kString) return m_builder.Item(value.text);
        return Lookup(m_items, value);
    }

    // Three shapes: without "parent", "path" gives the absolute path; a null parent means the root
    // "/" and "name" is not read; otherwise "name" is made as a child of the parent, given by path
    // or by id.
    Qmx_CorrContainer* ContainerOf(const JsonValue& entry) {
        const JsonValue* parent = entry.Find("parent");
        if (!parent) return m_builder.Container(StringOf(Member(entry, "path")));
        if (parent->kind == JsonValue::kNull) return m_builder.Container("/");
        return m_builder.Child(ContainerRef(*parent), StringOf(Member(entry, "name")));
    }

    // Without "container", "path" is an absolute item name; with it, "name" is looked up or made
    // in that container as given.
    Qmx_CorrItem* ItemOf(const JsonValue& entry) {
        const JsonValue* container = entry.Find("container");
        if (!container) return m_builder.Item(StringOf(Member(entry, "path")));
        return m_builder.Item(ContainerRef(*container), StringOf(Member(entry, "name")));
    }

    std::vector<Qmx_CorrItem*> Ends(const JsonValue& entry, const char* side) {
        std::vector<Qmx_CorrItem*> items;
        for (const JsonValue& end : ArrayOf(entry, side)) items.push_back(ItemRef(end));
        return items;
    }

    // The direction runs under its own AtLine, so a bad word is reported at the direction member's
    // line rather than the entry's. A missing or null expression means no transform and format is
    // not read; a present expression requires format.
    ImplicitParts ImplicitOf(const JsonValue& entry) {
        ImplicitParts parts;
        parts.src = ContainerRef(Member(entry, "source"));
        parts.dst = ContainerRef(Member(entry, "destination"));
        const JsonValue& direction = Member(entry, "direction");
        AtLine(direction.line, [&] { parts.direction = ParseDirection(StringOf(direction)); });
        parts.canCreate =
            Expect(Member(entry, "create"), JsonValue::kBool, "true or false").boolean;
        const JsonValue* expression = entry.Find("expression");
        if (expression && expression->kind != JsonValue::kNull) {
            parts.expression = StringOf(*expression);
            parts.format = StringOf(Member(entry, "format"));
        }
        return parts;
    }

    // Each member of "properties" becomes one property: a string sets a string, and a number sets
    // an INT32 through ParseInt32, so 3.5 or 3000000000 is refused at that value's line. Members
    // apply in document order, so those before a refused one stay set.
    static void Properties(const JsonValue& entry, Qmx_CorrObject& object) {
        const JsonValue* properties = entry.Find("properties");
        if (!properties) return;
        Expect(*properties, JsonValue::kObject, "an object of properties");
        for (const auto& property : properties->members) {
            Qmx_CorrPropertyValue value;
            const JsonValue& given = property.second;
            if (given.kind == JsonValue::kString)
                value.SetString(given.text);
            else if (given.kind == JsonValue::kNumber)
                AtLine(given.line, [&] { value.SetINT32(ParseInt32(given.text)); });
            else
                throw JsonError(given.line, "a property is a number or a string");
            AtLine(given.line, [&] { GraphBuilder::SetProperty(object, property.first, value); });
        }
    }

    GraphBuilder& m_builder;
    std::map<long long, Qmx_CorrContainer*> m_containers;  // by the input's ids
    std::map<long long, Qmx_CorrItem*> m_items;
};

}  // namespace

Progress::Progress(bool enabled) : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {}

// `line` is stored even when no redraw follows, so the next draw's rate uses the latest line.
// Percent is an integer, 1 of 3 gives 33, and a redraw happens only when it changes.
void Progress::Update(std::uint64_t done, std::uint64_t total, std::uint64_t line) {
    if (!m_enabled || total == 0) return;
    m_line = line;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == m_shown) return;
    m_shown = percent;
    Draw(percent, done, total);
}

// m_shown stays -1 until the first draw; then nothing was written and no newline is due.
void Progress::Finish() {
    if (!m_enabled || m_shown < 0) return;
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

// Without a bar on screen the commit runs silently; with one, the commit gets its own
// "committing..." line, which ends with the seconds it took or with a newline before the exception
// passes on.
void Progress::Commit(const std::function<void()>& commit) {
    if (!m_enabled || m_shown < 0) {
        commit();
        return;
    }
    std::fprintf(stderr, "committing...");
    std::fflush(stderr);
    const double start = Seconds();
    try {
        commit();
    } catch (...) {
        std::fprintf(stderr, "\n");  // the error follows on a line of its own
        throw;
    }
    std::fprintf(stderr, " %.1f s\n", Seconds() - start);
    std::fflush(stderr);
}

// Padded to a fixed width, so that a shorter redraw leaves nothing of the one before.
void Progress::Draw(int percent, std::uint64_t done, std::uint64_t total) const {
    // The bar has 40 columns, so 50% fills 20 with "#". The rate divides lines, not units, by
    // seconds. Time left extrapolates linearly: after 30 s with 250 of 1000 done, 30*750/250 = 90
    // s shows as "1:30 left". It is omitted at 0 and at the end, and %-16s pads the tail to a
    // fixed width.
    const int filled = percent * 40 / 100;
    const double seconds = Seconds();
    const double rate = seconds > 0 ? static_cast<double>(m_line) / seconds : 0;
    char left[32] = "";
    if (done > 0 && done < total) {
        const double remaining = seconds * static_cast<double>(total - done) / done;
        const long long whole = static_cast<long long>(remaining + 0.5);
        std::snprintf(left, sizeof left, ", %lld:%02lld left", whole / 60, whole % 60);
    }
    std::fprintf(stderr, "\rimporting [%s%s] %3d%% %9.0f lines/s%-16s",
                 std::string(filled, '#').c_str(), std::string(40 - filled, ' ').c_str(), percent,
                 rate, left);
    std::fflush(stderr);
}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

// Only the first non-blank byte decides; an empty or all-blank input is taken as the line format.
bool LooksLikeJson(std::string_view input) {
    const std::size_t first = input.find_first_not_of(" \t\r\n");
    return first != std::string::npos && input[first] == '{';
}

// Lines count from 1 and include blank ones. Progress is in bytes: start is the offset just past
// the newline, capped at the input size for a last line without one. A trailing newline ends the
// loop without an extra empty line.
void ImportText(std::string_view input, GraphBuilder& builder, Progress& progress) {
    TextReader reader(builder);
    WordSplitter splitter;
    int line = 0;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        ++line;
        AtLine(line, [&] {
            const std::vector<Word>& words = splitter.Split(input.substr(start, end - start));
            if (!words.empty()) reader.Record(words);
        });
        start = end + 1;
        progress.Update(start < input.size() ? start : input.size(), input.size(), line);
    }
}

// The whole document is parsed before any record applies, so a syntax error anywhere changes
// nothing; AtLine's JsonError clause keeps the parse error's own line instead of 1.
void ImportJson(std::string_view input, GraphBuilder& builder, Progress& progress) {
    JsonValue root;
    AtLine(1, [&] { root = ParseJson(input); });
    JsonReader reader(builder);
    AtLine(root.line, [&] { reader.Document(root, progress); });
}

}  // namespace corrdb
