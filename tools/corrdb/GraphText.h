// GraphText: the words of corrdb's line-based graph format (docs/import-format.md). A line is
// split into words at blanks; a word in double quotes may hold any byte through escapes, and
// an unquoted word starting with "#" begins a comment that runs to the end of the line. The
// reader turns a line into words; the writer quotes a word only where it must, so that what it
// writes reads back as the same bytes.
#ifndef CORRDB_GRAPHTEXT_H
#define CORRDB_GRAPHTEXT_H
#include <string>
#include <vector>

namespace corrdb {

struct Word {
    std::string text;
    bool quoted = false;  // a quoted "->" is a name, never the arrow of a rel record
};

// The words of one line (without its line break; a trailing carriage return is dropped).
// Throws Failure with the reason, without a position, for an unterminated quote, an unknown
// escape, or a quote glued to other characters.
std::vector<Word> SplitWords(const std::string& line);

// `text` in double quotes, with quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text);

// `text` as one word of a line: unchanged when it holds only printable characters other than
// blanks, quotes and backslashes, does not start with "#" and is not `reserved`; otherwise in
// quotes with escapes.
std::string QuoteWord(const std::string& text, const char* reserved = "->");

}  // namespace corrdb

#endif
