// qz_tokenize_batch through libquorzel.so: argument checks, null and empty entries, oversized
// texts and counts, and delivery against qz_tokenize of the same texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorzel.h"
#include "support/token_log.hpp"

namespace {

// Runs the batch call in two ways: straight into the C function with a callback that only counts,
// and through the token log helpers, whose collected status and tokens can be compared as a whole.
// The framework builds a fresh fixture, and so a fresh engine, for each test, and a failed
// creation stops the test before its body uses the handle. The calls are repeated with different
// thread counts against one expectation, so neither the result nor the order of delivery may
// depend on the threads.
class Batch : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine.status(), QZ_STATUS_OK); }

  qz_test::Engine engine;
};

// The counter behind user_data must be an int, since the cast takes that on trust.
void noteBatchToken(uint32_t, const QzToken*, const char*, size_t, void* user_data) {
  ++*static_cast<int*>(user_data);
}

// The rows fix which check wins: a null pointer is refused even with a count of zero, while a bad
// mode passes with zero texts and fails with one.
TEST_F(Batch, ArgumentChecksComeFirstAndDeliverNothing) {
  const char* texts[] = {"ab", "cd"};
  const size_t lens[] = {2, 2};
  const struct {
    const char* name;
    QzEngine* engine;
    const char* const* texts;
    const size_t* lens;
    // May exceed the two entries the arrays hold. Cut to 32 bits, 2^32 + 1 would become 1 and look
    // like a valid call.
    size_t count;
    int mode;
    QzBatchCallback callback;
    QzStatus want;
  } cases[] = {
      {"null engine, all else wrong too", nullptr, nullptr, nullptr, 0, 7, nullptr,
       QZ_STATUS_INVALID_CONFIG},
      {"null texts", engine.get(), nullptr, lens, 2, 0, noteBatchToken, QZ_STATUS_INVALID_CONFIG},
      {"null texts, zero count", engine.get(), nullptr, lens, 0, 0, noteBatchToken,
       QZ_STATUS_INVALID_CONFIG},
      {"null lens", engine.get(), texts, nullptr, 2, 0, noteBatchToken, QZ_STATUS_INVALID_CONFIG},
      {"null callback, zero count", engine.get(), texts, lens, 0, 0, nullptr,
       QZ_STATUS_INVALID_CONFIG},
      {"zero texts with mode 7", engine.get(), texts, lens, 0, 7, noteBatchToken, QZ_STATUS_OK},
      {"one text with mode 3", engine.get(), texts, lens, 1, 3, noteBatchToken,
       QZ_STATUS_INVALID_CONFIG},
      {"mode -1", engine.get(), texts, lens, 2, -1, noteBatchToken, QZ_STATUS_INVALID_CONFIG},
      // More texts than a u32 index can name: refused before either array is read.
      {"2^32 + 1 texts", engine.get(), texts, lens, (size_t{1} << 32) + 1, 0, noteBatchToken,
       QZ_STATUS_INVALID_CONFIG},
      {"SIZE_MAX texts", engine.get(), texts, lens, SIZE_MAX, 2, noteBatchToken,
       QZ_STATUS_INVALID_CONFIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t threads : {0u, 1u, 4u}) {
      int calls = 0;
      EXPECT_EQ(qz_tokenize_batch(c.engine, c.texts, c.lens, c.count, c.mode, threads, c.callback,
                                  &calls),
                c.want);
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST_F(Batch, DeliversWhatSingleCallsGiveUpToTheFirstFailedText) {
  const std::string long_text = std::string(700, 'x') + "\xE4\xB8\xAD!y z";
  // Five bytes before the terminator; the last is a UTF-8 continuation byte with no lead byte, so
  // the text is ill-formed only after the "!".
  const char bad_in_segment_2[] = "ab!c\x80";
  const char tiny[] = "ab";
  const struct {
    const char* name;
    std::vector<const char*> texts;
    std::vector<size_t> lens;
  } cases[] = {
      {"all good", {"ab cd", long_text.c_str(), "e!f"}, {5, long_text.size(), 3}},
      // texts[2] is null: its length is never used, whatever it says.
      {"null entry", {"ab", "c!d", nullptr, "e", "f"}, {2, 3, SIZE_MAX, 1, 1}},
      {"null first entry", {nullptr, "ab"}, {0, 2}},
      // A non-null empty text delivers nothing and the delivery goes on.
      {"empty text", {"ab", tiny, "cd"}, {2, 0, 2}},
      {"same pointer twice", {tiny, "x", tiny}, {2, 1, 2}},
      // qz_tokenize would deliver segment 1 of this text; the batch delivers none of it.
      {"bad second segment of the first text", {bad_in_segment_2, "ab"}, {5, 2}},
      {"bad later text", {"ab", "cd", bad_in_segment_2, "ef"}, {2, 2, 5, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
      // Computed once per mode from single calls, then held against both thread counts.
      const auto want = qz_test::expectedBatch(engine.get(), c.texts, c.lens, mode);
      for (uint32_t threads : {1u, 3u}) {
        const auto got = qz_test::tokenizeBatch(engine.get(), c.texts, c.lens, mode, threads);
        EXPECT_EQ(got.status, want.status) << "mode " << mode << ", threads " << threads;
        EXPECT_EQ(got.tokens, want.tokens) << "mode " << mode << ", threads " << threads;
        EXPECT_EQ(got.wrong_text, 0u);
      }
    }
  }
  // The bad first text: a single call would have delivered its first segment.
  EXPECT_FALSE(qz_test::tokenize(engine.get(), bad_in_segment_2, QZ_MODE_ACCURATE).tokens.empty());
}

TEST_F(Batch, ATextOf4GiBOrMoreFailsLikeANullEntryWithoutBeingRead) {
  const char tiny[] = "ab";
  const std::vector<const char*> texts = {"xy", tiny, "z"};
  // 2^32 is the smallest length that a u32 cannot hold: narrowed, it would be 0 and pass for an
  // empty text, and "z" would then be delivered too.
  for (size_t huge : {size_t{1} << 32, SIZE_MAX}) {
    const std::vector<size_t> lens = {2, huge, 1};
    for (uint32_t threads : {1u, 3u}) {
      const auto got = qz_test::tokenizeBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE, threads);
      EXPECT_EQ(got.status, QZ_STATUS_INVALID_CONFIG);
      // The one token is "xy"; nothing may come from the huge entry or from "z" after it. The
      // assertion also guards the index below.
      ASSERT_EQ(got.tokens.size(), 1u);
      EXPECT_EQ(got.tokens[0].index, 0u);
    }
  }
}

}  // namespace
