// GraphImport: reading a graph description (the line format or a JSON export, both in
// docs/import-format.md) into a database through a GraphBuilder. Records are applied as they
// are read; the caller commits only when the whole input went in, so a refusal part-way leaves
// the database file as it was.
#ifndef CORRDB_GRAPHIMPORT_H
#define CORRDB_GRAPHIMPORT_H
#include <cstdint>
#include <stdexcept>
#include <string>

namespace corrdb {

class GraphBuilder;

// A refused input: the line it stands on and why (a library refusal gives its own text).
class InputError : public std::runtime_error {
public:
    InputError(int line, const std::string& reason) : std::runtime_error(reason), m_line(line) {}
    int Line() const { return m_line; }

private:
    int m_line;  // 1-based
};

// A progress bar on standard error, drawn only when `enabled`; it redraws when the whole
// percentage changes and ends its line on Finish.
class Progress {
public:
    explicit Progress(bool enabled) : m_enabled(enabled) {}
    void Update(std::uint64_t done, std::uint64_t total);
    void Finish();

private:
    bool m_enabled;
    int m_shown = -1;  // the percentage drawn last, -1 before the first
};

// True when the first non-blank character of `input` is "{".
bool LooksLikeJson(const std::string& input);

// Both throw InputError at the first refusal; what was applied before it stays in the
// database (uncommitted).
void ImportText(const std::string& input, GraphBuilder& builder, Progress& progress);
void ImportJson(const std::string& input, GraphBuilder& builder, Progress& progress);

}  // namespace corrdb

#endif
