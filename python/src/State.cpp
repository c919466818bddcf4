/*
 * Keeps the per-database state behind the Python objects. A Guard serialises threads on a database
 * and lets the owning thread re-enter for reads. The library's process-wide deletion events reach
 * the database through the thread-local active pointer a Guard sets, so only the database the
 * current thread holds reacts. Library objects map to interned reference objects, which are marked
 * dead when a deletion is reported, when their handle no longer resolves after a pool reload, or
 * on Close. A reference leaves its map only while it is still that map's entry.
 */
#include "State.h"

#include "Names.h"
#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrEvent.h"
#include "Qmx_CorrMgr.h"

namespace qmxpy {

namespace {

// This is the innermost Guard's state on this thread. Release restores the previous value, so
// nested Guards on different databases unwind in order.
thread_local State* t_active = nullptr;

// The library calls these from destructors: nothing may leave them.
class ContainerListener : public Qmx_CorrEvent::Listener1<Qmx_CorrContainer*> {
public:
    void Notify(Qmx_CorrContainer* container) override {
        // An event on a thread holding no Guard is ignored.
        if (State* state = State::Active()) state->OnContainerDeleted(container);
    }
};

class ManagerListener : public Qmx_CorrEvent::Listener1<Qmx_CorrMgr*> {
public:
    void Notify(Qmx_CorrMgr* mgr) override {
        State* state = State::Active();
        // The manager-deleted event fires for every database, so only the active, open one whose
        // manager matches reacts.
        if (state && state->IsOpen() && &state->Mgr() == mgr) state->OnClosing();
    }
};

}  // namespace

void ListenForDeletions() {
    // Never removed: the module is never unloaded, and a database closed at exit still fires.
    static ContainerListener* containers = new ContainerListener;
    static ManagerListener* managers = new ManagerListener;
    static std::once_flag once;
    std::call_once(once, [] {
        Qmx_CorrEvent::GetCorrContainerDeletedEmitter().AddListener(containers);
        Qmx_CorrEvent::GetCorrMgrDeletedEmitter().AddListener(managers);
    });
}

State::Guard::Guard(State& state, Access access)
    : m_state(state), m_owns(false), m_previousActive(t_active) {
    // On re-entry the mutex is not locked again: this thread already holds it, and std::mutex is
    // not recursive.
    if (state.m_owner.load() == std::this_thread::get_id()) {
        // The deleting check comes first, so inside a deletion even reads are refused.
        if (state.m_deleting > 0)
            throw BusyError("the database cannot be used while it is deleting");
        if (access == Access::kChange)
            throw BusyError("the database cannot be changed from inside one of its own calls");
        ++state.m_reentered;
    } else {
        // The uncontended case keeps the GIL. Only when another thread holds the mutex is the GIL
        // dropped while blocking, so that thread can take the GIL to finish and unlock.
        if (!state.m_mutex.try_lock()) {
            py::gil_scoped_release release;
            state.m_mutex.lock();
        }
        state.m_owner.store(std::this_thread::get_id());
        m_owns = true;
    }
    t_active = &state;
    // This check runs after the lock, so a Close finished by another thread while this one waited
    // is seen. The destructor does not run when a constructor throws, so Release is called here.
    if (!state.IsOpen()) {
        Release();
        throw ClosedError("the database is closed");
    }
}

State::Guard::~Guard() { Release(); }

void State::Guard::Release() {
    if (m_released) return;
    m_released = true;
    t_active = m_previousActive;
    // A re-entering Guard only counts down: the lock belongs to the outer Guard.
    if (!m_owns) {
        --m_state.m_reentered;
        return;
    }
    m_owns = false;
    // The owner is cleared before the unlock, so no thread sees itself as owner of a mutex it does
    // not hold.
    m_state.m_owner.store(std::thread::id());
    m_state.m_mutex.unlock();
}

State* State::Active() { return t_active; }

std::shared_ptr<State> State::Open(const std::string& path, bool readOnly,
                                   const std::string& tempDir) {
    // A plain new is used because the constructor is private, which rules out make_shared.
    std::shared_ptr<State> state(new State);
    state->m_path = path;
    state->m_readOnly = readOnly;
    {
        py::gil_scoped_release release;
        state->m_mgr = new Qmx_CorrMgr(
            path, tempDir, readOnly ? Qmx_CorrMgr::DB_READ_ONLY : Qmx_CorrMgr::DB_READ_WRITE,
            nullptr);
    }
    auto* top = static_cast<Qmx_CorrManagedContainer*>(state->m_mgr->GetTopContainer());
    // The data manager is reached as the owner of the top container.
    state->m_data = static_cast<Qmx_CorrDataMgr*>(top->GetOwner());
    return state;
}

State::~State() {
    // The last Python reference went without a close: no Guard, so no callbacks are heard.
    delete m_mgr;
}

void State::Close() {
    // m_mgr stays set during the delete, so IsOpen holds and ManagerListener's manager check
    // matches, letting OnClosing run.
    Qmx_CorrMgr* mgr = m_mgr;
    {
        // The manager stays reachable while it is destroyed, so that the close callbacks,
        // called before anything goes, can read it.
        Deleting deleting(*this);
        delete mgr;
    }
    m_mgr = nullptr;
    m_closed = true;
    m_data = nullptr;
    // Every interned reference is marked dead before the maps are cleared. Their destructors then
    // skip the maps, because IsOpen is false.
    for (auto& entry : m_containers) entry.second->m_alive = false;
    for (auto& entry : m_items) entry.second->m_alive = false;
    for (auto& entry : m_rels) entry.second->m_alive = false;
    for (auto& entry : m_implicits) entry.second->m_alive = false;
    m_containers.clear();
    m_items.clear();
    m_rels.clear();
    m_implicits.clear();
}

void State::SweepAfterDeletion() {
    // Each interned handle is looked up again, and those that resolve to null are marked and
    // dropped. erase hands back the next iterator.
    ++m_deletions;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (m_data->GetItemPtr(it->first) != nullptr) {
            ++it;
            continue;
        }
        it->second->m_alive = false;
        it = m_items.erase(it);
    }
    for (auto it = m_rels.begin(); it != m_rels.end();) {
        if (m_data->GetExpRelPtr(it->first) != nullptr) {
            ++it;
            continue;
        }
        it->second->m_alive = false;
        it = m_rels.erase(it);
    }
}

