/*
 * Keeps handle lists by key in memory. Keys arriving above every stored key go to a sorted vector
 * whose entries point into one flat element array, and other new keys wait in a pending map.
 * Removal marks a sorted entry with kRemoved instead of erasing it, and replaced or shrunk lists
 * leave dead elements behind. When pending keys or dead elements become too many, the whole
 * structure is rebuilt and swapped in.
 */
#include "Qmx_CorrOverflowLists.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// Below these the waiting keys and the unnamed elements are not worth a rewrite.
constexpr std::size_t kMinPendingToRewrite = 4096;
constexpr std::size_t kMinDeadToRewrite = std::size_t{1} << 20;

}  // namespace

const Qmx_CorrOverflowLists::Entry* Qmx_CorrOverflowLists::FindSorted(const Key& key) const {
    const auto found =
        std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                         [](const Entry& entry, const Key& wanted) { return entry.key < wanted; });
    // Removed entries are found too; callers tell them apart by a count of kRemoved.
    return found != m_sorted.end() && found->key == key ? &*found : nullptr;
}

Qmx_CorrOverflowLists::Entry* Qmx_CorrOverflowLists::FindSorted(const Key& key) {
    return const_cast<Entry*>(static_cast<const Qmx_CorrOverflowLists*>(this)->FindSorted(key));
}

bool Qmx_CorrOverflowLists::Find(const Key& key, Handles& list) const {
    if (const Entry* entry = FindSorted(key)) {
        // A removed sorted entry reads as an absent list.
        if (entry->count == kRemoved) return false;
        const unsigned int* first = m_elements.data() + entry->first;
        list.assign(first, first + entry->count);
        return true;
    }
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end()) return false;
    list = pending->second;
    return true;
}

std::uint32_t Qmx_CorrOverflowLists::Append(const unsigned int* handles, std::size_t count) {
    // Offsets and counts are stored as UINT32 with kRemoved reserved, so the array may not reach
    // kRemoved elements; the second test is written as a subtraction to avoid overflow.
    if (count >= kRemoved || m_elements.size() > kRemoved - count)
        throw std::length_error("Qmx_CorrOverflowLists: too many handles");
    const auto first = static_cast<std::uint32_t>(m_elements.size());
    m_elements.insert(m_elements.end(), handles, handles + count);
    return first;
}

void Qmx_CorrOverflowLists::Set(const Key& key, const unsigned int* handles, std::size_t count) {
    // A key above every sorted key is appended at the end, which keeps m_sorted ordered without
    // moving any entry.
    if (m_sorted.empty() || m_sorted.back().key < key) {
        // Capacity is grown by hand, to twice the size plus 16.
        if (m_sorted.size() == m_sorted.capacity()) m_sorted.reserve(2 * m_sorted.size() + 16);
        const std::uint32_t first = Append(handles, count);
        m_sorted.push_back(Entry{key, first, static_cast<std::uint32_t>(count)});
        ++m_liveSorted;
        return;
    }
    if (Entry* entry = FindSorted(key)) {
        const bool removed = entry->count == kRemoved;
        // A list no longer than the old one is overwritten in place and its unused tail counted
        // dead; e.g. 5 handles replaced by 3 add 2 to m_dead. A longer list, or one for a removed
        // entry, is appended anew, and the whole old span becomes dead unless Remove already
        // counted it.
        if (!removed && count <= entry->count) {
            std::copy(handles, handles + count, m_elements.begin() + entry->first);
            m_dead += entry->count - count;
        } else {
            entry->first = Append(handles, count);
            if (!removed) m_dead += entry->count;
        }
        entry->count = static_cast<std::uint32_t>(count);
        if (removed) ++m_liveSorted;
        RewriteIfWorthIt();
        return;
    }
    // A new key that would break the order of m_sorted waits in m_pending until a rewrite replays
    // it.
    Handles copy(handles, handles + count);
    m_pending[key].swap(copy);
    RewriteIfWorthIt();
}

void Qmx_CorrOverflowLists::Remove(const Key& key) {
    if (Entry* entry = FindSorted(key)) {
        if (entry->count == kRemoved) return;
        m_dead += entry->count;
        entry->count = kRemoved;
        --m_liveSorted;
        RewriteIfWorthIt();
        return;
    }
    m_pending.erase(key);
}

void Qmx_CorrOverflowLists::RewriteIfWorthIt() {
    // A rewrite runs when pending keys exceed both 4096 and an eighth of the sorted entries, or
    // dead elements exceed both 2^20 and half the array.
    const bool manyPending = m_pending.size() > std::max(kMinPendingToRewrite, m_sorted.size() / 8);
    const bool manyDead = m_dead > kMinDeadToRewrite && m_dead > m_elements.size() / 2;
    if (!manyPending && !manyDead) return;
    // The rewrite only saves memory and time later; the change that asked for it is made.
    try {
        Rewrite();
    } catch (const std::bad_alloc&) {
    }
}

void Qmx_CorrOverflowLists::Rewrite() {
    // Every list that ForEach yields is replayed through Set on an empty instance, which is then
    // swapped in, so this object is left untouched if the rebuild throws.
    Qmx_CorrOverflowLists rewritten;
    rewritten.m_sorted.reserve(Size());
    rewritten.m_elements.reserve(m_elements.size() - m_dead);
    ForEach([&rewritten](const Key& key, const unsigned int* handles, std::size_t count) {
        rewritten.Set(key, handles, count);
    });
    swap(rewritten);
}

void Qmx_CorrOverflowLists::swap(Qmx_CorrOverflowLists& other) noexcept {
    m_sorted.swap(other.m_sorted);
    std::swap(m_liveSorted, other.m_liveSorted);
    m_elements.swap(other.m_elements);
    std::swap(m_dead, other.m_dead);
    m_pending.swap(other.m_pending);
}
