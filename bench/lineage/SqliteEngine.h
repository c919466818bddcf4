// SqliteEngine: SQLite as an engine of the lineage benchmark, with the schema a careful
// engineer would give the graph and recursive queries. Owns its connection and statements;
// its answers are item ids. Run twice per round, with two page-cache sizes.
#ifndef QMX_BENCH_LINEAGE_SQLITEENGINE_H
#define QMX_BENCH_LINEAGE_SQLITEENGINE_H
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine.h"
#include "SqliteStatement.h"

namespace lineage {

// The page cache SQLite is usually given; a graph of millions of items outgrows it, and the
// pages it spills while the graph is built are written before COMMIT.
constexpr std::int64_t kSqlCacheKiB = 65536;

// The cache that holds the whole build transaction of `graph`.
std::int64_t WholeTransactionCacheKiB(const bench::FlowGraph& graph);

class SqliteEngine : public Engine {
public:
    // Both connections get a page cache of `cacheKiB`; the library keeps what it has loaded in
    // memory. `holdsTransaction`: the cache is meant to hold the whole build transaction.
    SqliteEngine(const char* title, const char* fileName, std::int64_t cacheKiB,
                 bool holdsTransaction)
        : m_title(title),
          m_fileName(fileName),
          m_cacheSize("PRAGMA cache_size = -" + std::to_string(cacheKiB)),
          m_holdsTransaction(holdsTransaction) {}
    ~SqliteEngine() override { Close(); }
    const char* Title() const override { return m_title; }
    std::string FileName() const override { return m_fileName; }

    // The default rollback journal with synchronous=FULL: the commit syncs the journal and
    // then the database file, so the transaction is on the disk when COMMIT returns, as the
    // library's commit is. WAL would be as durable but write every page twice for a database
    // built in one transaction (into the log, then into the file at the checkpoint), while a
    // rollback journal of a new file holds next to nothing.
    void Create(const std::string& path) override;
    // Throws when a cache meant to hold the transaction spilled.
    void Build(const bench::FlowGraph& graph) override;
    void Commit() override { Execute(m_db, "COMMIT"); }
    void Close() override;
    // Ready when the schema has been read, which the first statement does.
    void Reopen(const std::string& path) override;
    void Answer(const Query& query, std::vector<std::uint64_t>& handles) override;
    // From the database's own rows, not from the drawn graph.
    std::string AbsoluteName(std::uint64_t handle) override;

private:
    void Open(const std::string& path, int flags);
    void InsertContainers(const bench::FlowGraph& graph);
    void InsertItems(const bench::FlowGraph& graph);
    void InsertEdges(const bench::FlowGraph& graph);
    void InsertProperties(const bench::FlowGraph& graph);
    void PrepareQueries();
    bool FindContainer(const std::vector<Name>& segments, std::size_t count, std::int64_t& id);
    bool FindItem(std::int64_t container, const std::string& name, std::int64_t& id);
    void LoadContainerPaths();
    // Bounded by the number of containers, so a cycle in the rows cannot hang the check.
    std::string ContainerPath(std::int64_t id) const;

    const char* m_title;
    std::string m_fileName;
    std::string m_cacheSize;  // the statement that sets it
    bool m_holdsTransaction;
    std::string m_path;       // of the database being built
    sqlite3* m_db = nullptr;  // owned
    Statement m_findContainer, m_findItem, m_sources, m_derived, m_itemName, m_allContainers;
    std::vector<std::int64_t> m_parents;  // per container id, -1 for none
    std::vector<std::string> m_names;
};

}  // namespace lineage

#endif
