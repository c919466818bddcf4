// Qmx_CorrHandleList: a list of 32-bit pool handles in insertion order, with its first handle
// inline. Items keep their relationship handles and explicit relationships their item handles
// in it; most hold at most one per list, so only a second handle needs an array. Not copyable:
// it lives inside pooled objects, which are never copied.
//
// The whole list is one 64-bit word, since a pooled object carries two of them: 0 is the
// empty list; an odd word holds one handle in its upper 32 bits; any other word is the
// address of an array, a block of the database's handle arena (Qmx_CorrBlockArena, with the
// sizes ArenaBlockSizes gives; its blocks are 8-aligned, so the address is even):
//   word 0      the handle count
//   word 1      the block's size class c; the array holds up to (4 << c) - 2 handles
//   word 2...   the handles
// Every operation that takes or gives back an array is given the arena. The destructor leaves
// an array where it is: its owner gives it back with Clear, or lets it go with the arena.
#ifndef QMX_CORRHANDLELIST_H
#define QMX_CORRHANDLELIST_H
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Qmx_CorrBlockArena.h"

class Qmx_CorrHandleList {
public:
    enum : unsigned int { kEmpty = 0, kSingle = 1, kArray = 2 };

    // The block sizes of an arena for handle arrays: class c of (4 << c) - 2 handles, up to
    // every handle count that fits in the count word.
    static std::vector<std::size_t> ArenaBlockSizes() {
        std::vector<std::size_t> sizes;
        for (std::size_t sizeClass = 0; sizeClass < kClassCount; ++sizeClass)
            sizes.push_back(std::size_t{16} << sizeClass);
        return sizes;
    }

    Qmx_CorrHandleList() = default;
    Qmx_CorrHandleList(const Qmx_CorrHandleList&) = delete;
    Qmx_CorrHandleList& operator=(const Qmx_CorrHandleList&) = delete;

    unsigned int GetState() const {
        if (m_word == 0) return kEmpty;
        return (m_word & kSingleTag) != 0 ? kSingle : kArray;
    }
    std::size_t Size() const {
        const unsigned int state = GetState();
        return state == kArray ? Array()[kCountWord] : state;
    }
    // REQUIRES: index < Size().
    unsigned int Get(std::size_t index) const {
        return GetState() == kArray ? Array()[kHeaderWords + index] : One();
    }
    bool Contains(unsigned int handle) const {
        const unsigned int state = GetState();
        if (state == kArray) {
            const std::uint32_t* first = Array() + kHeaderWords;
            const std::uint32_t* last = first + Array()[kCountWord];
            return std::find(first, last, handle) != last;
        }
        return state == kSingle && One() == handle;
    }
    // The handles in order, where they lie. REQUIRES: Size() > 1.
    const unsigned int* ManyData() const { return Array() + kHeaderWords; }
    // The handles in order, as a new vector.
    std::vector<unsigned int> ToVector() const {
        const unsigned int state = GetState();
        if (state == kArray) {
            const std::uint32_t* first = Array() + kHeaderWords;
            return std::vector<unsigned int>(first, first + Array()[kCountWord]);
        }
        return state == kSingle ? std::vector<unsigned int>{One()} : std::vector<unsigned int>();
    }

