// Allocation-failure sweeps for the fault-injection build (quorzel_core_fi).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "alloc.hpp"
#include "error.hpp"

namespace fault_test {

// Runs run(state) on a fresh state from setup() with the n-th allocation of run failing, for
// n = 1, 2, ... until a run needs no failure. Every run that met its failure must report
// OutOfMemory and return no value; the last run must succeed. Returns the number of
// allocations the successful run made (the failure points swept).
template <class Setup, class Run>
uint64_t sweepAllocationFailures(Setup setup, Run run) {
  for (uint64_t n = 1;; ++n) {
    auto state = setup();
    alloc::fault::failAt(n);
    auto result = run(state);
    const bool fired = alloc::fault::fired();
    alloc::fault::disarm();
    if (!fired) {
      EXPECT_TRUE(result.has_value()) << "run without failure, allocation " << n;
      return n - 1;
    }
    EXPECT_FALSE(result.has_value()) << "allocation " << n << " failed unnoticed";
    if (!result.has_value()) {
      EXPECT_EQ(result.error(), Error::OutOfMemory) << "allocation " << n;
    }
  }
}

// The same for a run that needs no fresh state.
template <class Run>
uint64_t sweepAllocationFailures(Run run) {
  struct None {};
  return sweepAllocationFailures([] { return None{}; }, [&](None&) { return run(); });
}

}  // namespace fault_test
