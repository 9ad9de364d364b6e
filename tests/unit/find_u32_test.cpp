#include "find_u32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The plain loop and every vector scan the processor runs.
std::vector<size_t (*)(const uint32_t*, size_t, uint32_t)> scans() {
  std::vector<size_t (*)(const uint32_t*, size_t, uint32_t)> out = {
      find_u32::findFirst, [](const uint32_t* d, size_t n, uint32_t v) {
        return find_u32::findFirstScalar(d, n, v);
      }};
#if defined(__SSE2__)
  out.push_back([](const uint32_t* d, size_t n, uint32_t v) {
    return find_u32::findFirstSse2(d, n, v);
  });
#endif
#if defined(QZ_FIND_U32_AVX2)
  if (find_u32::hasAvx2()) out.push_back(find_u32::findFirstAvx2);
  if (find_u32::hasAvx512()) out.push_back(find_u32::findFirstAvx512);
#endif
  return out;
}

// Every array length around the 4-, 16-, 32- and 64-entry steps and the lengths where findFirst
// changes scans, the value at every position (and again further on, so that only the first copy
// may answer), and the value absent.
TEST(FindU32, FindsTheFirstEqualEntryAtEveryPositionAndLength) {
  for (const auto scan : scans()) {
    for (size_t size = 0; size <= 200; ++size) {
      std::vector<uint32_t> data(size);
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint32_t>(1000 + i);
      EXPECT_EQ(scan(data.data(), size, 7), size) << size;
      // The lanes compare all 32 bits: values that differ only in the sign bit or in the
      // lowest byte are not equal.
      EXPECT_EQ(scan(data.data(), size, 0x800003E8u), size) << size;
      for (size_t at = 0; at < size; ++at) {
        std::vector<uint32_t> copy = data;
        copy[at] = 0xFFFFFFFFu;
        for (size_t later = at + 1; later < size; later += 5) copy[later] = 0xFFFFFFFFu;
        ASSERT_EQ(scan(copy.data(), size, 0xFFFFFFFFu), at) << "size " << size << ", at " << at;
      }
    }
  }
}

}  // namespace
