// SqliteEngine: the schema, the bulk inserts of the build transaction and the recursive
// queries.
#include "SqliteEngine.h"

#include <algorithm>
#include <stdexcept>

#include "LineageGraph.h"
#include "Vesk_File.h"

namespace lineage {

namespace {

using bench::FlowGraph;

// The schema a careful engineer would give the graph. Every container has a row, the top
// container with id 0 and no parent; container_closure pairs every container with itself and
// each of its ancestors, so that "beneath" is one key lookup.
constexpr const char* kSqlSchema = R"(
CREATE TABLE containers(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL);
CREATE TABLE items(id INTEGER PRIMARY KEY, container INTEGER NOT NULL, name TEXT NOT NULL);
CREATE TABLE edges(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY(dst, src))
    WITHOUT ROWID;
CREATE TABLE properties(item INTEGER NOT NULL, name TEXT NOT NULL, value,
    PRIMARY KEY(item, name)) WITHOUT ROWID;
CREATE TABLE container_closure(descendant INTEGER NOT NULL, ancestor INTEGER NOT NULL,
    PRIMARY KEY(descendant, ancestor)) WITHOUT ROWID;
)";

// Run inside the build transaction once the rows are in: sorting each index once is cheaper
// than keeping it ordered through millions of inserts, and the unique indexes still refuse
// duplicate names before the commit.
constexpr const char* kSqlIndexes = R"(
WITH RECURSIVE up(descendant, ancestor) AS (
    SELECT id, id FROM containers
    UNION ALL
    SELECT up.descendant, c.parent FROM up JOIN containers AS c ON c.id = up.ancestor
    WHERE c.parent IS NOT NULL)
INSERT INTO container_closure SELECT descendant, ancestor FROM up;
CREATE UNIQUE INDEX containers_by_name ON containers(parent, name);
CREATE UNIQUE INDEX items_by_name ON items(container, name);
CREATE INDEX edges_by_src ON edges(src, dst);
)";

// UNION (not UNION ALL) drops an item that is reached again, so each item is expanded once.
constexpr const char* kSqlSources = R"(
WITH RECURSIVE lineage(id) AS (
    SELECT ?1
    UNION
    SELECT e.src FROM edges AS e JOIN lineage AS l ON e.dst = l.id)
SELECT i.id FROM lineage AS l
    JOIN items AS i ON i.id = l.id
    JOIN container_closure AS c ON c.descendant = i.container AND c.ancestor = ?2
WHERE l.id <> ?1
)";

// This mirrors kSqlSources but follows edges from src to dst; the e.src = l.id step can be served
// by edges_by_src, while kSqlSources uses the (dst, src) primary key. The closure row with
// ancestor ?2 keeps items anywhere beneath the `within` container, including directly in it, and
// l.id <> ?1 drops the start item itself.
constexpr const char* kSqlDerived = R"(
WITH RECURSIVE lineage(id) AS (
    SELECT ?1
    UNION
    SELECT e.dst FROM edges AS e JOIN lineage AS l ON e.src = l.id)
SELECT i.id FROM lineage AS l
    JOIN items AS i ON i.id = l.id
    JOIN container_closure AS c ON c.descendant = i.container AND c.ancestor = ?2
WHERE l.id <> ?1
)";

// The cache that holds the whole transaction: twice the 77 or so bytes per item of SQLite's
// file.
constexpr std::int64_t kSqlBigCacheBytesPerItem = 160;

}  // namespace

// The item count is widened to 64 bits before the multiplication, so the product cannot overflow.
// For example, 3,000,000 items × 160 / 1024 gives 468,750 KiB. The max keeps the cache from ever
// being smaller than the ordinary one.
std::int64_t WholeTransactionCacheKiB(const FlowGraph& graph) {
    return std::max(kSqlCacheKiB,
                    std::int64_t{graph.ItemCount()} * kSqlBigCacheBytesPerItem / 1024);
}

