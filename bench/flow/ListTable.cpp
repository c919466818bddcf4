// ListTable: the reversal, the one operation longer than a line.
#include "ListTable.h"

namespace bench {

ListTable ListTable::Reversed(std::uint32_t valueCount) const {
    ListTable result;
    // Each value's count goes one slot up; the prefix sum then turns m_first[v] into where v's
    // list starts. Every value must lie below valueCount.
    result.m_first.assign(std::size_t{valueCount} + 1, 0);
    for (std::uint32_t value : m_values) ++result.m_first[value + 1];
    for (std::uint32_t v = 0; v < valueCount; ++v) result.m_first[v + 1] += result.m_first[v];
    result.m_values.resize(m_values.size());
    std::vector<std::uint32_t> next(result.m_first.begin(), result.m_first.end() - 1);
    // Lists are visited in order, so each reversed list comes out ascending.
    for (std::uint32_t list = 0; list < Size(); ++list) {
        for (const std::uint32_t* v = Begin(list); v != End(list); ++v)
            result.m_values[next[*v]++] = list;
    }
    return result;
}

}  // namespace bench
