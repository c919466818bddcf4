/*
 * Splits lines into Words and quotes text for the line format. Split skips blanks and stops at the
 * line's end or at a "#" that starts a word. It reads each word either quoted, unescaping it into
 * the splitter's buffer, or plain, as a view into the line. Quoted and QuoteWord write only
 * escapes that ReadEscape accepts, so the bytes they write read back unchanged.
 */
#include "GraphText.h"

#include "Cli.h"

namespace corrdb {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape at line[at] (just after the backslash); advances `at` past it.
char ReadEscape(std::string_view line, std::size_t& at) {
    if (at >= line.size()) throw Failure("unterminated quote");
    const char kind = line[at++];
    switch (kind) {
        case '"':
        case '\\':
            return kind;
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'x': {
            // Each digit is checked against the line's end, so "\x4" closing a line fails instead
            // of reading past it.
            const int high = at < line.size() ? HexValue(line[at]) : -1;
            const int low = at + 1 < line.size() ? HexValue(line[at + 1]) : -1;
            if (high < 0 || low < 0) throw Failure("\\x needs two hex digits");
            at += 2;
            // For example, "\x1b" gives 1 * 16 + 11 = 27.
            return static_cast<char>(high * 16 + low);
        }
        default:
            throw Failure(std::string("unknown escape \\") + kind);
    }
}

// The quoted word starting at line[at] (the opening quote), its bytes appended to `out`;
// advances `at` past the closing quote.
Word ReadQuoted(std::string_view line, std::size_t& at, std::string& out) {
    // Earlier quoted words of the line stay in `out`; this word's bytes begin at `first`.
    const std::size_t first = out.size();
    for (++at;;) {
        if (at >= line.size()) throw Failure("unterminated quote");
        const char c = line[at++];
        if (c == '"') break;
        out += c == '\\' ? ReadEscape(line, at) : c;
    }
    // "a"b fails here, since a closing quote must be followed by a blank or by the line's end.
    if (at < line.size() && !IsBlank(line[at])) throw Failure("no blank after a quoted word");
    return Word{std::string_view(out).substr(first), true};
}

Word ReadPlain(std::string_view line, std::size_t& at) {
    const std::size_t first = at;
    while (at < line.size() && !IsBlank(line[at])) {
        if (line[at] == '"') throw Failure("a quote inside a word");
        ++at;
    }
    return Word{line.substr(first, at - first), false};
}

bool NeedsQuotes(const std::string& text, const char* reserved) {
    // Unquoted, an empty word would vanish, a leading "#" would start a comment, and the reserved
    // word would read as itself rather than as a name.
    if (text.empty() || text[0] == '#' || (reserved && text == reserved)) return true;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay unquoted; only space, ASCII control bytes, DEL, quotes and
        // backslashes force quotes.
        if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\') return true;
    }
    return false;
}

}  // namespace

const std::vector<Word>& WordSplitter::Split(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A quoted word is never longer unquoted, so with room for the whole line the buffer
    // never moves while views into it are handed out.
    m_unquoted.clear();
    m_unquoted.reserve(line.size());
    m_words.clear();
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] == '#') break;
        m_words.push_back(line[at] == '"' ? ReadQuoted(line, at, m_unquoted) : ReadPlain(line, at));
    }
    return m_words;
}

std::string Quoted(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // A tab (9) comes out as "\x09", two lowercase hex digits, which ReadEscape reads
            // back.
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string QuoteWord(const std::string& text, const char* reserved) {
    return NeedsQuotes(text, reserved) ? Quoted(text) : text;
}

}  // namespace corrdb
