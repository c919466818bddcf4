// State: what the Python module keeps of one open database, and the references its Python
// objects hold. A Python object never keeps a pointer into a pool across calls: containers and
// implicit relationships are held by pointer and told of their deletion (the library's
// container-deleted event, and the containers at their ends), items and explicit relationships
// by their pool handle, turned into a pointer again whenever the pools were unloaded since
// (FlushAll). Every reference of one object is interned in its database, so that a deletion
// reaches every Python object that names the deleted one, and a freed handle is never mistaken
// for the object that a later creation puts into its slot.
//
// Threads: the interning maps are touched only with the GIL held; the library only under the
// database's Guard, which lets one thread at a time in (G1) and releases the GIL while it waits.
#ifndef QMXPY_STATE_H
#define QMXPY_STATE_H
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class Qmx_CorrContainer;
class Qmx_CorrDataMgr;
class Qmx_CorrManagedContainer;
class Qmx_CorrManagedExplicitRelationship;
class Qmx_CorrManagedImplicitRelationship;
class Qmx_CorrManagedItem;
class Qmx_CorrMgr;
class Qmx_CorrObject;

namespace qmxpy {

namespace py = pybind11;

// Raised as qmxcorr.ClosedError and qmxcorr.DeletedError.
class ClosedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class DeletedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Raised as qmxcorr.Error: a change asked for while the same thread is inside the database
// (a deletion callback), where the library is in the middle of an operation.
class BusyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ContainerRef;
class ItemRef;
class RelRef;
class ImplicitRef;

// One open (or closed) database. Shared by the Database object and every reference into it.
class State : public std::enable_shared_from_this<State> {
public:
    enum class Access { kRead, kChange };

    // Holds the database for the calling thread: waits, without the GIL, while another thread
    // has it. The same thread coming back (a callback, a finalizer) may read but not change.
    // Throws ClosedError once the database is closed, BusyError for a change when re-entered.
    class Guard {
    public:
        Guard(State& state, Access access);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        void Release();

        State& m_state;
        bool m_owns;
        bool m_released = false;
        State* m_previousActive;
    };

    // Marks the database as in the middle of a deletion for its life: the library's lists
    // may then hold what is being destroyed, so the thread coming back (a callback, a
    // finalizer) may not even read. REQUIRES: a Guard.
    class Deleting {
    public:
        explicit Deleting(State& state) : m_state(state) { ++m_state.m_deleting; }
        ~Deleting() { --m_state.m_deleting; }
        Deleting(const Deleting&) = delete;
        Deleting& operator=(const Deleting&) = delete;

    private:
        State& m_state;
    };

    // Opens without the GIL. Library errors leave it.
    static std::shared_ptr<State> Open(const std::string& path, bool readOnly,
                                       const std::string& tempDir);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // REQUIRES: a Guard. Fires the close callbacks, then the container callbacks of every
    // container in memory; afterwards every reference raises ClosedError. Nothing is
    // committed.
    void Close();
    bool IsOpen() const { return m_mgr != nullptr && !m_closed; }
    Qmx_CorrMgr& Mgr() { return *m_mgr; }
    Qmx_CorrDataMgr& Data() { return *m_data; }
    const std::string& Path() const { return m_path; }
    bool ReadOnly() const { return m_readOnly; }

    // Pools were unloaded: every item and relationship pointer must be looked up again.
    void PoolsUnloaded() { ++m_poolGeneration; }
    std::uint64_t PoolGeneration() const { return m_poolGeneration; }
    // Objects were deleted: slots may be handed to new objects from now on.
    std::uint64_t Deletions() const { return m_deletions; }
    // After a deletion whose victims are not all known: every interned item and relationship
    // whose handle names nothing any more is marked deleted, and so is every implicit
    // relationship at a deleted container. REQUIRES: a Guard, no creation since the deletion.
    void SweepAfterDeletion();
    // After a deletion of known victims.
    void Deleted(ItemRef* item);
    void Deleted(RelRef* rel);
    void Deleted(ImplicitRef* rel);

    // The interned reference of an object, made when there is none. GIL and Guard held.
    std::shared_ptr<ContainerRef> RefOf(Qmx_CorrManagedContainer* container);
    std::shared_ptr<ItemRef> RefOf(Qmx_CorrManagedItem* item);
    std::shared_ptr<ItemRef> ItemRefOf(unsigned handle);
    std::shared_ptr<RelRef> RefOf(Qmx_CorrManagedExplicitRelationship* rel);
    std::shared_ptr<ImplicitRef> RefOf(Qmx_CorrManagedImplicitRelationship* rel);
    unsigned HandleOf(const Qmx_CorrManagedItem* item);

    // Deletion callbacks (the library's deletion events, heard for this database only). A
    // container's callback gets its absolute name: the database cannot be used while it runs.
    // The close callbacks get the Database, whole and readable.
    void AddContainerCallback(py::object callback) { m_containerCallbacks.push_back(callback); }
    void AddCloseCallback(py::object callback) { m_closeCallbacks.push_back(callback); }
    bool RemoveCallback(const py::object& callback);
    // Throws the first exception a callback raised during the last operation, if any.
    void RaisePending();

