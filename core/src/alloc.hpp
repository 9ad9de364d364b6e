// The library's one allocator over the C heap.
//
// Every allocation of the library goes through these three functions, so that one place decides
// how memory is obtained and, in the fault-injection build (QZ_FAULT_INJECTION), one countdown
// can make any chosen allocation fail. They never throw; a failure is a null result.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QZ_FAULT_INJECTION
#include <source_location>
#include <span>

// In the fault-injection build every allocating call also carries the place in the source that
// made it: a defaulted last parameter that the compiler fills in at the caller, and that the
// allocating members of List<T> pass on, so the site recorded is the line that asked for memory,
// not the list's own code. The normal build has neither the parameter nor any cost of it.
#define QZ_ALLOC_SITE , std::source_location site = std::source_location::current()
#define QZ_ALLOC_SITE_FORWARD , site
#else
#define QZ_ALLOC_SITE
#define QZ_ALLOC_SITE_FORWARD
#endif

namespace alloc {

// Memory for `size` bytes (at least 1), suitably aligned for any record, or null.
[[nodiscard]] void* allocate(size_t size QZ_ALLOC_SITE) noexcept;

// Resizes a block from allocate() (or null) to `size` bytes (at least 1). On failure returns
// null and the old block is untouched.
[[nodiscard]] void* reallocate(void* ptr, size_t size QZ_ALLOC_SITE) noexcept;

// Returns a block to the heap; null is ignored.
void release(void* ptr) noexcept;

// A hint that the `size` bytes at `block` are large and read at random: the system may back the
// whole 2 MiB pages inside them with huge pages, so that their address translations need a
// handful of TLB entries instead of one per 4 KiB page, and the first touch of each costs one
// fault instead of 512. Best given before the block is first written. Changes no content and
// cannot fail; a system without the facility ignores it.
void adviseHugePages(void* block, size_t size) noexcept;

// Room for `count` records of T, or null when it cannot be had (the byte count overflowing
// included).
template <class T>
[[nodiscard]] T* allocateArray(size_t count QZ_ALLOC_SITE) noexcept {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(allocate(count * sizeof(T) QZ_ALLOC_SITE_FORWARD));
}

#ifdef QZ_FAULT_INJECTION
// Test-only control of the fault-injection build. The counter counts every allocate() and
// reallocate() call of the process; thread-safe.
namespace fault {
// Make the n-th allocation from now fail (n = 1: the next one); 0 disarms.
void failAt(uint64_t n) noexcept;
// Disarms the countdown.
void disarm() noexcept;
// True once the armed failure has happened since the last failAt().
bool fired() noexcept;
// The number of allocations since the process started; callers compare two readings.
uint64_t count() noexcept;

// One place in the source that allocates: how often it asked for memory and how often the
// countdown made it fail, since the process started or since resetSites().
struct Site {
  const char* file;  // as the compiler named the source file
  const char* function;
  uint32_t line;
  uint64_t reached;
  uint64_t failed;
};
// Copies the recorded sites, in the order they were first reached, into `out` (as many as fit)
// and returns how many sites there are. Sites beyond a fixed table of 1024 are counted in the
// result but not kept.
size_t sites(std::span<Site> out) noexcept;
void resetSites() noexcept;
}  // namespace fault
#endif

}  // namespace alloc
