// Qmx_CorrStringTable: the slots of the name repository's table of strings, all texts end to
// end in one buffer. A database holds millions of names, and a string object per name would
// cost more than most of the names themselves. Slot 0 is the empty string; every other slot
// holds a text or the empty string. A slot given a new text gets new bytes at the end of the
// buffer; the old bytes are counted as waste, and the buffer is rewritten without them once
// they outweigh the live texts. The live texts may take up to 4 GiB, what a stored table can
// hold; beyond that a text is refused with std::length_error and the table is unchanged.
// Nothing else throws but std::bad_alloc.
#ifndef QMX_CORRSTRINGTABLE_H
#define QMX_CORRSTRINGTABLE_H
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "QmxCorrExport.h"

class QMX_CORR_EXPORT Qmx_CorrStringTable {
public:
    // Slot 0 alone.
    Qmx_CorrStringTable();

    std::size_t size() const { return m_slots.size(); }
    // Valid until the table next changes. `slot` must be below size().
    std::string_view Get(std::size_t slot) const {
        const Slot& entry = m_slots[slot];
        // An empty slot's offset may lie beyond the bytes given back since.
        if (entry.length == 0) return std::string_view();
        return std::string_view(m_bytes.data() + entry.offset, entry.length);
    }
    bool IsEmpty(std::size_t slot) const { return m_slots[slot].length == 0; }

    void Push(std::string_view text);
    // `slot` must be above 0 and below size().
    void Set(std::size_t slot, std::string_view text);
    void Clear(std::size_t slot) { Set(slot, std::string_view()); }
    // Room for `slots` more slots, without moving what is held.
    void Reserve(std::size_t slots);
    // Back to slot 0 alone.
    void Reset();
    void swap(Qmx_CorrStringTable& other) noexcept;
    // Bytes held for texts, waste included; for tests and statistics.
    std::size_t GetBufferSize() const { return m_bytes.size(); }

private:
    // Offset and length side by side: a search comparing names reads both at once.
    struct Slot {
        std::uint32_t offset;
        std::uint32_t length;
    };

    // Makes room for `size` more bytes at the end of the buffer, rewriting it first when
    // that is what keeps it within reach of a slot's offset.
    void MakeRoom(std::size_t size);
    void Compact();

    std::vector<char> m_bytes;
    std::vector<Slot> m_slots;
    std::size_t m_wasted = 0;  // bytes of m_bytes that no slot names
};

#endif
