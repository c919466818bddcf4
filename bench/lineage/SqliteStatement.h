// Statement: one prepared SQLite statement, finalized with its owner; plus the two plain calls
// the SQLite engine makes besides. Errors become std::runtime_error with SQLite's message.
#ifndef QMX_BENCH_LINEAGE_SQLITESTATEMENT_H
#define QMX_BENCH_LINEAGE_SQLITESTATEMENT_H
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace lineage {

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    void Prepare(sqlite3* db, const char* sql);
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    // True while there is a row.
    bool Step();
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string(text, sqlite3_column_bytes(m_stmt, column)) : std::string();
    }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    bool IsPrepared() const { return m_stmt != nullptr; }
    void Finalize() {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

[[noreturn]] void ThrowSqlite(sqlite3* db, const char* what);

// Runs `sql`, one or more statements without results.
void Execute(sqlite3* db, const char* sql);

}  // namespace lineage

#endif
