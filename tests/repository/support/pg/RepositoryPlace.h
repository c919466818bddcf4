// RepositoryPlace, PostgreSQL's: a database of its own on the suite's private server
// (pg_cluster.sh, QMX_PG_CLUSTER_DIR), made anew for the test and dropped after it. Clients
// connect as the trusted superuser qmx; Sql runs the test's own statements there.
#ifndef GORSKTEST_PG_REPOSITORYPLACE_H
#define GORSKTEST_PG_REPOSITORYPLACE_H
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cctype>
#include <string>

class RepositoryPlace {
public:
    // The database is named after the running test and `tag`.
    explicit RepositoryPlace(const std::string& tag) {
        m_db = "t_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + tag;
        for (char& c : m_db) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Sql("postgres", "DROP DATABASE IF EXISTS " + m_db + " WITH (FORCE)");
        Sql("postgres", "CREATE DATABASE " + m_db);
    }
    ~RepositoryPlace() { Sql("postgres", "DROP DATABASE IF EXISTS " + m_db + " WITH (FORCE)"); }
    RepositoryPlace(const RepositoryPlace&) = delete;
    RepositoryPlace& operator=(const RepositoryPlace&) = delete;

    // The repository name to give Qmx_CorrDb_Gorsk, for the role `user`.
    std::string Name(const std::string& user = "qmx") const {
        return "postgresql://" + user + "@/" + m_db + "?host=" + Cluster();
    }
    const std::string& Database() const { return m_db; }
    static std::string Cluster() { return QMX_PG_CLUSTER_DIR; }

    // Runs `sql` in the database `db`, where it must succeed; the first column of the first
    // row as text, or "<none>".
    static std::string Sql(const std::string& db, const std::string& sql) {
        PGconn* conn = PQconnectdb(("postgresql://qmx@/" + db + "?host=" + Cluster()).c_str());
        EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            << sql << ": " << PQerrorMessage(conn);
        const std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "<none>";
        PQclear(result);
        PQfinish(conn);
        return value;
    }
    std::string Sql(const std::string& sql) const { return Sql(m_db, sql); }

private:
    std::string m_db;
};

#endif
