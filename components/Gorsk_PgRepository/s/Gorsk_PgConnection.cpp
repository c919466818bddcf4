#include "Gorsk_PgConnection.h"

#include <libpq-fe.h>

#include <vector>

namespace Gorsk {

namespace {

const char* const kConnectTimeoutSeconds = "10";

bool IsPostgresUri(const std::string& uri) {
    if (uri.find('\0') != std::string::npos) return false;
    if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0) return false;
    // Parsed apart from connecting, so that a malformed name is told from an absent server.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    PQfreemem(error);  // libpq's text may quote the URI, password and all: never shown
    PQconninfoFree(options);
    return options != nullptr;
}

Status FromResult(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? Status::kOk
                                                                   : Status::kStoreError;
}

}  // namespace

void PgConnection::ResultDeleter::operator()(pg_result* result) const { PQclear(result); }

Status PgConnection::Connect(const std::string& uri, const char* clientName,
                             std::unique_ptr<PgConnection>& connection) {
    connection.reset();
    if (!IsPostgresUri(uri)) return Status::kBadRequest;
    // The URI is expanded in place of dbname and overrides the keywords before it: these are
    // defaults, so that an unreachable host or a silent peer ends in an error, not a hang.
    const char* const keywords[] = {"application_name",
                                    "connect_timeout",
                                    "keepalives_idle",
                                    "keepalives_interval",
                                    "keepalives_count",
                                    "dbname",
                                    nullptr};
    const char* const values[] = {clientName, kConnectTimeoutSeconds, "30", "10", "3", uri.c_str(),
                                  nullptr};
    PGconn* const made = PQconnectdbParams(keywords, values, 1);
    if (!made) return Status::kStoreError;
    if (PQstatus(made) != CONNECTION_OK) {
        PQfinish(made);
        return Status::kStoreError;
    }
    connection.reset(new PgConnection(made));
    return Status::kOk;
}

PgConnection::PgConnection(pg_conn* connection) : m_connection(connection) {}

PgConnection::~PgConnection() { PQfinish(m_connection); }

Status PgConnection::Run(const char* sql, std::initializer_list<PgParam> params, Result* result) {
    if (!Send(sql, params)) return Status::kStoreError;
    Status status = Status::kOk;
    // The last result of a statement is followed by null; keep the first failure.
    while (PGresult* next = PQgetResult(m_connection)) {
        Result owned(next);
        if (status == Status::kOk) status = FromResult(next);
        if (result && status == Status::kOk) *result = std::move(owned);
    }
    return status;
}

Status PgConnection::EachRow(const char* sql, std::initializer_list<PgParam> params,
                             const RowVisitor& visit) {
    if (!Send(sql, params)) return Status::kStoreError;
    Status status = PQsetSingleRowMode(m_connection) ? Status::kOk : Status::kStoreError;
    while (PGresult* next = PQgetResult(m_connection)) {
        const Result owned(next);
        if (status != Status::kOk) continue;
        if (PQresultStatus(next) == PGRES_SINGLE_TUPLE) {
            status = visit(next);
        } else {
            status = FromResult(next);  // the closing empty result, or a failure
        }
    }
    return status;
}

std::string PgConnection::Value(const pg_result* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

bool PgConnection::Send(const char* sql, std::initializer_list<PgParam> params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParam& param : params) {
        values.push_back(param.data->data());
        lengths.push_back(static_cast<int>(param.data->size()));
        formats.push_back(param.format);
    }
    return PQsendQueryParams(m_connection, sql, static_cast<int>(values.size()), nullptr,
                             values.data(), lengths.data(), formats.data(), 1) == 1;
}

}  // namespace Gorsk
