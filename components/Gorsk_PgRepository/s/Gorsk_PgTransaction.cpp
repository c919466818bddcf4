#include "Gorsk_PgTransaction.h"

#include "Gorsk_PgConnection.h"

namespace Gorsk {

PgTransaction::PgTransaction(PgConnection& connection, const char* begin)
    : m_connection(connection), m_begun(connection.Run(begin)), m_open(m_begun == Status::kOk) {}

PgTransaction::~PgTransaction() {
    if (m_open) m_connection.Run("ROLLBACK");
}

Status PgTransaction::Commit() {
    if (!m_open) return m_begun == Status::kOk ? Status::kBadRequest : m_begun;
    // Whatever COMMIT answers, the transaction is over: a failed one was rolled back.
    m_open = false;
    return m_connection.Run("COMMIT");
}

}  // namespace Gorsk
