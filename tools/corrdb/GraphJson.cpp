#include "GraphJson.h"

#include <cstdint>

namespace corrdb {

namespace {

// Damaged or hostile input must not exhaust the stack of the recursive reader.
constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Only blanks may follow the top value, so "{} {}" is refused.
    JsonValue Document() {
        JsonValue value = Value(0);
        SkipBlanks();
        if (m_at < m_text.size()) Fail("text after the JSON document");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const { throw JsonError(m_line, reason); }

    // Strings refuse raw control characters, and numbers and literals hold none, so this is the
    // only place a newline can be passed over.
    void SkipBlanks() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n') ++m_line;
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
            ++m_at;
        }
    }

    // Every token starts with Peek, so blanks are skipped before each token and the end of input
    // is refused in one place.
    char Peek() {
        SkipBlanks();
        if (m_at >= m_text.size()) Fail("unexpected end of the JSON document");
        return m_text[m_at];
    }

    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++m_at;
    }

    // depth rises by one per nested array or object and the top value has 0, so values at depths 0
    // through 64 parse and one at 65 fails.
    JsonValue Value(int depth) {
        if (depth > kMaxDepth) Fail("JSON nested too deeply");
        const char c = Peek();
        JsonValue value;
        // Taken after Peek skipped blanks, so it is the line of the value's first character.
        value.line = m_line;
        if (c == '{') {
            Object(value, depth);
        } else if (c == '[') {
            Array(value, depth);
        } else if (c == '"') {
            value.kind = JsonValue::kString;
            value.text = String();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.kind = JsonValue::kNumber;
            value.text = Number();
        } else {
            Literal(value);
        }
        return value;
    }

    // Matches by prefix, so for "nullx" it reads null and leaves x for the caller, which then
    // refuses it as an unexpected character.
    void Literal(JsonValue& value) {
        static const struct {
            const char* word;
            JsonValue::Kind kind;
            bool boolean;
        } kLiterals[] = {{"true", JsonValue::kBool, true},
                         {"false", JsonValue::kBool, false},
                         {"null", JsonValue::kNull, false}};
        for (const auto& literal : kLiterals) {
            const std::string word = literal.word;
            if (m_text.compare(m_at, word.size(), word) == 0) {
                m_at += word.size();
                value.kind = literal.kind;
                value.boolean = literal.boolean;
                return;
            }
        }
        Fail("not a JSON value");
    }

    // Repeated member names are refused, so Find's first match is the only one. Each check scans
    // the members read so far, so n members cost on the order of n squared comparisons.
    void Object(JsonValue& value, int depth) {
        value.kind = JsonValue::kObject;
        Expect('{');
        if (Peek() == '}') {
            ++m_at;
            return;
        }
        for (;;) {
            if (Peek() != '"') Fail("expected a member name");
            std::string key = String();
            if (value.Find(key)) Fail("member \"" + key + "\" given twice");
            Expect(':');
            value.members.emplace_back(std::move(key), Value(depth + 1));
            if (Peek() == '}') break;
            Expect(',');
        }
        ++m_at;
    }

    void Array(JsonValue& value, int depth) {
        value.kind = JsonValue::kArray;
        Expect('[');
        if (Peek() == ']') {
            ++m_at;
            return;
        }
        for (;;) {
            value.elements.push_back(Value(depth + 1));
            if (Peek() == ']') break;
            Expect(',');
        }
        ++m_at;
    }

    // A minus, digits, then an optional fraction and an optional exponent, each digit run
    // non-empty: "-", "1." and "1e" fail. The text comes back unchanged, so 1.0 and 1 stay
    // distinct.
    std::string Number() {
        const std::size_t start = m_at;
        auto digits = [this] {
            const std::size_t first = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
            if (m_at == first) Fail("malformed number");
        };
        if (m_text[m_at] == '-') ++m_at;
        digits();
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            digits();
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            digits();
        }
        return std::string(m_text.substr(start, m_at - start));
    }

    // The remaining length is checked first so that reading four characters cannot run past the
    // end.
    unsigned Hex4() {
        if (m_text.size() - m_at < 4) Fail("\\u needs four hex digits");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) Fail("\\u needs four hex digits");
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    }

    // Encodes by range, e.g. U+00E9 becomes 0xC3 0xA9. The largest code a surrogate pair can yield
    // is 0x10FFFF, which fits the four-byte form.
    static void AppendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // After "\u": a code point, a surrogate pair, or a lone low surrogate standing for a byte.
    void UnicodeEscape(std::string& out) {
        const unsigned first = Hex4();
        if (first >= 0xDC80 && first <= 0xDCFF) {
            out += static_cast<char>(first - 0xDC00);
        } else if (first >= 0xD800 && first <= 0xDBFF) {
            if (m_text.compare(m_at, 2, "\\u") != 0) Fail("lone surrogate in a string");
            m_at += 2;
            const unsigned second = Hex4();
            if (second < 0xDC00 || second > 0xDFFF) Fail("lone surrogate in a string");
            AppendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
            Fail("lone surrogate in a string");
        } else {
            AppendUtf8(out, first);
        }
    }

    void Escape(std::string& out) {
        if (m_at >= m_text.size()) Fail("unterminated string");
        const char kind = m_text[m_at++];
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                out += kind;
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                UnicodeEscape(out);
                return;
            default:
                Fail(std::string("unknown escape \\") + kind);
        }
    }

    // Entered on the opening quote, which the loop's first ++m_at skips. Bytes of 0x80 and above
    // are copied as they are.
    std::string String() {
        std::string out;
        for (++m_at;;) {
            if (m_at >= m_text.size()) Fail("unterminated string");
            const char c = m_text[m_at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c == '\\') {
                Escape(out);
            } else {
                out += c;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_line = 1;
};

}  // namespace

// Returns the length of the well-formed UTF-8 sequence at `at`, else 0, including for an ASCII
// lead. Leads C0, C1 and above F4 never qualify; E0 and F0 raise the second byte's lower bound to
// refuse overlong forms, ED lowers its upper bound to refuse encoded surrogates, and F4 lowers it
// to stay at or below U+10FFFF. Bytes past the end read as 0 and fail every continuation test.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    const auto cont = [&](std::size_t i, unsigned low, unsigned high) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return cont(at + 1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return cont(at + 1, low, high) && cont(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return cont(at + 1, low, high) && cont(at + 2, 0x80, 0xBF) && cont(at + 3, 0x80, 0xBF) ? 4
                                                                                               : 0;
    }
    return 0;
}

// Throws, rather than returning null, when called on anything but an object.
const JsonValue* JsonValue::Find(const std::string& key) const {
    if (kind != kObject) throw JsonError(line, "expected an object");
    for (const auto& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

JsonValue ParseJson(std::string_view text) { return Reader(text).Document(); }

std::string JsonString(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const char c = bytes[at];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(bytes, at);
            if (length == 0) {
                out += "\\udc";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
                ++at;
            } else {
                out.append(bytes, at, length);
                at += length;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
        ++at;
    }
    return out + "\"";
}

}  // namespace corrdb
