// Qmx_CorrOverflowLists: the lists of an overflow manager, by (object handle, selector). A
// commit hands every long list of a large graph to its manager, one by one in ascending key
// order, so the lists are kept end to end in one array with a sorted table of their keys:
// about 16 bytes a list besides its elements, against a hundred for a node of a tree and a
// vector each. A key that comes out of order waits in a small tree until the table is
// rewritten with it; a replaced list that does not fit its old place moves to the end, and
// the array is rewritten once the elements no list names outweigh the rest. One thread at
// a time.
#ifndef QMX_CORROVERFLOWLISTS_H
#define QMX_CORROVERFLOWLISTS_H
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "QmxCorrExport.h"

class QMX_CORR_EXPORT Qmx_CorrOverflowLists {
public:
    // (object handle, selector): ordered by the handle, then by the signed selector.
    using Key = std::pair<unsigned int, int>;
    using Handles = std::vector<unsigned int>;

    // False when no list is kept under `key`; `list` is then unchanged.
    bool Find(const Key& key, Handles& list) const;
    // Keeps a copy of the `count` handles at `handles` under `key`, replacing what was kept.
    // Throws std::length_error beyond 2^32 - 1 handles in all, std::bad_alloc when memory
    // runs out; the list kept before stays then.
    void Set(const Key& key, const unsigned int* handles, std::size_t count);
    // Nothing happens when no list is kept under `key`.
    void Remove(const Key& key);
    // The lists kept, empty ones included.
    std::size_t Size() const { return m_liveSorted + m_pending.size(); }
    void swap(Qmx_CorrOverflowLists& other) noexcept;

    // Calls visit(key, handles, count) for every list in ascending key order.
    template <class Visit>
    void ForEach(Visit visit) const {
        auto pending = m_pending.begin();
        for (const Entry& entry : m_sorted) {
            for (; pending != m_pending.end() && pending->first < entry.key; ++pending)
                visit(pending->first, pending->second.data(), pending->second.size());
            if (entry.count != kRemoved)
                visit(entry.key, m_elements.data() + entry.first, std::size_t{entry.count});
        }
        for (; pending != m_pending.end(); ++pending)
            visit(pending->first, pending->second.data(), pending->second.size());
    }

private:
    struct Entry {
        Key key;
        std::uint32_t first;  // into m_elements
        std::uint32_t count;  // kRemoved: no list, the entry waits for the next rewrite
    };
    static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

    const Entry* FindSorted(const Key& key) const;
    Entry* FindSorted(const Key& key);
    // Where the handles were placed at the end of m_elements.
    std::uint32_t Append(const unsigned int* handles, std::size_t count);
    // Rewrites the table and the array with every list in key order: the waiting keys in,
    // removed entries and unnamed elements out.
    void Rewrite();
    void RewriteIfWorthIt();

    std::vector<Entry> m_sorted;           // ascending keys, each once
    std::size_t m_liveSorted = 0;          // entries of m_sorted that are not removed
    std::vector<unsigned int> m_elements;  // the lists of m_sorted, end to end
    std::size_t m_dead = 0;                // elements of m_elements that no entry names
    std::map<Key, Handles> m_pending;      // keys below the table's last, none in m_sorted
};

#endif
