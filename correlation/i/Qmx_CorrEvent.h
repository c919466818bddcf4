// Qmx_CorrEvent: the two process-wide deletion events. A host derives a listener from
// Listener1<T> and adds it to an emitter to learn when a manager (Qmx_CorrMgr*) or a container
// (Qmx_CorrContainer*) goes away; the emitter keeps pointers and owns no listener. The library
// fires the manager event at the start of a manager's destructor and the container event at
// the start of every managed container's destructor, while what they name is still intact,
// on the thread that destroys it. The emitters are shared by every database of the process
// and may be used from any thread (see Emitter1).
#ifndef QMX_CORREVENT_H
#define QMX_CORREVENT_H
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "QmxCorrExport.h"

class Qmx_CorrMgr;
class Qmx_CorrContainer;

namespace Qmx_CorrEvent {

template <class T>
class Listener1 {
public:
    virtual ~Listener1() = default;
    virtual void Notify(T subject) = 0;
};

// Thread-safe. An event is fired, and its listeners notified, on the thread that caused it
// (the one destroying the manager or container). A notification runs without any lock held,
// so a listener may add or remove listeners, its own entry included, and other threads may
// fire, add and remove meanwhile; such a change takes effect from the next event on, but a
// listener removed before its turn comes is not notified.
template <class T>
class Emitter1 {
public:
    // A listener added twice is notified twice.
    void AddListener(Listener1<T>* listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entries = std::make_shared<Entries>(*m_entries);
        entries->push_back(std::make_shared<Entry>(listener));
        Publish(std::move(entries));
    }
    // Removes the first entry of `listener`; one that is not there is ignored. A notification
    // of it that another thread has already begun may still be running when this returns, so a
    // listener that other threads may be notifying must outlive their events.
    void RemoveListener(Listener1<T>* listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_entries->begin(), m_entries->end(),
                               [&](const auto& entry) { return entry->listener == listener; });
        if (it == m_entries->end()) return;
        (*it)->removed.store(true);
        auto entries = std::make_shared<Entries>(m_entries->begin(), it);
        entries->insert(entries->end(), it + 1, m_entries->end());
        Publish(std::move(entries));
    }
    // The listeners at the moment of the call, in order.
    std::vector<Listener1<T>*> GetListeners() const {
        std::vector<Listener1<T>*> listeners;
        for (const auto& entry : *Snapshot()) listeners.push_back(entry->listener);
        return listeners;
    }

    // Front to back, the listeners there when the event is fired.
    void Fire(T subject) const {
        if (m_count.load(std::memory_order_acquire) == 0) return;
        const std::shared_ptr<const Entries> entries = Snapshot();
        for (const auto& entry : *entries) {
            if (!entry->removed.load()) entry->listener->Notify(subject);
        }
    }

private:
    struct Entry {
        explicit Entry(Listener1<T>* l) : listener(l) {}
        Listener1<T>* const listener;
        std::atomic<bool> removed{false};
    };
    using Entries = std::vector<std::shared_ptr<Entry>>;

    std::shared_ptr<const Entries> Snapshot() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // REQUIRES: m_mutex held.
    void Publish(std::shared_ptr<const Entries> entries) {
        m_entries = std::move(entries);
        m_count.store(m_entries->size(), std::memory_order_release);
    }

    mutable std::mutex m_mutex;  // guards m_entries, never held while notifying
    // Replaced whole on every change, never changed in place, so that a notification under
    // way goes on over the list it began with. Listeners not owned, in the order added.
    std::shared_ptr<const Entries> m_entries = std::make_shared<const Entries>();
    // Lets an event without listeners, the usual case, go without the lock.
    std::atomic<std::size_t> m_count{0};
};

// Made empty on first request and never destroyed, so that objects destroyed late in the
// process can still fire.
QMX_CORR_EXPORT Emitter1<Qmx_CorrMgr*>& GetCorrMgrDeletedEmitter();
QMX_CORR_EXPORT Emitter1<Qmx_CorrContainer*>& GetCorrContainerDeletedEmitter();

}  // namespace Qmx_CorrEvent

#endif
