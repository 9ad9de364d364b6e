#include "alloc.hpp"

#include <cstdlib>

#ifdef QZ_FAULT_INJECTION
#include <atomic>
#endif

namespace alloc {

#ifdef QZ_FAULT_INJECTION
namespace {
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_countdown{0};  // 0: disarmed
std::atomic<bool> g_fired{false};

// True when this allocation is the one chosen to fail.
bool injectFailure() noexcept {
  g_count.fetch_add(1, std::memory_order_relaxed);
  uint64_t left = g_countdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 1) {
        g_fired.store(true, std::memory_order_relaxed);
        return true;
      }
      return false;
    }
  }
  return false;
}
}  // namespace

namespace fault {
void failAt(uint64_t n) noexcept {
  g_fired.store(false, std::memory_order_relaxed);
  g_countdown.store(n, std::memory_order_relaxed);
}
void disarm() noexcept { g_countdown.store(0, std::memory_order_relaxed); }
bool fired() noexcept { return g_fired.load(std::memory_order_relaxed); }
uint64_t count() noexcept { return g_count.load(std::memory_order_relaxed); }
void resetCount() noexcept { g_count.store(0, std::memory_order_relaxed); }
}  // namespace fault
#else
namespace {
constexpr bool injectFailure() noexcept { return false; }
}  // namespace
#endif

void* allocate(size_t size) noexcept {
  if (injectFailure()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* reallocate(void* ptr, size_t size) noexcept {
  if (injectFailure()) return nullptr;
  return std::realloc(ptr, size == 0 ? 1 : size);
}

void release(void* ptr) noexcept { std::free(ptr); }

}  // namespace alloc
