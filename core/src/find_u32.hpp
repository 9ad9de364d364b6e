// find_u32::findFirst: the position of the first entry equal to a value in an array of u32,
// scanning from the first entry to the last.
//
// The trie's pointer children and the search output's text fingerprints are both looked up by
// this linear scan. It compares sixteen entries per step with SSE2 (part of every x86-64), and
// thirty-two with AVX2 or sixty-four with AVX-512 for long arrays on processors that have them;
// each step answers with its lowest matching position, so the result is exactly that of the
// plain loop, which is what runs everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QZ_FIND_U32_AVX2 1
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

#if defined(QZ_FIND_U32_AVX2)
// All ones in the lanes of data[at, at + 8) that equal the needle's.
__attribute__((target("avx2"))) inline __m256i equalLanesAvx2(const uint32_t* data,
                                                              __m256i needle) noexcept {
  return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), needle);
}

// The same as bits: bit k stands for data[k].
__attribute__((target("avx2"))) inline uint32_t equalMaskAvx2(const uint32_t* data,
                                                              __m256i needle) noexcept {
  return static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(equalLanesAvx2(data, needle))));
}

[[nodiscard]] __attribute__((target("avx2"))) inline size_t findFirstAvx2(
    const uint32_t* data, size_t size, uint32_t value) noexcept {
  const __m256i needle = _mm256_set1_epi32(static_cast<int>(value));
  size_t i = 0;
  for (; size - i >= 32; i += 32) {
    const uint32_t* const at = data + i;
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(equalLanesAvx2(at, needle), equalLanesAvx2(at + 8, needle)),
                        _mm256_or_si256(equalLanesAvx2(at + 16, needle),
                                        equalLanesAvx2(at + 24, needle)));
    if (_mm256_testz_si256(any, any) == 0) {
      const uint32_t mask = equalMaskAvx2(at, needle) | equalMaskAvx2(at + 8, needle) << 8 |
                            equalMaskAvx2(at + 16, needle) << 16 |
                            equalMaskAvx2(at + 24, needle) << 24;
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
  return i + findFirstSse2(data + i, size - i, value);
}

// Bit k set when data[k] equals the needle's lanes, for k < 16.
__attribute__((target("avx512f"))) inline uint64_t equalMaskAvx512(const uint32_t* data,
                                                                  __m512i needle) noexcept {
  return _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(data), needle);
}

// Sixty-four entries per step with AVX-512: four compares that each give a 16-bit mask of the
// lanes equal to the value, so the lowest set bit of the four together is the position.
[[nodiscard]] __attribute__((target("avx512f"))) inline size_t findFirstAvx512(
    const uint32_t* data, size_t size, uint32_t value) noexcept {
  const __m512i needle = _mm512_set1_epi32(static_cast<int>(value));
  size_t i = 0;
  for (; size - i >= 64; i += 64) {
    const uint32_t* const at = data + i;
    const uint64_t mask = equalMaskAvx512(at, needle) | equalMaskAvx512(at + 16, needle) << 16 |
                          equalMaskAvx512(at + 32, needle) << 32 |
                          equalMaskAvx512(at + 48, needle) << 48;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctzll(mask));
  }
  return i + findFirstAvx2(data + i, size - i, value);
}

// Whether the processor (and the system, which must save the wider registers) runs AVX2, or
// AVX-512: bits of the feature word that the runtime fills in when the library is loaded.
[[nodiscard]] inline bool hasAvx2() noexcept { return __builtin_cpu_supports("avx2") != 0; }
[[nodiscard]] inline bool hasAvx512() noexcept {
  return __builtin_cpu_supports("avx512f") != 0;
}
#endif

// The position of the first entry of data[0, size) equal to value, or size when there is none.
[[nodiscard]] inline size_t findFirst(const uint32_t* data, size_t size, uint32_t value) noexcept {
#if defined(QZ_FIND_U32_AVX2)
  // Below these lengths the wider steps save less than the call costs.
  constexpr size_t kAvx2MinSize = 64;
  constexpr size_t kAvx512MinSize = 128;
  if (size >= kAvx512MinSize && hasAvx512()) return findFirstAvx512(data, size, value);
  if (size >= kAvx2MinSize && hasAvx2()) return findFirstAvx2(data, size, value);
#endif
#if defined(__SSE2__)
  return findFirstSse2(data, size, value);
#else
  return findFirstScalar(data, size, value);
#endif
}

}  // namespace find_u32
