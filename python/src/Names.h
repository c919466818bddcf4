// Names: names and paths between Python and the library. The library's names are bytes; Python
// sees them as str decoded from UTF-8 with "surrogateescape", so that a name that is not UTF-8
// still comes back unchanged when it is given again, and bytes are taken as they are.
// Absolute names are resolved as corrdb resolves them (tools/corrdb/Cli.cpp).
#ifndef QMXPY_NAMES_H
#define QMXPY_NAMES_H
#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Qmx_CorrManagedContainer;
class Qmx_CorrManagedItem;
class Qmx_CorrMgr;

namespace qmxpy {

namespace py = pybind11;

// str (UTF-8, surrogateescape) or bytes; os.PathLike too when `pathLike`. Throws TypeError.
std::string NameFrom(py::handle value, const char* what, bool pathLike = false);
py::str NameTo(const std::string& name);
// Whether `value` is a name (str or bytes) rather than an object.
bool IsName(py::handle value);

// Looks up absolute names in one database. Remembers the containers along the paths it has
// resolved, so that a bulk call resolving many names of one container walks the tree once.
// REQUIRES: a Guard for its whole life, and no container deleted or moved meanwhile.
class PathResolver {
public:
    explicit PathResolver(Qmx_CorrMgr& mgr) : m_mgr(mgr) {}
    // "/", "/rtl/u_core" or "/rtl/u_core/": null when there is none.
    Qmx_CorrManagedContainer* Container(const std::string& path);
    // The item at `path`: the deepest existing container whose name is a prefix holding an
    // item of the rest of the name (an item name may hold "/"). Null when there is none, with
    // `why` the KeyError text.
    Qmx_CorrManagedItem* Item(const std::string& path, std::string* why);

private:
    using Chain = std::vector<std::pair<Qmx_CorrManagedContainer*, std::size_t>>;
    // The containers along `path` from the top that exist, each with the offset past its "/".
    const Chain& Prefixes(const std::string& path);

    Qmx_CorrMgr& m_mgr;
    std::unordered_map<std::string, Chain> m_chains;  // by the path up to its last "/"
};

}  // namespace qmxpy

#endif
