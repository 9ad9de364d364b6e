// The library's one allocator over the C heap.
//
// Every allocation of the library goes through these three functions, so that one place decides
// how memory is obtained and, in the fault-injection build (QZ_FAULT_INJECTION), one countdown
// can make any chosen allocation fail. They never throw; a failure is a null result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloc {

// Memory for `size` bytes (at least 1), suitably aligned for any record, or null.
[[nodiscard]] void* allocate(size_t size) noexcept;

// Resizes a block from allocate() (or null) to `size` bytes (at least 1). On failure returns
// null and the old block is untouched.
[[nodiscard]] void* reallocate(void* ptr, size_t size) noexcept;

// Returns a block to the heap; null is ignored.
void release(void* ptr) noexcept;

// Room for `count` records of T, or null when it cannot be had (the byte count overflowing
// included).
template <class T>
[[nodiscard]] T* allocateArray(size_t count) noexcept {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(allocate(count * sizeof(T)));
}

#ifdef QZ_FAULT_INJECTION
// Test-only control of the fault-injection build. The counter counts every allocate() and
// growing reallocate() call of the process; thread-safe.
namespace fault {
// Make the n-th allocation from now fail (n = 1: the next one); 0 disarms.
void failAt(uint64_t n) noexcept;
// Disarms the countdown.
void disarm() noexcept;
// True once the armed failure has happened since the last failAt().
bool fired() noexcept;
// The number of allocations since the process started (or since resetCount()).
uint64_t count() noexcept;
void resetCount() noexcept;
}  // namespace fault
#endif

}  // namespace alloc