// The database and any rollback journal of an earlier run are removed, so the new file starts
// empty. With the DELETE journal and FULL synchronous, COMMIT syncs its writes. m_path is kept for
// Build's size check.
void SqliteEngine::Create(const std::string& path) {
    Vesk::File::remove_f(path);
    Vesk::File::remove_f(path + "-journal");
    Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Execute(m_db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
    Execute(m_db, m_cacheSize.c_str());
    Execute(m_db, kSqlSchema);
    m_path = path;
}

void SqliteEngine::Build(const FlowGraph& graph) {
    // The file size is read before BEGIN, so any growth before COMMIT shows that the cache wrote
    // pages early.
    const std::int64_t emptyBytes = Vesk::File::getsize_noopen(m_path.c_str());
    Execute(m_db, "BEGIN");
    InsertContainers(graph);
    InsertItems(graph);
    InsertEdges(graph);
    InsertProperties(graph);
    // The indexes and the closure table are built inside the same transaction, so their pages also
    // wait for COMMIT.
    Execute(m_db, kSqlIndexes);
    // A spilled page is written before COMMIT, which would then have less to write than
    // the library's commit, and the two would no longer be compared alike.
    if (m_holdsTransaction && Vesk::File::getsize_noopen(m_path.c_str()) != emptyBytes)
        throw std::runtime_error("the page cache spilled before COMMIT");
}

// All prepared statements are finalized first, because sqlite3_close refuses with SQLITE_BUSY
// while any are still open. m_db is reset so a second Close does nothing to the connection.
void SqliteEngine::Close() {
    for (Statement* statement :
         {&m_findContainer, &m_findItem, &m_sources, &m_derived, &m_itemName, &m_allContainers})
        statement->Finalize();
    if (m_db && sqlite3_close(m_db) != SQLITE_OK) ThrowSqlite(m_db, "close");
    m_db = nullptr;
}

// The cache size is a setting of each connection, so it is set again on reopening. Finding a top
// container row confirms the file holds the schema's data. The search statements are prepared
// later, on the first Answer.
void SqliteEngine::Reopen(const std::string& path) {
    Open(path, SQLITE_OPEN_READONLY);
    Execute(m_db, m_cacheSize.c_str());
    Statement top;
    top.Prepare(m_db, "SELECT id FROM containers WHERE parent IS NULL");
    if (!top.Step()) throw std::runtime_error("SQLite: no top container");
}

void SqliteEngine::Answer(const Query& query, std::vector<std::uint64_t>& handles) {
    handles.clear();
    // m_sources stands for all four statements that PrepareQueries makes together.
    if (!m_sources.IsPrepared()) PrepareQueries();
    std::int64_t within = 0;
    std::int64_t holder = 0;
    std::int64_t start = 0;
    // Like the library, this resolves `within` from all its segments, the holder from all but the
    // last, and the item by the last; any miss leaves the answer empty.
    if (!FindContainer(query.within, query.within.size(), within) ||
        !FindContainer(query.start, query.start.size() - 1, holder) ||
        !FindItem(holder, query.start.back(), start))
        return;
    // The one prepared search is reused for every query; Reset comes before the new bindings.
    Statement& search = query.direction == Direction::kSources ? m_sources : m_derived;
    search.Reset();
    search.Bind(1, start);
    search.Bind(2, within);
    while (search.Step()) handles.push_back(static_cast<std::uint64_t>(search.Int(0)));
}

std::string SqliteEngine::AbsoluteName(std::uint64_t handle) {
    // The first call prepares the lookup and loads every container's parent and name into memory,
    // so later names are built without further queries.
    if (!m_itemName.IsPrepared()) {
        m_itemName.Prepare(m_db, "SELECT container, name FROM items WHERE id = ?1");
        LoadContainerPaths();
    }
    m_itemName.Reset();
    m_itemName.Bind(1, static_cast<std::int64_t>(handle));
    // An unknown id gives a marked text in place of an exception.
    if (!m_itemName.Step()) return "(no item " + std::to_string(handle) + ")";
    return ContainerPath(m_itemName.Int(0)) + m_itemName.Text(1);
}

void SqliteEngine::Open(const std::string& path, int flags) {
    // sqlite3_open_v2 can set a handle even when it fails, so that handle is closed; a null handle
    // means the connection could not be allocated.
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "no memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error(path + ": " + message);
    }
}

// Container ids are the graph's indices. Container 0 is the first row, so ?2 has not been bound
// yet and its parent stays NULL, which Reopen and LoadContainerPaths read as the top container.
void SqliteEngine::InsertContainers(const FlowGraph& graph) {
    Statement insert;
    insert.Prepare(m_db, "INSERT INTO containers(id, parent, name) VALUES(?1, ?2, ?3)");
    for (std::size_t c = 0; c < graph.containers.size(); ++c) {
        insert.Reset();
        insert.Bind(1, static_cast<std::int64_t>(c));
        if (c != 0) insert.Bind(2, std::int64_t{graph.containers[c].parent});
        insert.Bind(3, graph.containers[c].name);
        insert.Step();
    }
}

// Item ids are graph indices, so the handles from Answer are graph item numbers.
void SqliteEngine::InsertItems(const FlowGraph& graph) {
    Statement insert;
    insert.Prepare(m_db, "INSERT INTO items(id, container, name) VALUES(?1, ?2, ?3)");
    for (std::uint32_t i = 0; i < graph.ItemCount(); ++i) {
        const std::string name = graph.itemNames.Get(i);
        insert.Reset();
        insert.Bind(1, std::int64_t{i});
        insert.Bind(2, std::int64_t{graph.itemContainer[i]});
        insert.Bind(3, name);
        insert.Step();
    }
}

