// RepositoryPlace, PostgreSQL's: a database of its own on the suite's private server
// (pg_cluster.sh, QMX_PG_CLUSTER_DIR), made anew for the test and dropped after it. Clients
// connect as the trusted superuser qmx; Sql runs the test's own statements there, and a
// PgSession holds a connection of the test's own.
#ifndef GORSKTEST_PG_REPOSITORYPLACE_H
#define GORSKTEST_PG_REPOSITORYPLACE_H
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cctype>
#include <string>

// A connection to the database `db` that outlives one statement, so that it can hold locks;
// every statement must succeed.
class PgSession {
public:
    explicit PgSession(const std::string& db)
        : m_conn(PQconnectdb(("postgresql://qmx@/" + db + "?host=" + QMX_PG_CLUSTER_DIR).c_str())) {
        EXPECT_EQ(PQstatus(m_conn), CONNECTION_OK) << PQerrorMessage(m_conn);
    }
    ~PgSession() { PQfinish(m_conn); }
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    // The first column of the first row as text, or "<none>".
    std::string Sql(const std::string& sql) {
        PGresult* result = PQexec(m_conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            << sql << ": " << PQerrorMessage(m_conn);
        const std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "<none>";
        PQclear(result);
        return value;
    }

private:
    PGconn* m_conn;
};

class RepositoryPlace {
public:
    // The database is named after the running test and `tag`.
    explicit RepositoryPlace(const std::string& tag) {
        m_db = "t_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + tag;
        for (char& c : m_db) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        PgSession("postgres").Sql("DROP DATABASE IF EXISTS " + m_db + " WITH (FORCE)");
        PgSession("postgres").Sql("CREATE DATABASE " + m_db);
    }
    ~RepositoryPlace() {
        PgSession("postgres").Sql("DROP DATABASE IF EXISTS " + m_db + " WITH (FORCE)");
    }
    RepositoryPlace(const RepositoryPlace&) = delete;
    RepositoryPlace& operator=(const RepositoryPlace&) = delete;

    // The repository name to give Qmx_CorrDb_Gorsk, for the role `user`.
    std::string Name(const std::string& user = "qmx") const {
        return "postgresql://" + user + "@/" + m_db + "?host=" + Cluster();
    }
    const std::string& Database() const { return m_db; }
    static std::string Cluster() { return QMX_PG_CLUSTER_DIR; }

    // Runs `sql` here, where it must succeed (PgSession::Sql).
    std::string Sql(const std::string& sql) const { return PgSession(m_db).Sql(sql); }

private:
    std::string m_db;
};

#endif