void State::Deleted(ItemRef* item) {
    ++m_deletions;
    item->m_alive = false;
    auto it = m_items.find(item->m_handle);
    // The map is touched only if it still holds this very reference, so an entry interned under
    // the same handle since is kept.
    if (it != m_items.end() && it->second == item) m_items.erase(it);
}

void State::Deleted(RelRef* rel) {
    ++m_deletions;
    rel->m_alive = false;
    auto it = m_rels.find(rel->m_handle);
    if (it != m_rels.end() && it->second == rel) m_rels.erase(it);
}

void State::Deleted(ImplicitRef* rel) {
    rel->m_alive = false;
    auto it = m_implicits.find(rel->m_rel);
    if (it != m_implicits.end() && it->second == rel) m_implicits.erase(it);
}

std::shared_ptr<ContainerRef> State::RefOf(Qmx_CorrManagedContainer* container) {
    auto it = m_containers.find(container);
    // The map holds raw pointers and each reference erases itself on death, so a found entry is
    // alive and can hand out shared ownership.
    if (it != m_containers.end()) return it->second->shared_from_this();
    auto ref = std::make_shared<ContainerRef>(shared_from_this(), container);
    m_containers.emplace(container, ref.get());
    return ref;
}

unsigned State::HandleOf(const Qmx_CorrManagedItem* item) {
    return m_data->GetManagedItemMgr()->GetHandle(item);
}

std::shared_ptr<ItemRef> State::RefOf(Qmx_CorrManagedItem* item) {
    // Items are keyed by pool handle rather than pointer, because pointers change when pools are
    // unloaded.
    const unsigned handle = HandleOf(item);
    auto it = m_items.find(handle);
    if (it != m_items.end()) return it->second->shared_from_this();
    auto ref = std::make_shared<ItemRef>(shared_from_this(), handle, item);
    m_items.emplace(handle, ref.get());
    return ref;
}

