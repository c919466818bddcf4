// corrdb's databases kept in a project repository. A database word of the form
//   postgresql://[user@]host[:port]/dbname[?param=...]#STORAGE   (also postgres://)
//   repository:NAME#STORAGE
// names the storage STORAGE of a repository: a PostgreSQL server's, or NAME as the component
// on QMX_COMPONENT_PATH takes it (the SQLite component: a file). The command works on a local
// copy in a private temporary directory (Qmx_CorrRepositoryCopy), and import checks its result
// back in.
#ifndef CORRDB_REPOSITORYCOPIES_H
#define CORRDB_REPOSITORYCOPIES_H
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"

class Qmx_CorrRepositoryCopy;

namespace corrdb {

class RepositoryCopies {
public:
    // Whether some word of `args` names a database in a repository.
    static bool Named(const Args& args);

    // Checks out every such word of `args` and puts its local copy's path in its place. For a
    // `writer` the repository is opened for writing and a storage that holds no database
    // yet gives a path with no file, where the command makes a new one. A PostgreSQL URI
    // chooses the installed PostgreSQL component unless QMX_COMPONENT_PATH is set. Throws the
    // library's exceptions, and Failure when no temporary directory can be made.
    RepositoryCopies(Args& args, bool writer);
    // Removes the local copies.
    ~RepositoryCopies();
    RepositoryCopies(const RepositoryCopies&) = delete;
    RepositoryCopies& operator=(const RepositoryCopies&) = delete;

    // Stores every local copy back, each in one commit; refused when another writer stored
    // its storage since the check-out.
    void CheckIn();

private:
    struct Copy {
        std::unique_ptr<Qmx_CorrRepositoryCopy> repository;
        std::string path;
    };
    // The private directory of the local copies, removed with them, also when the
    // constructor throws.
    struct Directory {
        std::string path;
        ~Directory();
    };
    Directory m_dir;
    std::vector<Copy> m_copies;
};

}  // namespace corrdb

#endif
