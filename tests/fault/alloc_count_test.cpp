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

// kSegments segments of `chars` Han characters and a line feed each. The characters repeat
// 中国人民 from the start of every segment, so that segments of any length multiple of four
// carry the same words at the same density.
std::string segmentsOf(uint32_t chars) {
  static const char* const pattern[] = {"中", "国", "人", "民"};
  std::string text;
  for (int s = 0; s < kSegments; ++s) {
    for (uint32_t i = 0; i < chars; ++i) text += pattern[i % 4];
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
  for (const char* word : {"中国", "中国人", "人民", "国人"}) {
    ASSERT_EQ(qz_add_word(engine, word, std::char_traits<char>::length(word), 0, 2.0f, 0),
              QZ_STATUS_OK);
  }
  for (const int mode : {QZ_MODE_ACCURATE, QZ_MODE_SEARCH}) {
    SCOPED_TRACE(mode);
    // 8 characters against up to 508 (the line feed makes 509 code points: one segment each).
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
