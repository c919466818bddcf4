// Qmx_CorrEvent: the two process-wide deletion events. A host derives a listener from
// Listener1<T> and adds it to an emitter to learn when a manager (Qmx_CorrMgr*) or a container
// (Qmx_CorrContainer*) goes away; the emitter keeps pointers and owns no listener. The library
// fires the manager event at the start of a manager's destructor and the container event at
// the start of every managed container's destructor, while what they name is still intact,
// on the thread that destroys it. The emitters are shared by every database of the process
// and may be used from any thread (see Emitter1).
//
// Nothing here throws of its own but std::bad_alloc (adding, removing or listing) and
// std::system_error (a mutex that cannot be locked). Fire passes on what a listener's Notify
// throws, leaving the later listeners unnotified; as the library fires from destructors, a
// listener must not throw.
#ifndef QMX_CORREVENT_H
#define QMX_CORREVENT_H
#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// How many notifications the calling thread is inside, of any emitter.
QMX_CORR_EXPORT int& NotificationDepth();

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
    // Removes the first entry of `listener`; one that is not there is ignored. Called outside
    // any notification, it returns once no other thread is notifying that entry, so that the
    // listener may be destroyed next: hold no lock then that the listener's Notify takes.
    // Called from inside a notification it does not wait, as two listeners removing each
    // other from two threads would wait for ever; a listener removed there must outlive the
    // events other threads are firing.
    void RemoveListener(Listener1<T>* listener) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_entries->begin(), m_entries->end(),
                               [&](const auto& entry) { return entry->listener == listener; });
        if (it == m_entries->end()) return;
        const std::shared_ptr<Entry> removed = *it;
        removed->removed.store(true);
        auto entries = std::make_shared<Entries>(m_entries->begin(), it);
        entries->insert(entries->end(), it + 1, m_entries->end());
        Publish(std::move(entries));
        if (NotificationDepth() > 0) return;
        m_idle.wait(lock, [&] { return removed->active.load() == 0; });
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
            const Notifying notifying(*this, *entry);
            // Counted as active before `removed` is read, and RemoveListener sets `removed`
            // before it reads the count: one of the two sees the other.
            if (!entry->removed.load()) entry->listener->Notify(subject);
        }
    }

private:
    struct Entry {
        explicit Entry(Listener1<T>* l) : listener(l) {}
        Listener1<T>* const listener;
        std::atomic<bool> removed{false};
        std::atomic<int> active{0};  // notifications of this entry under way
    };
    using Entries = std::vector<std::shared_ptr<Entry>>;

    // One notification of an entry under way in this thread.
    class Notifying {
    public:
        Notifying(const Emitter1& emitter, Entry& entry) : m_emitter(emitter), m_entry(entry) {
            m_entry.active.fetch_add(1);
            ++NotificationDepth();
        }
        ~Notifying() {
            --NotificationDepth();
            if (m_entry.active.fetch_sub(1) == 1 && m_entry.removed.load()) {
                // Through the lock, so that a remover that has just found the entry active
                // is waiting before it is woken.
                { std::lock_guard<std::mutex> lock(m_emitter.m_mutex); }
                m_emitter.m_idle.notify_all();
            }
        }
        Notifying(const Notifying&) = delete;
        Notifying& operator=(const Notifying&) = delete;

    private:
        const Emitter1& m_emitter;
        Entry& m_entry;
    };

    std::shared_ptr<const Entries> Snapshot() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // REQUIRES: m_mutex held.
    void Publish(std::shared_ptr<const Entries> entries) {
        m_entries = std::move(entries);
        m_count.store(m_entries->size(), std::memory_order_release);
    }

    mutable std::mutex m_mutex;              // guards m_entries, never held while notifying
    mutable std::condition_variable m_idle;  // an entry removed has no notification left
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
