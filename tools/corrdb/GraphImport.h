// GraphImport: reading a graph description (the line format or a JSON export, both in
// docs/import-format.md) into a database through a GraphBuilder. Records are applied as they
// are read; the caller commits only when the whole input went in, so a refusal part-way leaves
// the database file as it was.
#ifndef CORRDB_GRAPHIMPORT_H
#define CORRDB_GRAPHIMPORT_H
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
bool LooksLikeJson(std::string_view input);

// Both throw InputError at the first refusal; what was applied before it stays in the
// database (uncommitted). ImportText tells `done`, now and then, how far the bytes of the
// input are no longer needed.
void ImportText(std::string_view input, GraphBuilder& builder, Progress& progress,
                const std::function<void(std::size_t)>& done = {});
void ImportJson(std::string_view input, GraphBuilder& builder, Progress& progress);

}  // namespace corrdb

#endif
