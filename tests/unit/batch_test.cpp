// The number of batch workers and their ranges of texts.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "quorzel_ffi/ffi.hpp"

namespace {

using quorzel_ffi::workerCount;
using quorzel_ffi::WorkerRange;
using quorzel_ffi::workerRange;

// Pid 0 means the calling thread, so this counts the processors that thread may run on, which can
// be fewer than the machine has.
size_t affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return static_cast<size_t>(CPU_COUNT(&set));
}

// No texts still gives one worker. The row with 2^32 texts has more texts than any 32-bit request,
// so UINT32_MAX must come back unchanged. Rows requesting 0 depend on the machine, hence the min
// with the affinity count.
TEST(WorkerCount, RequestedCountsAreTakenAsTheyAreUpToTheTextCount) {
  const size_t cpus = affinityCount();
  const struct {
    uint32_t requested;
    size_t texts;
    size_t want;
  } cases[] = {
      {0, 0, 1},   {16, 0, 1},  {0, 1, 1},           {16, 1, 1},
      {5, 2, 2},   {64, 100, 64}, {3, 10, 3},        {UINT32_MAX, 7, 7},
      {UINT32_MAX, size_t{1} << 32, UINT32_MAX},
      {0, 100, std::min<size_t>(cpus, 100)},         {0, 3, std::min<size_t>(cpus, 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workerCount(c.requested, c.texts), c.want)
        << "requested " << c.requested << ", " << c.texts << " texts";
  }
}

// Runs f on a new thread whose affinity mask holds only the first `n` processors of ours.
template <class F>
void onThreadWithProcessors(size_t n, F f) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // The mask is set inside the new thread, so the test's own thread keeps its processors. A failed
  // ASSERT in the lambda leaves only the lambda: f is skipped, but the join below still runs, and
  // the captured references stay valid until then.
  std::thread worker([&] {
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    size_t kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < n; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &fewer);
        ++kept;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    f();
  });
  worker.join();
}

TEST(WorkerCount, ZeroAsksForTheCallingThreadsProcessors) {
  onThreadWithProcessors(1, [] {
    EXPECT_EQ(workerCount(0, 100), 1u);
    // A requested count is not capped by the processors.
    EXPECT_EQ(workerCount(64, 100), 64u);
  });
  // With one processor the helper could not build a mask of two, and the count would be 1.
  if (affinityCount() < 2) GTEST_SKIP() << "needs two processors";
  onThreadWithProcessors(2, [] {
    EXPECT_EQ(workerCount(0, 100), 2u);
    EXPECT_EQ(workerCount(0, 2), 2u);
  });
}

std::vector<std::pair<size_t, size_t>> ranges(size_t workers, size_t texts) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t w = 0; w < workers; ++w) {
    const WorkerRange r = workerRange(w, workers, texts);
    out.emplace_back(r.start, r.end);
  }
  return out;
}

TEST(WorkerRange, ContiguousNearlyEqualRanges) {
  using R = std::vector<std::pair<size_t, size_t>>;
  // The bounds are w * texts / workers rounded down: for 4 workers and 10 texts, 0, 2.5, 5, 7.5
  // and 10 become 0, 2, 5, 7 and 10.
  EXPECT_EQ(ranges(4, 10), (R{{0, 2}, {2, 5}, {5, 7}, {7, 10}}));
  EXPECT_EQ(ranges(3, 10), (R{{0, 3}, {3, 6}, {6, 10}}));
  EXPECT_EQ(ranges(1, 10), (R{{0, 10}}));
  for (size_t texts = 1; texts <= 70; ++texts) {
    for (size_t workers = 1; workers <= texts; ++workers) {
      // Each range must start where the previous one ended and the last must end at texts, so no
      // text is skipped or taken twice.
      size_t next = 0;
      for (const auto& [start, end] : ranges(workers, texts)) {
        ASSERT_EQ(start, next) << workers << " workers, " << texts << " texts";
        const size_t size = end - start;
        ASSERT_TRUE(size == texts / workers || size == texts / workers + 1);
        next = end;
      }
      ASSERT_EQ(next, texts);
    }
  }
  // The largest batch with the most workers: the products still fit in 64 bits.
  const size_t most = size_t{1} << 32;
  const WorkerRange last = workerRange(UINT32_MAX - 1, UINT32_MAX, most);
  EXPECT_EQ(last.end, most);
  // With M = 2^32 - 1 workers and M + 1 texts, the last start is (M - 1)(M + 1) / M rounded down,
  // M - 1, which leaves two texts.
  EXPECT_EQ(last.end - last.start, 2u);
}

}  // namespace
