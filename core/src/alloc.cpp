/*
 * Wraps the C heap in noexcept functions that report failure as a null pointer, and asks the
 * kernel to back large blocks with huge pages. With QZ_FAULT_INJECTION defined, each allocate or
 * reallocate first goes through injectFailure, which counts the call, steps a countdown armed by
 * failAt and tallies the calling site; otherwise the calls go straight to malloc and realloc.
 */
#include "alloc.hpp"

#include <cstdlib>

#include <sys/mman.h>

#ifdef QZ_FAULT_INJECTION
#include <atomic>
#include <cstring>
#include <mutex>
#endif

namespace alloc {

#ifdef QZ_FAULT_INJECTION
namespace {
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_countdown{0};  // 0: disarmed
std::atomic<bool> g_fired{false};

// The table of allocation sites. A mutex (which allocates nothing) guards it: the batch's
// workers allocate concurrently.
constexpr size_t kMaxSites = 1024;
std::mutex g_sites_mutex;
fault::Site g_sites[kMaxSites];
// Can grow past kMaxSites, so it is clamped before it indexes g_sites.
size_t g_site_count = 0;

bool sameSite(const fault::Site& entry, const std::source_location& site) noexcept {
  // Equal file names may sit at different addresses, hence strcmp after the cheap pointer test.
  return entry.line == site.line() &&
         (entry.file == site.file_name() || std::strcmp(entry.file, site.file_name()) == 0);
}

void recordSite(const std::source_location& site, bool failed) noexcept {
  const std::lock_guard lock(g_sites_mutex);
  const size_t kept = g_site_count < kMaxSites ? g_site_count : kMaxSites;
  for (size_t i = 0; i < kept; ++i) {
    if (sameSite(g_sites[i], site)) {
      ++g_sites[i].reached;
      if (failed) ++g_sites[i].failed;
      return;
    }
  }
  if (g_site_count < kMaxSites) {
    g_sites[g_site_count] = {site.file_name(), site.function_name(), site.line(), 1,
                             failed ? 1u : 0u};
  }
  ++g_site_count;
}

// True when this allocation is the one chosen to fail.
bool injectFailure(const std::source_location& site) noexcept {
  g_count.fetch_add(1, std::memory_order_relaxed);
  bool failed = false;
  uint64_t left = g_countdown.load(std::memory_order_relaxed);
  while (left != 0) {
    // A lost exchange reloads left, so no two threads take the same step. After failAt(3) the
    // calls see 3, 2, 1: the third fails, and the 0 it leaves lets later ones through.
    if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 1) {
        g_fired.store(true, std::memory_order_relaxed);
        failed = true;
      }
      break;
    }
  }
  recordSite(site, failed);
  return failed;
}
}  // namespace

namespace fault {
void failAt(uint64_t n) noexcept {
  // Cleared before arming, so that a failure right after arming is not wiped out.
  g_fired.store(false, std::memory_order_relaxed);
  g_countdown.store(n, std::memory_order_relaxed);
}
void disarm() noexcept { g_countdown.store(0, std::memory_order_relaxed); }
bool fired() noexcept { return g_fired.load(std::memory_order_relaxed); }
uint64_t count() noexcept { return g_count.load(std::memory_order_relaxed); }

size_t sites(std::span<Site> out) noexcept {
  const std::lock_guard lock(g_sites_mutex);
  const size_t kept = g_site_count < kMaxSites ? g_site_count : kMaxSites;
  for (size_t i = 0; i < kept && i < out.size(); ++i) out[i] = g_sites[i];
  // May exceed both out.size() and the entries kept, which tells the caller that some were left
  // out.
  return g_site_count;
}
void resetSites() noexcept {
  const std::lock_guard lock(g_sites_mutex);
  g_site_count = 0;
}
}  // namespace fault

void* allocate(size_t size, std::source_location site) noexcept {
  if (injectFailure(site)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* reallocate(void* ptr, size_t size, std::source_location site) noexcept {
  // Returns before realloc runs, so the old block stays valid and still belongs to the caller.
  if (injectFailure(site)) return nullptr;
  return std::realloc(ptr, size == 0 ? 1 : size);
}
#else
void* allocate(size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* reallocate(void* ptr, size_t size) noexcept {
  // Size 0 becomes 1 because realloc(ptr, 0) may free the block and return null, which would look
  // like a failure.
  return std::realloc(ptr, size == 0 ? 1 : size);
}
#endif

void release(void* ptr) noexcept { std::free(ptr); }

void adviseHugePages(void* block, size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || size < kHugePage || start > UINTPTR_MAX - size) return;
  // Only the huge pages that lie wholly inside the block: the memory around it is not ours.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  // Rounds down while first rounds up: 4 MiB starting at 3 MiB gives 4 to 6 MiB, one huge page.
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) {
    // A refusal (an old kernel, huge pages turned off) leaves ordinary pages, which is fine.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace alloc
