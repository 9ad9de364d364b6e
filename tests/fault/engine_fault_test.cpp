// Allocation failures in engine creation and in single and batch tokenization: for every N, the
// N-th allocation fails, the call reports it, delivers only a prefix of what it delivers without
// the failure, and the engine stays usable. LeakSanitizer (asan preset) checks that nothing is
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "support/segment_starts.hpp"
#include "support/token_log.hpp"

namespace {

using qz_test::Tok;

// Disarms the countdown however the test ends.
struct Disarm {
  ~Disarm() { alloc::fault::disarm(); }
};

bool isPrefix(const std::vector<Tok>& part, const std::vector<Tok>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

using qz_test::segmentStarts;

size_t segmentOf(const std::vector<uint32_t>& starts, uint32_t char_pos) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), char_pos) -
                             starts.begin());
}

std::string mixedText() {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    text += "Qz-3.1 \xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80 x_y#z\xE3\x80\x81 ab";
    text += i % 2 == 0 ? "!" : "\xE3\x80\x82";
  }
  return text + std::string(600, 'q');  // and a cut at 512 code points
}

TEST(EngineNewFaults, EveryAllocationFailureLeavesNothingAndNull) {
  const std::string dict_path = testing::TempDir() + "engine_fault_dict.txt";
  if (FILE* f = std::fopen(dict_path.c_str(), "wb")) {
    std::fputs("\xE4\xB8\xAD\xE6\x96\x87 5\nab 2\n", f);
    std::fclose(f);
  }
  QzConfig with_dicts{};
  with_dicts.dict_path = dict_path.c_str();
  with_dicts.user_dict_path = dict_path.c_str();
  const QzConfig* configs[] = {nullptr, &with_dicts};
  const Disarm disarm;
  for (const QzConfig* config : configs) {
    SCOPED_TRACE(config == nullptr ? "no config" : "two dictionaries");
    // The status of a run without failure; a dictionary failing during its load is an io failure.
    QzEngine* reference = nullptr;
    const QzStatus clean = qz_engine_new(config, &reference);
    qz_engine_free(reference);
    for (uint64_t n = 1;; ++n) {
      QzEngine* engine = reinterpret_cast<QzEngine*>(uintptr_t{1});
      alloc::fault::failAt(n);
      const QzStatus status = qz_engine_new(config, &engine);
      const bool fired = alloc::fault::fired();
      alloc::fault::disarm();
      if (!fired) {
        EXPECT_EQ(status, clean);
        qz_engine_free(engine);
        break;
      }
      SCOPED_TRACE(n);
      EXPECT_TRUE(status == QZ_STATUS_OUT_OF_MEMORY || (config != nullptr && status == QZ_STATUS_IO))
          << status;
      EXPECT_EQ(engine, nullptr);
    }
  }
  std::remove(dict_path.c_str());
}

TEST(TokenizeFaults, EveryAllocationFailureIsOutOfMemoryAfterWholeEarlierSegments) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  const std::string text = mixedText();
  const std::vector<uint32_t> segment_starts = segmentStarts(text);
  ASSERT_GT(segment_starts.size(), 6u);
  const Disarm disarm;
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
    SCOPED_TRACE(mode);
    const auto clean = qz_test::tokenize(engine.get(), text, mode);
    ASSERT_EQ(clean.status, QZ_STATUS_OK);
    uint64_t n = 1;
    for (;; ++n) {
      alloc::fault::failAt(n);
      const auto out = qz_test::tokenize(engine.get(), text, mode);
      const bool fired = alloc::fault::fired();
      alloc::fault::disarm();
      if (!fired) {
        EXPECT_EQ(out.status, QZ_STATUS_OK);
        EXPECT_EQ(out.tokens, clean.tokens);
        break;
      }
      SCOPED_TRACE(n);
      EXPECT_EQ(out.status, QZ_STATUS_OUT_OF_MEMORY);
      EXPECT_TRUE(isPrefix(out.tokens, clean.tokens));
      // Whole segments only: the next token would have come from a later segment.
      if (!out.tokens.empty() && out.tokens.size() < clean.tokens.size()) {
        EXPECT_LT(segmentOf(segment_starts, out.tokens.back().start_char),
                  segmentOf(segment_starts, clean.tokens[out.tokens.size()].start_char));
      }
      EXPECT_EQ(qz_test::tokenize(engine.get(), text, mode).tokens, clean.tokens);
    }
    EXPECT_GT(n, 2u);
  }
}

