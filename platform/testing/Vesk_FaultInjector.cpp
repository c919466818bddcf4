#include "Vesk_FaultInjector.h"

#include <atomic>

namespace Vesk {

namespace {

// Atomic, as every thread's file operations pass here; counting is across all of them.
std::atomic<bool> g_armed{false};
std::atomic<unsigned> g_failAt{0};
std::atomic<unsigned> g_count{0};
std::atomic<bool> g_fired{false};

}  // namespace

void FaultInjector::Arm(unsigned n) {
    g_failAt = n;
    g_count = 0;
    g_fired = false;
    g_armed = true;
}

void FaultInjector::Disarm() { g_armed = false; }

unsigned FaultInjector::Count() { return g_count; }

bool FaultInjector::Fired() { return g_fired; }

bool FaultInjector::ShouldFail(Op) {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    if (++g_count != g_failAt) return false;
    g_fired = true;
    return true;
}

}  // namespace Vesk
