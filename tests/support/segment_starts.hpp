// The character positions at which the library's segment iterator starts each segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorzel_ffi/ffi.hpp"

namespace qz_test {

// The first character of every segment of a well-formed text.
inline std::vector<uint32_t> segmentStarts(const std::string& text) {
  std::vector<uint32_t> starts;
  auto iter = quorzel_ffi::SegmentIter::init(
      Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  while (auto next = iter.next()) {
    if (!next->has_value()) break;
    starts.push_back((*next)->start_char);
  }
  return starts;
}

}  // namespace qz_test