    // No duplicate check: the same handle may be added twice. Throws std::bad_alloc (or
    // std::length_error past 2^32 - 2 handles), the list unchanged.
    void Add(unsigned int handle, Qmx_CorrBlockArena& arena) {
        const unsigned int state = GetState();
        if (state == kEmpty) {
            SetOne(handle);
            return;
        }
        if (state == kSingle) {
            std::uint32_t* array = NewArray(0, arena);
            array[kHeaderWords] = One();
            array[kHeaderWords + 1] = handle;
            array[kCountWord] = 2;
            SetArray(array);
            return;
        }
        std::uint32_t* array = Array();
        if (array[kCountWord] == Capacity(array[kClassWord])) array = Grow(arena);
        array[kHeaderWords + array[kCountWord]++] = handle;
    }
    // Replaces the contents by `handles`, in order; the array, when one is needed, is made
    // large enough at once.
    void Assign(const std::vector<unsigned int>& handles, Qmx_CorrBlockArena& arena) {
        Clear(arena);
        if (handles.size() == 1) {
            SetOne(handles[0]);
        } else if (handles.size() > 1) {
            std::uint32_t sizeClass = 0;
            while (Capacity(sizeClass) < handles.size()) ++sizeClass;
            std::uint32_t* array = NewArray(sizeClass, arena);
            std::copy(handles.begin(), handles.end(), array + kHeaderWords);
            array[kCountWord] = static_cast<std::uint32_t>(handles.size());
            SetArray(array);
        }
    }
    // Removes the first occurrence; a list left with one handle holds it inline again.
    // Returns whether one was removed.
    bool Remove(unsigned int handle, Qmx_CorrBlockArena& arena) {
        const unsigned int state = GetState();
        if (state == kSingle) {
            if (One() != handle) return false;
            m_word = 0;
            return true;
        }
        if (state != kArray) return false;
        std::uint32_t* array = Array();
        std::uint32_t* first = array + kHeaderWords;
        std::uint32_t* last = first + array[kCountWord];
        std::uint32_t* found = std::find(first, last, handle);
        if (found == last) return false;
        std::copy(found + 1, last, found);
        if (--array[kCountWord] > 1) return true;
        const unsigned int left = array[kHeaderWords];
        Clear(arena);
        SetOne(left);
        return true;
    }
    // Gives the array back, unless the arena no longer reuses blocks: it is about to go with
    // every block, and the array need not be touched.
    void Clear(Qmx_CorrBlockArena& arena) {
        if (GetState() == kArray && arena.Reuses()) arena.Release(Array(), Array()[kClassWord]);
        m_word = 0;
    }

private:
    static constexpr std::uint64_t kSingleTag = 1;
    static constexpr std::size_t kCountWord = 0;
    static constexpr std::size_t kClassWord = 1;
    static constexpr std::size_t kHeaderWords = 2;
    // Class 30 holds 2^32 - 2 handles, as many as the count word can name.
    static constexpr std::size_t kClassCount = 31;

    static std::size_t Capacity(std::uint32_t sizeClass) {
        return (std::size_t{4} << sizeClass) - kHeaderWords;
    }
    // An empty array of `sizeClass`; std::length_error beyond the last class.
    static std::uint32_t* NewArray(std::uint32_t sizeClass, Qmx_CorrBlockArena& arena) {
        if (sizeClass >= kClassCount)
            throw std::length_error("Qmx_CorrHandleList: too many handles");
        auto* array = static_cast<std::uint32_t*>(arena.Allocate(sizeClass));
        array[kCountWord] = 0;
        array[kClassWord] = sizeClass;
        return array;
    }
    // The handles moved to an array of the next class; the full one goes back.
    std::uint32_t* Grow(Qmx_CorrBlockArena& arena) {
        std::uint32_t* old = Array();
        std::uint32_t* array = NewArray(old[kClassWord] + 1, arena);
        std::memcpy(array + kHeaderWords, old + kHeaderWords,
                    sizeof(std::uint32_t) * old[kCountWord]);
        array[kCountWord] = old[kCountWord];
        Clear(arena);
        SetArray(array);
        return array;
    }

    unsigned int One() const { return static_cast<unsigned int>(m_word >> 32); }
    void SetOne(unsigned int handle) {
        m_word = (static_cast<std::uint64_t>(handle) << 32) | kSingleTag;
    }
    std::uint32_t* Array() const {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(m_word));
    }
    void SetArray(std::uint32_t* array) {
        m_word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(array));
    }

    std::uint64_t m_word = 0;  // see the head comment; the array is the list's
};

#endif
