// Statement: preparing and stepping, with SQLite's errors thrown.
#include "SqliteStatement.h"

#include <stdexcept>

namespace lineage {

// With no connection there is no message to ask SQLite for, so the text falls back to "no memory".
void ThrowSqlite(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
}

void Statement::Prepare(sqlite3* db, const char* sql) {
    m_db = db;
    // Finalizing first lets a Statement be prepared again without leaking the one it held.
    Finalize();
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) ThrowSqlite(db, sql);
}

bool Statement::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    // Anything but ROW or DONE is an error, reported with the failing statement's SQL.
    if (rc != SQLITE_DONE) ThrowSqlite(m_db, sqlite3_sql(m_stmt));
    return false;
}

void Execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = std::string(sql) + ": " + (error ? error : "failed");
        // The message is copied out before SQLite's buffer is freed, so the throw leaks nothing.
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace lineage
