#include "Qmx_CorrStringTable.h"

#include <stdexcept>
#include <utility>

namespace {

// Below this the waste is not worth a rewrite, however it compares with the live texts.
constexpr std::size_t kMinWasteToCompact = 1 << 20;

}  // namespace

Qmx_CorrStringTable::Qmx_CorrStringTable() : m_offsets(1, 0), m_lengths(1, 0) {}

std::uint64_t Qmx_CorrStringTable::Append(std::string_view text) {
    // A stored string's length is 4 bytes, so no slot can be longer.
    if (text.size() > 0xFFFFFFFFu) throw std::length_error("Qmx_CorrStringTable: text too long");
    const std::uint64_t offset = m_bytes.size();
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return offset;
}

void Qmx_CorrStringTable::Push(std::string_view text) {
    // Both vectors grow first, so that a failed allocation leaves the slots as they were.
    if (m_offsets.size() == m_offsets.capacity()) m_offsets.reserve(2 * m_offsets.size());
    if (m_lengths.size() == m_lengths.capacity()) m_lengths.reserve(2 * m_lengths.size());
    const std::uint64_t offset = Append(text);
    m_offsets.push_back(offset);
    m_lengths.push_back(static_cast<std::uint32_t>(text.size()));
}

void Qmx_CorrStringTable::Set(std::size_t slot, std::string_view text) {
    // Bytes at the end of the buffer are given back rather than wasted: a name made for one
    // lookup and released at once takes the last free slot and leaves it again.
    if (m_offsets[slot] + m_lengths[slot] == m_bytes.size()) {
        // The room is made first, so that a failed allocation leaves the old text in place.
        if (text.size() > 0xFFFFFFFFu)
            throw std::length_error("Qmx_CorrStringTable: text too long");
        m_bytes.reserve(m_offsets[slot] + text.size());
        m_bytes.resize(m_offsets[slot]);
    } else {
        m_wasted += m_lengths[slot];
    }
    const std::uint64_t offset = Append(text);
    m_offsets[slot] = offset;
    m_lengths[slot] = static_cast<std::uint32_t>(text.size());
    if (m_wasted >= kMinWasteToCompact && m_wasted > m_bytes.size() - m_wasted) Compact();
}

void Qmx_CorrStringTable::Compact() {
    std::vector<char> bytes;
    bytes.reserve(m_bytes.size() - m_wasted);
    std::vector<std::uint64_t> offsets(m_offsets.size());
    for (std::size_t slot = 0; slot < m_offsets.size(); ++slot) {
        offsets[slot] = bytes.size();
        const char* text = m_bytes.data() + m_offsets[slot];
        bytes.insert(bytes.end(), text, text + m_lengths[slot]);
    }
    m_bytes.swap(bytes);
    m_offsets.swap(offsets);
    m_wasted = 0;
}

void Qmx_CorrStringTable::Reserve(std::size_t slots) {
    m_offsets.reserve(m_offsets.size() + slots);
    m_lengths.reserve(m_lengths.size() + slots);
}

void Qmx_CorrStringTable::Reset() {
    Qmx_CorrStringTable empty;
    swap(empty);
}

void Qmx_CorrStringTable::swap(Qmx_CorrStringTable& other) noexcept {
    m_bytes.swap(other.m_bytes);
    m_offsets.swap(other.m_offsets);
    m_lengths.swap(other.m_lengths);
    std::swap(m_wasted, other.m_wasted);
}
