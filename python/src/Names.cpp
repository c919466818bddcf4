/*
 * Converts names between Python values and the library's byte strings, and resolves absolute
 * "/"-separated paths to containers and items. NameFrom and NameTo use UTF-8 with
 * "surrogateescape" in both directions, so bytes that are not UTF-8 survive the trip through a
 * Python str. PathResolver caches, for each path prefix up to its last "/", the chain of existing
 * containers walked from the top. Container and Item both go through that cache, so names in one
 * container share a single walk.
 */
#include "Names.h"

#include "Qmx_CorrMgr.h"

namespace qmxpy {

std::string NameFrom(py::handle value, const char* what, bool pathLike) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size))
            return std::string(utf8, static_cast<std::size_t>(size));
        // Strict UTF-8 encoding fails only for a str holding lone surrogates, so its error is
        // cleared before encoding again.
        PyErr_Clear();
        // Lone surrogates: the bytes a name that is not UTF-8 was decoded from.
        py::object bytes = py::reinterpret_steal<py::object>(
            PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape"));
        if (!bytes) throw py::error_already_set();
        return std::string(PyBytes_AS_STRING(bytes.ptr()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    if (PyBytes_Check(object)) {
        return std::string(PyBytes_AS_STRING(object),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    }
    if (pathLike && PyObject_HasAttrString(object, "__fspath__")) {
        py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(object));
        if (!path) throw py::error_already_set();
        // PyOS_FSPath yields str or bytes, so passing false ends the recursion after one level.
        return NameFrom(path, what, false);
    }
    // For an int this gives, for example, "<what> must be str or bytes, not int".
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

py::str NameTo(const std::string& name) {
    // This inverts NameFrom: any byte that is not valid UTF-8 becomes a lone surrogate, which
    // NameFrom turns back into the same byte.
    PyObject* text =
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

bool IsName(py::handle value) { return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()); }

const PathResolver::Chain& PathResolver::Prefixes(const std::string& path) {
    const std::size_t last = path.rfind('/');
    // The key keeps the trailing "/": "/rtl/u_core/x" gives "/rtl/u_core/", and a path without "/"
    // gives "".
    std::string key = path.substr(0, last == std::string::npos ? 0 : last + 1);
    auto found = m_chains.find(key);
    if (found != m_chains.end()) return found->second;
    Chain chain;
    auto* current = static_cast<Qmx_CorrManagedContainer*>(m_mgr.GetTopContainer());
    // Offset 1 skips the leading "/". For the key "/rtl/u_core/" the chain becomes (top,1),
    // (rtl,5), (u_core,12).
    std::size_t start = 1;
    chain.emplace_back(current, start);
    for (std::size_t slash = key.find('/', start); slash != std::string::npos;
         slash = key.find('/', start)) {
        if (slash == start) break;  // "//" names no container
        current = static_cast<Qmx_CorrManagedContainer*>(
            current->GetContainer(key.substr(start, slash - start)));
        // The walk stops at the first missing container, and the shorter chain is cached like any
        // other.
        if (current == nullptr) break;
        start = slash + 1;
        chain.emplace_back(current, start);
    }
    // References into an unordered_map survive rehashing, so a returned Chain stays valid while
    // later keys are added.
    return m_chains.emplace(std::move(key), std::move(chain)).first->second;
}

Qmx_CorrManagedContainer* PathResolver::Container(const std::string& path) {
    if (path.empty() || path[0] != '/') return nullptr;
    std::string inner = path;
    // With a trailing "/", "/rtl/u_core" and "/rtl/u_core/" share one cache entry.
    if (inner.back() != '/') inner += '/';
    const Chain& chain = Prefixes(inner);
    // The container exists only if the walk consumed the whole key. "/" gives (top,1) with size 1,
    // while "//" stops at (top,1) with size 2 and gives null.
    return chain.back().second == inner.size() ? chain.back().first : nullptr;
}

Qmx_CorrManagedItem* PathResolver::Item(const std::string& path, std::string* why) {
    if (path.empty() || path[0] != '/') {
        *why = "no such item: " + path;
        return nullptr;
    }
    if (path.back() != '/') {
        const Chain& chain = Prefixes(path);
        // The deepest container is tried first. For "/rtl/u_core/a/b", when "a" is no container,
        // u_core is asked for "a/b", then rtl for "u_core/a/b", then the top for the whole name.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Qmx_CorrItem* item = it->first->GetItem(path.substr(it->second));
            if (item != nullptr) return static_cast<Qmx_CorrManagedItem*>(item);
        }
    }
    *why = Container(path) ? path + " is a container, not an item" : "no such item: " + path;
    return nullptr;
}

}  // namespace qmxpy
