// ObjectWalk: every container of a database and every item in it, for the commands that look
// at each object (validate, dump), in memory bounded whatever the database's size.
#ifndef CORRDB_OBJECTWALK_H
#define CORRDB_OBJECTWALK_H
#include <functional>

class Qmx_CorrContainer;
class Qmx_CorrItem;
class Qmx_CorrMgr;

namespace corrdb {

// Containers depth first from the top, children and items in the order the database lists
// them; each container is given before its items and before its children. Containers stay in
// memory, but items and relationships are let go of (Qmx_CorrMgr::FlushAll) every few thousand
// items, between containers: a visitor must not keep an item or relationship pointer past the
// container it was given in.
void WalkObjects(const Qmx_CorrMgr& mgr,
                 const std::function<void(const Qmx_CorrContainer&)>& onContainer,
                 const std::function<void(const Qmx_CorrItem&)>& onItem);

}  // namespace corrdb

#endif
