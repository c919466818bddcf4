// Gorsk::PgTransaction: one transaction on a server connection, for the scope of the object.
// It begins at once with the statement given (BEGIN with its isolation and access). Destroyed
// without Commit, it rolls back; on a broken connection the server has rolled it back
// already. Owned by the function that reads or changes the repository.
#ifndef GORSK_PGTRANSACTION_H
#define GORSK_PGTRANSACTION_H
#include "Gorsk_Status.h"

namespace Gorsk {

class PgConnection;

class PgTransaction {
public:
    PgTransaction(PgConnection& connection, const char* begin);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    // kOk when the transaction has begun.
    Status Begun() const { return m_begun; }
    // kOk when every change is durable; anything else leaves nothing changed.
    Status Commit();

private:
    PgConnection& m_connection;  // not owned
    Status m_begun;              // result of the begin statement
    bool m_open;                 // begun and neither committed nor rolled back
};

}  // namespace Gorsk

#endif