// One row per (source, destination) pair, taken from each destination's source range.
void SqliteEngine::InsertEdges(const FlowGraph& graph) {
    Statement insert;
    insert.Prepare(m_db, "INSERT INTO edges(src, dst) VALUES(?1, ?2)");
    for (std::uint32_t dst = 0; dst < graph.sources.Size(); ++dst) {
        for (const std::uint32_t* src = graph.sources.Begin(dst); src != graph.sources.End(dst);
             ++src) {
            insert.Reset();
            insert.Bind(1, std::int64_t{*src});
            insert.Bind(2, std::int64_t{dst});
            insert.Step();
        }
    }
}

// Each property item gets two rows, with the line as an integer and the origin as text in the
// untyped value column.
void SqliteEngine::InsertProperties(const FlowGraph& graph) {
    Statement insert;
    insert.Prepare(m_db, "INSERT INTO properties(item, name, value) VALUES(?1, ?2, ?3)");
    const std::string line = kLineProperty;
    const std::string origin = kOriginProperty;
    for (std::size_t p = 0; p < graph.propertyItems.size(); ++p) {
        insert.Reset();
        insert.Bind(1, std::int64_t{graph.propertyItems[p]});
        insert.Bind(2, line);
        insert.Bind(3, std::int64_t{graph.lineValues[p]});
        insert.Step();
        const std::string text = graph.originValues.Get(static_cast<std::uint32_t>(p));
        insert.Reset();
        insert.Bind(1, std::int64_t{graph.propertyItems[p]});
        insert.Bind(2, origin);
        insert.Bind(3, text);
        insert.Step();
    }
}

void SqliteEngine::PrepareQueries() {
    m_findContainer.Prepare(m_db, "SELECT id FROM containers WHERE parent = ?1 AND name = ?2");
    m_findItem.Prepare(m_db, "SELECT id FROM items WHERE container = ?1 AND name = ?2");
    m_sources.Prepare(m_db, kSqlSources);
    m_derived.Prepare(m_db, kSqlDerived);
}

// The walk starts at id 0, the top container, and returns false at the first missing segment; a
// count of 0 yields the top container.
bool SqliteEngine::FindContainer(const std::vector<Name>& segments, std::size_t count,
                                 std::int64_t& id) {
    id = 0;
    for (std::size_t k = 0; k < count; ++k) {
        m_findContainer.Reset();
        m_findContainer.Bind(1, id);
        m_findContainer.Bind(2, segments[k]);
        if (!m_findContainer.Step()) return false;
        id = m_findContainer.Int(0);
    }
    return true;
}

bool SqliteEngine::FindItem(std::int64_t container, const std::string& name, std::int64_t& id) {
    m_findItem.Reset();
    m_findItem.Bind(1, container);
    m_findItem.Bind(2, name);
    if (!m_findItem.Step()) return false;
    id = m_findItem.Int(0);
    return true;
}

// The vectors grow to the largest id seen, and gaps keep a parent of -1. The top row's NULL parent
// is also stored as -1.
void SqliteEngine::LoadContainerPaths() {
    m_allContainers.Prepare(m_db, "SELECT id, parent, name FROM containers");
    while (m_allContainers.Step()) {
        const auto id = static_cast<std::size_t>(m_allContainers.Int(0));
        if (id >= m_parents.size()) {
            m_parents.resize(id + 1, -1);
            m_names.resize(id + 1);
        }
        m_parents[id] = m_allContainers.IsNull(1) ? -1 : m_allContainers.Int(1);
        m_names[id] = m_allContainers.Text(2);
    }
}

// The path is built from the container upward by prepending "/name"; the container with parent -1
// ends the walk and its name is not included. For example, 5 "alu_1" under 3 "u_core_3" under 1
// "rtl" under 0 gives "/rtl/u_core_3/alu_1/". More steps than there are containers can only come
// from a cycle.
std::string SqliteEngine::ContainerPath(std::int64_t id) const {
    std::string path = "/";
    for (std::size_t steps = 0; steps <= m_parents.size(); ++steps) {
        if (id < 0 || static_cast<std::size_t>(id) >= m_parents.size()) return "(bad)" + path;
        if (m_parents[static_cast<std::size_t>(id)] < 0) return path;
        path = "/" + m_names[static_cast<std::size_t>(id)] + path;
        id = m_parents[static_cast<std::size_t>(id)];
    }
    return "(cycle)" + path;
}

}  // namespace lineage
