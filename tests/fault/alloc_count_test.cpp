// The number of allocations a tokenization makes: a fixed number per segment, whatever the
// segment's length, and none per token delivered. Counted with the fault-injection allocator's
// counter, never timed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "alloc.hpp"
#include "quorzel.h"

namespace {

constexpr int kSegments = 8;
constexpr uint32_t kWords = 254;

// The UTF-8 of a CJK ideograph, U+4E00 + i (i < 0x5200: three bytes).
std::string han(uint32_t i) {
  const uint32_t cp = 0x4E00 + i;
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

// Word k of the fixture: the two characters 2k and 2k + 1.
std::string word(uint32_t k) { return han(2 * k) + han(2 * k + 1); }

// kSegments segments of `chars` characters (even, at most 2 * kWords) and a line feed each:
// words 0, 1, 2, ... from the start of every segment. Every segment of any length is thus
// made of distinct dictionary words at the same density, one token per two characters in
// every mode.
std::string segmentsOf(uint32_t chars) {
  std::string text;
  for (int s = 0; s < kSegments; ++s) {
    for (uint32_t k = 0; k < chars / 2; ++k) text += word(k);
    text += '\n';
  }
  return text;
}

struct Counted {
  uint64_t allocations;
  uint64_t tokens;
};

Counted tokenizeCounting(QzEngine* engine, const std::string& text, int mode) {
  uint64_t tokens = 0;
  auto count = [](const QzToken*, const char*, size_t, void* user) {
    ++*static_cast<uint64_t*>(user);
  };
  const uint64_t before = alloc::fault::count();
  EXPECT_EQ(qz_tokenize(engine, text.data(), text.size(), mode, count, &tokens), QZ_STATUS_OK);
  return {alloc::fault::count() - before, tokens};
}

TEST(AllocationCount, PerSegmentDoesNotGrowWithLengthAndNoneIsPerToken) {
  QzEngine* engine = nullptr;
  ASSERT_EQ(qz_engine_new(nullptr, &engine), QZ_STATUS_OK);
  for (uint32_t k = 0; k < kWords; ++k) {
    const std::string w = word(k);
    ASSERT_EQ(qz_add_word(engine, w.data(), w.size(), 0, 2.0f, 0), QZ_STATUS_OK);
  }
  for (const int mode : {QZ_MODE_ACCURATE, QZ_MODE_SEARCH}) {
    SCOPED_TRACE(mode);
    // 8 characters against up to 508 (with the line feed 509 code points: one segment).
    const Counted shortest = tokenizeCounting(engine, segmentsOf(8), mode);
    for (const uint32_t chars : {32u, 128u, 508u}) {
      SCOPED_TRACE(chars);
      const Counted c = tokenizeCounting(engine, segmentsOf(chars), mode);
      EXPECT_GT(c.tokens, 2 * shortest.tokens);  // many more tokens, the same allocations
      EXPECT_EQ(c.allocations, shortest.allocations);
    }
  }
  qz_engine_free(engine);
}

}  // namespace
