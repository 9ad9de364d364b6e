// find_u32::findFirst: the position of the first entry equal to a value in an array of u32,
// scanning from the first entry to the last.
//
// The trie's pointer children and the search output's text fingerprints are both looked up by
// this linear scan. It compares sixteen entries per step with SSE2 (part of every x86-64); each
// step answers with its lowest matching position, so the result is exactly that of the plain
// loop, which is what runs everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace find_u32 {

// The plain loop, also the tail of the vector scans.
[[nodiscard]] inline size_t findFirstScalar(const uint32_t* data, size_t size,
                                            uint32_t value) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == value) return i;
  }
  return size;
}

#if defined(__SSE2__)
[[nodiscard]] inline size_t findFirstSse2(const uint32_t* data, size_t size,
                                          uint32_t value) noexcept {
  const __m128i needle = _mm_set1_epi32(static_cast<int>(value));
  // All ones in the lanes of data[at, at + 4) that equal the value.
  const auto equalLanes = [&](size_t at) noexcept -> __m128i {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), needle);
  };
  // The same as bits: bit k stands for data[at + k].
  const auto equalMask = [&](size_t at) noexcept -> unsigned {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(equalLanes(at))));
  };
  size_t i = 0;
  // A step tests sixteen entries with one branch; the position is worked out only in the step
  // that matches.
  for (; size - i >= 16; i += 16) {
    const __m128i any = _mm_or_si128(_mm_or_si128(equalLanes(i), equalLanes(i + 4)),
                                     _mm_or_si128(equalLanes(i + 8), equalLanes(i + 12)));
    if (_mm_movemask_epi8(any) != 0) {
      const unsigned mask = equalMask(i) | equalMask(i + 4) << 4 | equalMask(i + 8) << 8 |
                            equalMask(i + 12) << 12;
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
  for (; size - i >= 4; i += 4) {
    const unsigned mask = equalMask(i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i + findFirstScalar(data + i, size - i, value);
}
#endif

// The position of the first entry of data[0, size) equal to value, or size when there is none.
[[nodiscard]] inline size_t findFirst(const uint32_t* data, size_t size, uint32_t value) noexcept {
#if defined(__SSE2__)
  return findFirstSse2(data, size, value);
#else
  return findFirstScalar(data, size, value);
#endif
}

}  // namespace find_u32