std::shared_ptr<ItemRef> State::ItemRefOf(unsigned handle) {
    auto it = m_items.find(handle);
    if (it != m_items.end()) return it->second->shared_from_this();
    Qmx_CorrManagedItem* item = m_data->GetItemPtr(handle);
    // On a miss the handle is resolved; a handle that names nothing raises instead of interning a
    // reference.
    if (!item) throw DeletedError("the item was deleted");
    auto ref = std::make_shared<ItemRef>(shared_from_this(), handle, item);
    m_items.emplace(handle, ref.get());
    return ref;
}

std::shared_ptr<RelRef> State::RefOf(Qmx_CorrManagedExplicitRelationship* rel) {
    const unsigned handle = m_data->GetManagedExpRelMgr()->GetHandle(rel);
    auto it = m_rels.find(handle);
    if (it != m_rels.end()) return it->second->shared_from_this();
    auto ref = std::make_shared<RelRef>(shared_from_this(), handle, rel);
    m_rels.emplace(handle, ref.get());
    return ref;
}

std::shared_ptr<ImplicitRef> State::RefOf(Qmx_CorrManagedImplicitRelationship* rel) {
    auto it = m_implicits.find(rel);
    if (it != m_implicits.end()) return it->second->shared_from_this();
    // Both end containers are interned, so deleting either one reaches this relationship through
    // MarkImplicitsAt.
    auto src = RefOf(static_cast<Qmx_CorrManagedContainer*>(rel->GetSrcContainer()));
    auto dst = RefOf(static_cast<Qmx_CorrManagedContainer*>(rel->GetDstContainer()));
    auto ref = std::make_shared<ImplicitRef>(shared_from_this(), rel, src, dst);
    m_implicits.emplace(rel, ref.get());
    return ref;
}

bool State::RemoveCallback(const py::object& callback) {
    for (auto* list : {&m_containerCallbacks, &m_closeCallbacks}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            // Matching by ==, not only identity, lets a bound method, which is a new object on
            // each access, be removed. Container callbacks are searched first, and only the first
            // match is removed.
            if (it->is(callback) || it->equal(callback)) {
                list->erase(it);
                return true;
            }
        }
    }
    return false;
}

void State::RaisePending() {
    if (!m_pending) return;
    // The slot is emptied before throwing, so the next operation starts with nothing pending.
    py::error_already_set error = std::move(*m_pending);
    m_pending.reset();
    throw error;
}

namespace {

// A callback's exception cannot leave the library's destructor: the first is kept for the
// call that caused the deletion, the others are reported as unraisable.
void CallEach(const std::vector<py::object>& callbacks, const py::object& argument,
              std::unique_ptr<py::error_already_set>& pending) {
    // A copy is iterated, so a callback that adds or removes callbacks does not disturb the loop.
    for (const py::object& callback : std::vector<py::object>(callbacks)) {
        try {
            callback(argument);
        } catch (py::error_already_set& error) {
            if (!pending) {
                pending = std::make_unique<py::error_already_set>(std::move(error));
            } else {
                error.discard_as_unraisable(callback);
            }
        }
    }
}

}  // namespace

void State::OnContainerDeleted(Qmx_CorrContainer* container) {
    // Containers of other databases, and events after close, are ignored. Callbacks run before the
    // reference is marked dead.
    if (!IsOpen() || Qmx_CorrMgr::GetCorrMgrForObject(container) != m_mgr) return;
    auto* managed = static_cast<Qmx_CorrManagedContainer*>(container);
    try {
        if (!m_containerCallbacks.empty())
            CallEach(m_containerCallbacks, NameTo(container->GetAbsoluteName()), m_pending);
    } catch (const std::exception&) {
        // Only a failed conversion lands here; the container goes all the same.
    }
    auto it = m_containers.find(managed);
    // An ImplicitRef holds its end containers' references, so a container without an interned
    // reference has no relationship to mark.
    if (it == m_containers.end()) return;
    ContainerRef* ref = it->second;
    ref->m_alive = false;
    m_containers.erase(it);
    MarkImplicitsAt(ref);
}

void State::MarkImplicitsAt(const ContainerRef* end) {
    for (auto it = m_implicits.begin(); it != m_implicits.end();) {
        ImplicitRef* rel = it->second;
        if (rel->m_src.get() != end && rel->m_dst.get() != end) {
            ++it;
            continue;
        }
        rel->m_alive = false;
        it = m_implicits.erase(it);
    }
}

