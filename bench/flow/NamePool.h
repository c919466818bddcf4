// NamePool: strings stored end to end, so that millions of names cost their bytes and one
// offset each. Append only; plain data, one thread.
#ifndef QMX_BENCH_FLOW_NAMEPOOL_H
#define QMX_BENCH_FLOW_NAMEPOOL_H
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class NamePool {
public:
    NamePool() : m_first(1, 0) {}
    void Add(const std::string& text) {
        m_text += text;
        m_first.push_back(static_cast<std::uint32_t>(m_text.size()));
    }
    std::string Get(std::uint32_t index) const {
        return m_text.substr(m_first[index], m_first[index + 1] - m_first[index]);
    }

private:
    std::string m_text;
    std::vector<std::uint32_t> m_first;  // size + 1 offsets into m_text
};

}  // namespace bench

#endif
