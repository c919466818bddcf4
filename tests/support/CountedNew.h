// Included by exactly one source file of a test program, this replaces the program's global
// operator new and delete with ones that count what they do: the allocations and releases
// made, and the bytes held (as malloc_usable_size reports them) with their peak.
#ifndef QMX_TESTS_COUNTEDNEW_H
#define QMX_TESTS_COUNTEDNEW_H
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace qmxtest {

inline std::atomic<std::size_t> g_allocations{0};
inline std::atomic<std::size_t> g_releases{0};
inline std::atomic<std::size_t> g_held{0};
inline std::atomic<std::size_t> g_peak{0};

inline void* CountedAllocation(std::size_t size) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    ++g_allocations;
    const std::size_t held = g_held += malloc_usable_size(p);
    for (std::size_t peak = g_peak; held > peak && !g_peak.compare_exchange_weak(peak, held);) {
    }
    return p;
}

inline void CountedRelease(void* p) noexcept {
    if (!p) return;
    ++g_releases;
    g_held -= malloc_usable_size(p);
    std::free(p);
}

// The allocations `step` makes.
template <class Step>
std::size_t AllocationsOf(Step step) {
    const std::size_t before = g_allocations;
    step();
    return g_allocations - before;
}

}  // namespace qmxtest

// Kept out of line: inlined into callers, the compiler would take the free() for a mismatch
// of the operator new it cannot see through.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (void* p = qmxtest::CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return operator new(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return qmxtest::CountedAllocation(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return qmxtest::CountedAllocation(size);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { qmxtest::CountedRelease(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { qmxtest::CountedRelease(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    qmxtest::CountedRelease(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    qmxtest::CountedRelease(p);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    qmxtest::CountedRelease(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    qmxtest::CountedRelease(p);
}

#endif
