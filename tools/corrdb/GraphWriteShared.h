// GraphWriteShared: what the writers of corrdb export share: the check that standard output
// still takes bytes, the end of every format, the top-level lists of the JSON formats, and the
// words for implicit directions.
#ifndef CORRDB_GRAPHWRITESHARED_H
#define CORRDB_GRAPHWRITESHARED_H
#include <functional>
#include <iosfwd>
#include <string>

namespace corrdb {

// Throws Failure "cannot write to standard output" once `out` has failed. A full disk must not
// pass for a whole export; checked as entries are written, so that a failed output also ends
// the walk early.
void CheckOutput(std::ostream& out);

// Flushes `out` and checks it: what the stream still holds must reach the file too.
void Finish(std::ostream& out);

using JsonEntry = std::function<void(const std::string& entry)>;

// A member of a JSON document at its top level: `"name": ` and a list (`brackets` "[]") or an
// object ("{}") with `entries` called to give what it holds, each entry a line of its own, so
// that an import's error lines point at one object; a comma follows unless `last`.
void JsonList(std::ostream& out, const char* name, const char* brackets, bool last,
              const std::function<void(const JsonEntry&)>& entries);

// "forward", "backward" or "both", as the line format and JSON say an implicit direction.
const char* DirectionWord(unsigned direction);

}  // namespace corrdb

#endif
