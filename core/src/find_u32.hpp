// findU32: the position of the first entry equal to a value in an array of u32, scanning from the
// first entry to the last.
//
// The trie's pointer children and the search output's text fingerprints are both looked up by
// this linear scan. It compares sixteen entries per step with SSE2 (part of every x86-64) and
// answers with the lowest matching position of the first step that matches, so its result is
// exactly that of the plain loop it replaces; elsewhere it is that loop.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace find_u32 {

// The position of the first entry of data[0, size) equal to value, or size when there is none.
[[nodiscard]] inline size_t findFirst(const uint32_t* data, size_t size, uint32_t value) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi32(static_cast<int>(value));
  // One bit per entry: bit k of the mask stands for data[at + k].
  const auto equalMask = [&](size_t at) noexcept -> unsigned {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(block, needle))));
  };
  for (; size - i >= 16; i += 16) {
    const unsigned mask = equalMask(i) | equalMask(i + 4) << 4 | equalMask(i + 8) << 8 |
                          equalMask(i + 12) << 12;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  for (; size - i >= 4; i += 4) {
    const unsigned mask = equalMask(i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == value) return i;
  }
  return size;
}

}  // namespace find_u32