TEST(BatchFaults, EveryAllocationFailureOnOneAndOnSeveralThreads) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  const std::string text = mixedText();
  const std::vector<const char*> texts = {"ab cd", text.c_str(), "", "\xE4\xB8\xAD!x",
                                          text.c_str(), "e"};
  const std::vector<size_t> lens = {5, text.size(), 0, 5, text.size(), 1};
  const Disarm disarm;
  for (uint32_t threads : {1u, 4u}) {
    for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_SEARCH}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, mode " << mode);
      const auto clean = qz_test::tokenizeBatch(engine.get(), texts, lens, mode, threads);
      ASSERT_EQ(clean.status, QZ_STATUS_OK);
      for (uint64_t n = 1;; ++n) {
        alloc::fault::failAt(n);
        const auto out = qz_test::tokenizeBatch(engine.get(), texts, lens, mode, threads);
        const bool fired = alloc::fault::fired();
        alloc::fault::disarm();
        if (!fired) {
          EXPECT_EQ(out.status, QZ_STATUS_OK);
          EXPECT_EQ(out.tokens, clean.tokens);
          break;
        }
        SCOPED_TRACE(n);
        if (out.status == QZ_STATUS_INTERNAL) {
          // Only a worker that could not be started gives internal, and then nothing comes.
          EXPECT_GT(threads, 1u);
          EXPECT_TRUE(out.tokens.empty());
        } else {
          EXPECT_EQ(out.status, QZ_STATUS_OUT_OF_MEMORY);
          // Whole texts only: the delivered part ends where a text's tokens end.
          EXPECT_TRUE(isPrefix(out.tokens, clean.tokens));
          EXPECT_TRUE(out.tokens.size() == clean.tokens.size() || out.tokens.empty() ||
                      clean.tokens[out.tokens.size()].index != out.tokens.back().index);
        }
      }
    }
  }
}

TEST(BatchFaults, AWorkerThatCannotStartJoinsTheOthersAndGivesInternal) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  // Empty texts allocate nothing, so the batch's own allocations are exactly: the results table
  // (its entries, then the workers' token lists), the thread table, then one argument record per
  // worker in worker order.
  const std::vector<const char*> texts(6, "");
  const std::vector<size_t> lens(6, 0);
  const Disarm disarm;
  const QzStatus want[] = {QZ_STATUS_OUT_OF_MEMORY, QZ_STATUS_OUT_OF_MEMORY,
                           QZ_STATUS_OUT_OF_MEMORY, QZ_STATUS_INTERNAL,
                           QZ_STATUS_INTERNAL,      QZ_STATUS_INTERNAL,
                           QZ_STATUS_INTERNAL};
  for (uint64_t n = 1; n <= std::size(want); ++n) {
    SCOPED_TRACE(n);
    alloc::fault::failAt(n);
    const auto out = qz_test::tokenizeBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE, 4);
    EXPECT_TRUE(alloc::fault::fired());
    alloc::fault::disarm();
    EXPECT_EQ(out.status, want[n - 1]);
  }
  alloc::fault::failAt(std::size(want) + 1);
  EXPECT_EQ(qz_test::tokenizeBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE, 4).status,
            QZ_STATUS_OK);
  EXPECT_FALSE(alloc::fault::fired());
}

}  // namespace
