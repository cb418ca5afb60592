// Every allocation of the engine goes through here, so that a test can make
// any one of them fail. The engine never throws on a failed allocation: it
// gets a null pointer and reports the failure as a false return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace vstab {

// Asked before each engine allocation with its size in bytes; returning false
// makes that allocation fail. Null (the default) allows every allocation.
using AllocationGate = bool (*)(size_t bytes);

// Installs `gate` for the whole process; returns the gate it replaces.
AllocationGate SetAllocationGate(AllocationGate gate);
bool AllocationAllowed(size_t bytes);

// count elements of T, value-initialized (zeros for scalars) when `zeroed`;
// null when memory cannot be had.
template <typename T>
std::unique_ptr<T[]> NewArray(size_t count, bool zeroed = false) {
    const size_t bytes = count <= SIZE_MAX / sizeof(T) ? count * sizeof(T) : SIZE_MAX;
    if (!AllocationAllowed(bytes)) return nullptr;
    return std::unique_ptr<T[]>(zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
}

// One T built from `args`; null when memory cannot be had.
template <typename T, typename... Args>
std::unique_ptr<T> NewObject(Args&&... args) {
    if (!AllocationAllowed(sizeof(T))) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace vstab
