// RepositoryPlace, SQLite's: a repository file in a private directory of the test, removed
// with it. The shared repository scenarios (Qmx_CorrDb_Gorsk_shared_test.cpp) are built once
// per engine, each with its own RepositoryPlace (support/pg/ for the server component).
#ifndef GORSKTEST_SQLITE_REPOSITORYPLACE_H
#define GORSKTEST_SQLITE_REPOSITORYPLACE_H
#include <string>

#include "TempDir.h"

class RepositoryPlace {
public:
    // `tag` tells the places of one test apart.
    explicit RepositoryPlace(const std::string& tag) : m_name(m_dir / (tag + ".repo")) {}

    // The repository name to give Qmx_CorrDb_Gorsk.
    const std::string& Name() const { return m_name; }

private:
    TempDir m_dir;
    std::string m_name;
};

#endif
