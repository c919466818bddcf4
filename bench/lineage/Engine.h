// Engine: one engine's side of a lineage round, as the harness drives it: make a database,
// build the drawn graph into it, commit, close, reopen and answer the queries. An answer is a
// list of handles that only the engine that gave it can turn into names. One thread; each
// round runs in a child process of its own.
#ifndef QMX_BENCH_LINEAGE_ENGINE_H
#define QMX_BENCH_LINEAGE_ENGINE_H
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Query.h"
#include "flow/FlowGraph.h"

namespace lineage {

class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* Title() const = 0;
    virtual std::string FileName() const = 0;
    // Makes a new, empty database at `path`; not timed.
    virtual void Create(const std::string& path) = 0;
    virtual void Build(const bench::FlowGraph& graph) = 0;
    virtual void Commit() = 0;
    virtual void Close() = 0;
    // Until the engine is ready to answer.
    virtual void Reopen(const std::string& path) = 0;
    virtual void Answer(const Query& query, std::vector<std::uint64_t>& handles) = 0;
    virtual std::string AbsoluteName(std::uint64_t handle) = 0;
};

// The engines of a round, in the order they run and are reported.
enum EngineIndex : std::size_t { kLibrary, kSqlite, kSqliteBigCache, kEngineCount };
using Engines = std::array<Engine*, kEngineCount>;

}  // namespace lineage

#endif
