#include "find_u32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Every array length around the 4-, 16- and 32-entry steps, the value at every position (and again
// further on, so that only the first copy may answer), and the value absent.
TEST(FindU32, FindsTheFirstEqualEntryAtEveryPositionAndLength) {
  for (size_t size = 0; size <= 100; ++size) {
    std::vector<uint32_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint32_t>(1000 + i);
    EXPECT_EQ(find_u32::findFirst(data.data(), size, 7), size) << size;
    // The lanes compare all 32 bits: values that differ only in the sign bit or in the
    // lowest byte are not equal.
    EXPECT_EQ(find_u32::findFirst(data.data(), size, 0x800003E8u), size) << size;
    for (size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", at " << at);
      std::vector<uint32_t> copy = data;
      copy[at] = 0xFFFFFFFFu;
      for (size_t later = at + 1; later < size; later += 5) copy[later] = 0xFFFFFFFFu;
      EXPECT_EQ(find_u32::findFirst(copy.data(), size, 0xFFFFFFFFu), at);
    }
  }
}

}  // namespace
