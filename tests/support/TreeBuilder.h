// Containers and items by their path below the top container, for building graphs in tests:
// "a/b" is the container /a/b/ ("" the top itself), "a/b/x" its item x; made where missing.
// And the lists the library returns, as vectors for the container matchers.
#ifndef QMX_TESTS_TREEBUILDER_H
#define QMX_TESTS_TREEBUILDER_H
#include <sstream>
#include <string>
#include <vector>

#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedItem.h"
#include "Qmx_SingleOptContainerT.h"

namespace qmxtest {

inline Qmx_CorrManagedContainer* DirAt(Qmx_CorrContainer* top, const std::string& path) {
    Qmx_CorrContainer* container = top;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        Qmx_CorrContainer* child = container->GetContainer(part);
        container = child ? child : container->CreateContainer(part);
    }
    return static_cast<Qmx_CorrManagedContainer*>(container);
}

inline Qmx_CorrManagedItem* ItemAt(Qmx_CorrContainer* top, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    Qmx_CorrContainer* container =
        slash == std::string::npos ? top : DirAt(top, path.substr(0, slash));
    return static_cast<Qmx_CorrManagedItem*>(container->FindOrCreateItem(path.substr(slash + 1)));
}

// The absolute names of `items`, "-" for a null.
template <class Items>
std::vector<std::string> AbsoluteNamesOf(const Items& items) {
    std::vector<std::string> names;
    for (const Qmx_CorrItem* item : items) names.push_back(item ? item->GetAbsoluteName() : "-");
    return names;
}

template <class T>
std::vector<T> Listed(const Qmx_SingleOptContainerT<T>& list) {
    return std::vector<T>(list.begin(), list.end());
}

}  // namespace qmxtest

#endif
