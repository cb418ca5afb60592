/*
 * Holds one process-wide, replaceable hook that can veto an allocation by its size; with none
 * installed, every request is allowed.
 */
#include "engineallocation.h"

#include <atomic>

namespace vstab {
namespace {

std::atomic<AllocationGate> g_gate{nullptr};

}  // namespace

AllocationGate SetAllocationGate(AllocationGate gate) { return g_gate.exchange(gate); }

bool AllocationAllowed(size_t bytes) {
    const AllocationGate gate = g_gate.load(std::memory_order_relaxed);
    return !gate || gate(bytes);
}

}  // namespace vstab
