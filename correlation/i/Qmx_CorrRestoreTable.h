// Qmx_CorrRestoreTable<T>: the objects of one ordinal table while the archive restores their
// records. A record may name any entry of its table, so every entry has its final address
// before the first record is read: the entries are raw memory that ConstructNext fills in
// order. Until Release the table owns them, and Discard (or the table's end) destroys those
// constructed and frees the rest: a failed restore's one cleanup path. Entry 0 is null. Made
// and used by the archive; one thread at a time.
#ifndef QMX_CORRRESTORETABLE_H
#define QMX_CORRRESTORETABLE_H
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

template <class T>
class Qmx_CorrRestoreTable {
public:
    Qmx_CorrRestoreTable() = default;
    ~Qmx_CorrRestoreTable() { Discard(); }
    Qmx_CorrRestoreTable(const Qmx_CorrRestoreTable&) = delete;
    Qmx_CorrRestoreTable& operator=(const Qmx_CorrRestoreTable&) = delete;

    // Sets aside `size` entries (entry 0 null, the others raw memory) in place of any before,
    // and gives their addresses to `addresses`, where records find them by ordinal.
    void Prepare(unsigned int size, std::vector<T*>& addresses) {
        Discard();
        m_entries.assign(1, nullptr);
        m_entries.reserve(size);
        for (unsigned int i = 1; i < size; ++i)
            m_entries.push_back(static_cast<T*>(::operator new(sizeof(T))));
        addresses = m_entries;
    }

    // Constructs the next entry from `args`; what the constructor throws leaves it raw.
    template <class... Args>
    void ConstructNext(Args&&... args) {
        new (m_entries[m_constructed + 1]) T(std::forward<Args>(args)...);
        ++m_constructed;
    }

    std::size_t Size() const { return m_entries.size(); }
    bool Full() const { return m_entries.size() <= m_constructed + 1; }
    std::size_t Constructed() const { return m_constructed; }

    // Hands every entry to whoever took the addresses. REQUIRES: Full().
    void Release() {
        m_entries.clear();
        m_constructed = 0;
    }

    // Calls `unlink` on every constructed entry first, so that no destructor reaches an
    // entry that is raw memory or already gone; then destroys them and frees the rest.
    template <class Unlink>
    void Discard(Unlink unlink) {
        for (std::size_t i = 1; i <= m_constructed; ++i) unlink(*m_entries[i]);
        for (std::size_t i = 1; i < m_entries.size(); ++i) {
            if (i <= m_constructed)
                delete m_entries[i];
            else
                ::operator delete(m_entries[i]);
        }
        Release();
    }
    void Discard() {
        Discard([](T&) {});
    }

private:
    std::vector<T*> m_entries;
    std::size_t m_constructed = 0;  // entries 1 to m_constructed hold objects
};

#endif
