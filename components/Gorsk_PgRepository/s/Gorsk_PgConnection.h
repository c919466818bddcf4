// Gorsk::PgConnection: one libpq connection to the server of a repository, and the few ways
// the component talks over it. Every statement is sent with its parameters apart from its
// text, and asks for results in binary form, so bytes come back as they are (cast a number
// to text in the statement to read it). Owned by Gorsk::PgRepository; one thread at a time.
//
// The connection takes everything from the repository name, a libpq URI, and from libpq's
// own sources (PGPASSWORD and the other environment variables, the password file, the
// service file). Nothing here keeps or shows a password: a failure is only a Status.
#ifndef GORSK_PGCONNECTION_H
#define GORSK_PGCONNECTION_H
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Gorsk_Status.h"

struct pg_conn;
struct pg_result;

namespace Gorsk {

// One parameter of a statement: `data` is not copied and must outlive the call.
struct PgParam {
    static PgParam Text(const std::string& text) { return {&text, 0}; }
    static PgParam Bytes(const std::string& bytes) { return {&bytes, 1}; }
    const std::string* data;
    int format;  // libpq's: 0 text, 1 binary
};

class PgConnection {
public:
    struct ResultDeleter {
        void operator()(pg_result* result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    // Called with each row of EachRow; anything but kOk stops the rows.
    using RowVisitor = std::function<Status(const pg_result* row)>;

    // Connects to `uri`, naming the client `clientName` to the server unless the URI names
    // it. Unless the URI says otherwise, connecting gives up after 10 s and a TCP peer that
    // stops answering is dropped after about a minute (keepalives). kBadRequest when `uri`
    // is not a postgresql:// or postgres:// URI that libpq can parse; kStoreError when the
    // server cannot be reached or refuses the login. `connection` is null on failure.
    static Status Connect(const std::string& uri, const char* clientName,
                          std::unique_ptr<PgConnection>& connection);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs a statement and keeps its rows in `result` (which may be null to drop them).
    Status Run(const char* sql, std::initializer_list<PgParam> params = {},
               Result* result = nullptr);
    // Runs a query and hands its rows to `visit` one at a time, as libpq receives them, so
    // that a large result never has to arrive as one message. The rows are drained even when
    // `visit` stops early, to leave the connection ready for the next statement.
    Status EachRow(const char* sql, std::initializer_list<PgParam> params, const RowVisitor& visit);

    // The value of `column` of `row` in `result`, as the bytes the server sent.
    static std::string Value(const pg_result* result, int row, int column);

private:
    explicit PgConnection(pg_conn* connection);
    bool Send(const char* sql, std::initializer_list<PgParam> params);

    pg_conn* m_connection;  // owned
};

}  // namespace Gorsk

#endif