void State::OnClosing() {
    if (m_closeCallbacks.empty()) return;
    // The manager's destructor has not begun to take anything apart: reading is safe.
    --m_deleting;
    struct Again {
        int& deleting;
        ~Again() { ++deleting; }
    } again{m_deleting};
    try {
        CallEach(m_closeCallbacks, py::cast(shared_from_this()), m_pending);
    } catch (const std::exception&) {
        // As in OnContainerDeleted.
    }
}

void State::Forget(ContainerRef* ref) {
    auto it = m_containers.find(ref->m_container);
    if (it != m_containers.end() && it->second == ref) m_containers.erase(it);
}

ContainerRef::~ContainerRef() {
    // After Close the maps are cleared, and a dead reference was already erased, so only a live
    // one in an open database is looked up.
    if (m_alive && m_state->IsOpen()) m_state->Forget(this);
}

Qmx_CorrManagedContainer* ContainerRef::Get() {
    // The pointer is returned without a lookup; its validity rests on the container-deleted event
    // having reached this reference.
    if (!m_alive) throw DeletedError("the container was deleted");
    return m_container;
}

Qmx_CorrObject* ContainerRef::Object() { return Get(); }

ItemRef::ItemRef(std::shared_ptr<State> state, unsigned handle, Qmx_CorrManagedItem* item)
    : ObjectRef(std::move(state)),
      m_handle(handle),
      m_cached(item),
      m_generation(m_state->PoolGeneration()) {}

ItemRef::~ItemRef() {
    if (!m_alive || !m_state->IsOpen()) return;
    auto it = m_state->m_items.find(m_handle);
    if (it != m_state->m_items.end() && it->second == this) m_state->m_items.erase(it);
}

Qmx_CorrManagedItem* ItemRef::Get() {
    if (!m_alive) {
        // With an epitaph the message reads, for example, "the item '/rtl/a' was deleted".
        throw DeletedError(m_epitaph.empty() ? "the item was deleted"
                                             : "the item '" + m_epitaph + "' was deleted");
    }
    // After pools were unloaded the handle is resolved again. A null result unregisters the
    // reference through Deleted, which also counts a deletion.
    if (m_generation != m_state->PoolGeneration()) {
        m_cached = m_state->Data().GetItemPtr(m_handle);
        m_generation = m_state->PoolGeneration();
        if (!m_cached) {
            m_state->Deleted(this);
            throw DeletedError("the item was deleted");
        }
    }
    return m_cached;
}

Qmx_CorrObject* ItemRef::Object() { return Get(); }

RelRef::RelRef(std::shared_ptr<State> state, unsigned handle,
               Qmx_CorrManagedExplicitRelationship* rel)
    : ObjectRef(std::move(state)),
      m_handle(handle),
      m_cached(rel),
      m_generation(m_state->PoolGeneration()) {}

RelRef::~RelRef() {
    if (!m_alive || !m_state->IsOpen()) return;
    auto it = m_state->m_rels.find(m_handle);
    if (it != m_state->m_rels.end() && it->second == this) m_state->m_rels.erase(it);
}

Qmx_CorrManagedExplicitRelationship* RelRef::Get() {
    if (!m_alive) throw DeletedError("the relationship was deleted");
    if (m_generation != m_state->PoolGeneration()) {
        // This follows ItemRef::Get: the pointer is re-resolved from the handle once the pool
        // generation has changed.
        m_cached = m_state->Data().GetExpRelPtr(m_handle);
        m_generation = m_state->PoolGeneration();
        if (!m_cached) {
            m_state->Deleted(this);
            throw DeletedError("the relationship was deleted");
        }
    }
    return m_cached;
}

Qmx_CorrObject* RelRef::Object() { return Get(); }

ImplicitRef::~ImplicitRef() {
    if (m_alive && m_state->IsOpen()) {
        auto it = m_state->m_implicits.find(m_rel);
        if (it != m_state->m_implicits.end() && it->second == this) m_state->m_implicits.erase(it);
    }
}

Qmx_CorrManagedImplicitRelationship* ImplicitRef::Get() {
    // Alive also checks both end containers, so a deleted end makes this raise.
    if (!Alive()) throw DeletedError("the implicit relationship was deleted");
    return m_rel;
}

Qmx_CorrObject* ImplicitRef::Object() { return Get(); }

}  // namespace qmxpy
