// ListTable: one list of indices per entry, all in one array. Lists are appended in entry
// order and never change; plain data, one thread.
#ifndef QMX_BENCH_FLOW_LISTTABLE_H
#define QMX_BENCH_FLOW_LISTTABLE_H
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class ListTable {
public:
    ListTable() : m_first(1, 0) {}
    void Append(const std::vector<std::uint32_t>& list) {
        m_values.insert(m_values.end(), list.begin(), list.end());
        m_first.push_back(static_cast<std::uint32_t>(m_values.size()));
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_first.size() - 1); }
    std::size_t TotalLength() const { return m_values.size(); }
    const std::uint32_t* Begin(std::uint32_t list) const { return m_values.data() + m_first[list]; }
    const std::uint32_t* End(std::uint32_t list) const {
        return m_values.data() + m_first[list + 1];
    }
    // Per value below `valueCount`, the lists (ascending) that hold it. Counted first and
    // placed after, so that no list of its own is allocated per value.
    ListTable Reversed(std::uint32_t valueCount) const;

private:
    std::vector<std::uint32_t> m_first;  // Size() + 1 offsets into m_values
    std::vector<std::uint32_t> m_values;
};

}  // namespace bench

#endif
