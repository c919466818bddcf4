// GraphText: the words of corrdb's line-based graph format (docs/import-format.md). A line is
// split into words at blanks; a word in double quotes may hold any byte through escapes, and
// an unquoted word starting with "#" begins a comment that runs to the end of the line. The
// reader turns a line into words; the writer quotes a word only where it must, so that what it
// writes reads back as the same bytes.
#ifndef CORRDB_GRAPHTEXT_H
#define CORRDB_GRAPHTEXT_H
#include <string>
#include <string_view>
#include <vector>

namespace corrdb {

struct Word {
    std::string_view text;  // into the line, or into the splitter's copy of a quoted word
    bool quoted = false;    // a quoted "->" is a name, never the arrow of a rel record
};

// Splits line after line into words. It keeps its storage from one line to the next, so that
// an input of millions of lines costs no allocation per line.
class WordSplitter {
public:
    // The words of one line (without its line break; a trailing carriage return is dropped),
    // valid until the next call and as long as `line`'s bytes. Throws Failure with the reason,
    // without a position, for an unterminated quote, an unknown escape, or a quote glued to
    // other characters.
    const std::vector<Word>& Split(std::string_view line);

private:
    std::string m_unquoted;  // the bytes of the line's quoted words, one after the other
    std::vector<Word> m_words;
};

// `text` in double quotes, with quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text);

// `text` as one word of a line: unchanged when it holds only printable characters other than
// blanks, quotes and backslashes, does not start with "#" and is not `reserved`; otherwise in
// quotes with escapes.
std::string QuoteWord(const std::string& text, const char* reserved = "->");

}  // namespace corrdb

#endif
