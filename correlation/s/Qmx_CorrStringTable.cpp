#include "Qmx_CorrStringTable.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Below this the waste is not worth a rewrite, however it compares with the live texts.
constexpr std::size_t kMinWasteToCompact = 1 << 20;
// One past the last offset a slot can name.
constexpr std::size_t kMaxBufferSize = 0xFFFFFFFFu;

// Capacity for `size` bytes, growing by doubling: reserving only what the next text needs
// would move the whole buffer for every name.
void GrowTo(std::vector<char>& bytes, std::size_t size) {
    if (size <= bytes.capacity()) return;
    bytes.reserve(std::max(size, std::min(2 * bytes.capacity(), kMaxBufferSize)));
}

[[noreturn]] void RefuseSize() {
    throw std::length_error("Qmx_CorrStringTable: the names exceed 4 GiB");
}

}  // namespace

Qmx_CorrStringTable::Qmx_CorrStringTable() : m_slots(1, Slot{0, 0}) {}

void Qmx_CorrStringTable::MakeRoom(std::size_t size) {
    if (size > kMaxBufferSize) RefuseSize();
    if (m_bytes.size() + size > kMaxBufferSize) {
        if (m_bytes.size() - m_wasted + size > kMaxBufferSize) RefuseSize();
        Compact();
    }
    GrowTo(m_bytes, m_bytes.size() + size);
}

void Qmx_CorrStringTable::Push(std::string_view text) {
    // Everything that can fail comes first, so that a failure leaves the slots as they were.
    if (m_slots.size() == m_slots.capacity()) m_slots.reserve(2 * m_slots.size());
    MakeRoom(text.size());
    const auto offset = static_cast<std::uint32_t>(m_bytes.size());
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_slots.push_back(Slot{offset, static_cast<std::uint32_t>(text.size())});
}

void Qmx_CorrStringTable::Set(std::size_t slot, std::string_view text) {
    // Bytes at the end of the buffer are given back rather than wasted: a name made for one
    // lookup and released at once takes the last free slot and leaves it again.
    const Slot old = m_slots[slot];
    if (std::size_t{old.offset} + old.length == m_bytes.size()) {
        if (text.size() > kMaxBufferSize - old.offset) RefuseSize();
        // The room is made first, so that a failed allocation leaves the old text in place.
        GrowTo(m_bytes, std::size_t{old.offset} + text.size());
        m_bytes.resize(old.offset);
    } else {
        MakeRoom(text.size());
        m_wasted += old.length;
    }
    // MakeRoom may have rewritten the buffer, which moves every slot's offset.
    m_slots[slot] =
        Slot{static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(text.size())};
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    if (m_wasted >= kMinWasteToCompact && m_wasted > m_bytes.size() - m_wasted) Compact();
}

void Qmx_CorrStringTable::Compact() {
    std::vector<char> bytes;
    bytes.reserve(m_bytes.size() - m_wasted);
    std::vector<Slot> slots(m_slots.size());
    for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
        const Slot& old = m_slots[slot];
        slots[slot] = Slot{static_cast<std::uint32_t>(bytes.size()), old.length};
        if (old.length == 0) continue;
        const char* text = m_bytes.data() + old.offset;
        bytes.insert(bytes.end(), text, text + old.length);
    }
    m_bytes.swap(bytes);
    m_slots.swap(slots);
    m_wasted = 0;
}

void Qmx_CorrStringTable::Reserve(std::size_t slots) { m_slots.reserve(m_slots.size() + slots); }

void Qmx_CorrStringTable::Reset() {
    Qmx_CorrStringTable empty;
    swap(empty);
}

void Qmx_CorrStringTable::swap(Qmx_CorrStringTable& other) noexcept {
    m_bytes.swap(other.m_bytes);
    m_slots.swap(other.m_slots);
    std::swap(m_wasted, other.m_wasted);
}