    // From the library's events, on the thread whose Guard is active.
    void OnContainerDeleted(Qmx_CorrContainer* container);
    void OnClosing();
    // The state whose Guard the calling thread holds, or null.
    static State* Active();

private:
    friend class ContainerRef;
    friend class ItemRef;
    friend class RelRef;
    friend class ImplicitRef;
    State() = default;
    void Forget(ContainerRef* ref);
    void MarkImplicitsAt(const ContainerRef* end);

    Qmx_CorrMgr* m_mgr = nullptr;  // owned; null once closed
    Qmx_CorrDataMgr* m_data = nullptr;
    bool m_closed = false;
    std::string m_path;
    bool m_readOnly = false;

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_reentered = 0;  // guards of the owning thread beyond its first
    int m_deleting = 0;   // Deleting objects alive

    std::uint64_t m_poolGeneration = 0;
    std::uint64_t m_deletions = 0;
    // Interned references, not owned: each leaves its map when it dies.
    std::unordered_map<const void*, ContainerRef*> m_containers;
    std::unordered_map<unsigned, ItemRef*> m_items;
    std::unordered_map<unsigned, RelRef*> m_rels;
    std::unordered_map<const void*, ImplicitRef*> m_implicits;

    std::vector<py::object> m_containerCallbacks;
    std::vector<py::object> m_closeCallbacks;
    std::unique_ptr<py::error_already_set> m_pending;
};

// The common base of the references the Python objects hold.
class ObjectRef {
public:
    explicit ObjectRef(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    virtual ~ObjectRef() = default;
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;

    State& GetState() const { return *m_state; }
    const std::shared_ptr<State>& SharedState() const { return m_state; }
    // The live object. REQUIRES: a Guard. Throws DeletedError.
    virtual Qmx_CorrObject* Object() = 0;
    // Whether the object is still there, without raising (GIL and Guard held).
    virtual bool Alive() const = 0;

protected:
    std::shared_ptr<State> m_state;
};

class ContainerRef : public ObjectRef, public std::enable_shared_from_this<ContainerRef> {
public:
    ContainerRef(std::shared_ptr<State> state, Qmx_CorrManagedContainer* container)
        : ObjectRef(std::move(state)), m_container(container) {}
    ~ContainerRef() override;
    Qmx_CorrManagedContainer* Get();
    Qmx_CorrObject* Object() override;
    bool Alive() const override { return m_alive; }

private:
    friend class State;
    Qmx_CorrManagedContainer* m_container;  // not owned; dangling once !m_alive
    bool m_alive = true;
};

class ItemRef : public ObjectRef, public std::enable_shared_from_this<ItemRef> {
public:
    ItemRef(std::shared_ptr<State> state, unsigned handle, Qmx_CorrManagedItem* item);
    ~ItemRef() override;
    Qmx_CorrManagedItem* Get();
    Qmx_CorrObject* Object() override;
    bool Alive() const override { return m_alive; }
    unsigned Handle() const { return m_handle; }
    // Its absolute name, for the message of a later DeletedError.
    void SetEpitaph(std::string path) { m_epitaph = std::move(path); }

private:
    friend class State;
    unsigned m_handle;
    bool m_alive = true;
    Qmx_CorrManagedItem* m_cached;  // valid while m_generation is the state's
    std::uint64_t m_generation;
    std::string m_epitaph;
};

class RelRef : public ObjectRef, public std::enable_shared_from_this<RelRef> {
public:
    RelRef(std::shared_ptr<State> state, unsigned handle, Qmx_CorrManagedExplicitRelationship* rel);
    ~RelRef() override;
    Qmx_CorrManagedExplicitRelationship* Get();
    Qmx_CorrObject* Object() override;
    bool Alive() const override { return m_alive; }
    unsigned Handle() const { return m_handle; }

private:
    friend class State;
    unsigned m_handle;
    bool m_alive = true;
    Qmx_CorrManagedExplicitRelationship* m_cached;
    std::uint64_t m_generation;
};

// Dies with either container (the library deletes the implicit relationships at a deleted
// container and beneath it) or by its own Delete.
class ImplicitRef : public ObjectRef, public std::enable_shared_from_this<ImplicitRef> {
public:
    ImplicitRef(std::shared_ptr<State> state, Qmx_CorrManagedImplicitRelationship* rel,
                std::shared_ptr<ContainerRef> src, std::shared_ptr<ContainerRef> dst)
        : ObjectRef(std::move(state)), m_rel(rel), m_src(std::move(src)), m_dst(std::move(dst)) {}
    ~ImplicitRef() override;
    Qmx_CorrManagedImplicitRelationship* Get();
    Qmx_CorrObject* Object() override;
    bool Alive() const override { return m_alive && m_src->Alive() && m_dst->Alive(); }
    const std::shared_ptr<ContainerRef>& Source() const { return m_src; }
    const std::shared_ptr<ContainerRef>& Destination() const { return m_dst; }

private:
    friend class State;
    Qmx_CorrManagedImplicitRelationship* m_rel;  // not owned
    std::shared_ptr<ContainerRef> m_src;
    std::shared_ptr<ContainerRef> m_dst;
    bool m_alive = true;
};

// Registers the process-wide listeners of the library's deletion events; once per process.
void ListenForDeletions();

}  // namespace qmxpy

#endif
