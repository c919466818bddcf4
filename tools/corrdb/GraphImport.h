// GraphImport: reading a graph description (the line format or a JSON export, both in
// docs/import-format.md) into a database through a GraphBuilder. Records are applied as they
// are read; the caller commits only when the whole input went in, so a refusal part-way leaves
// the database file as it was.
#ifndef CORRDB_GRAPHIMPORT_H
#define CORRDB_GRAPHIMPORT_H
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A progress bar on standard error, drawn only when `enabled`: the share of the input read,
// the lines read per second and the time left. It redraws when the whole percentage changes;
// Finish ends its line, and Commit then runs the commit on a line of its own that ends with
// the time it took.
class Progress {
public:
    explicit Progress(bool enabled);
    // `done` of `total` units of the input (bytes, or entries of a JSON document) are in,
    // which reach to line `line`.
    void Update(std::uint64_t done, std::uint64_t total, std::uint64_t line);
    void Finish();
    // Runs `commit`; what it throws passes through, after the line is ended.
    void Commit(const std::function<void()>& commit);

private:
    void Draw(int percent, std::uint64_t done, std::uint64_t total) const;
    double Seconds() const;  // since the bar began

    bool m_enabled;
    int m_shown = -1;          // the percentage drawn last, -1 before the first
    std::uint64_t m_line = 0;  // the last line reported
    std::chrono::steady_clock::time_point m_start;
};

// True when the first non-blank character of `input` is "{".
bool LooksLikeJson(std::string_view input);

// Both throw InputError at the first refusal; what was applied before it stays in the
// database (uncommitted).
void ImportText(std::string_view input, GraphBuilder& builder, Progress& progress);
void ImportJson(std::string_view input, GraphBuilder& builder, Progress& progress);

}  // namespace corrdb

#endif
