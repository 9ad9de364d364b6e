// qz_tokenize_batch on worker threads, through libquorzel.so: the callbacks and the status must
// not depend on the thread count or on which worker ends first. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quorzel.h"
#include "support/token_log.hpp"

namespace {

using qz_test::Tok;

constexpr uint32_t thread_counts[] = {0, 1, 2, 3, 7, 64};

// Fragments of text of every character class; some close a segment.
const char* const fragments[] = {
    "ab",   "Qz-3.1", " ",     "\t",   "\xE4\xB8\xAD",     "\xE6\x96\x87",    "\xF0\x9F\x98\x80",
    "42",   "x_y#z",  ",",     "!",    "\xE3\x80\x82",     "\r\n",            "\xEF\xBC\x9F",
    ";",    "C++",    "\xE3\x80\x81",
};

// A batch of mixed lengths (empty, short, several segments, past the 512 cap), with ill-formed
// UTF-8 and null entries at random places.
struct RandomBatch {
  std::vector<std::string> storage;
  std::vector<const char*> texts;
  std::vector<size_t> lens;

  RandomBatch(std::mt19937& rng, size_t count, int failure_percent) {
    std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    storage.resize(count);
    for (std::string& text : storage) {
      const int shape = percent(rng);
      const size_t length = shape < 10 ? 0 : shape < 70 ? 1 + rng() % 30 : 100 + rng() % 500;
      for (size_t i = 0; i < length; ++i) text += fragments[pick(rng)];
      if (percent(rng) < failure_percent && !text.empty()) {
        text.insert(rng() % text.size(), "\xC0\xAF");  // an overlong '/'
      }
    }
    for (const std::string& text : storage) {
      const bool null = percent(rng) < failure_percent / 2;
      texts.push_back(null ? nullptr : text.data());
      lens.push_back(text.size());
    }
  }
};

TEST(BatchThreads, SameCallbacksAndStatusForEveryThreadCount) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  std::mt19937 rng(20240601);
  size_t failed_batches = 0;
  for (int round = 0; round < 24; ++round) {
    const size_t count = 1 + rng() % 90;
    const int failure_percent = round % 3 == 0 ? 0 : 4;
    const RandomBatch batch(rng, count, failure_percent);
    const int mode = round % 3;
    const auto reference = qz_test::expectedBatch(engine.get(), batch.texts, batch.lens, mode);
    if (reference.status != QZ_STATUS_OK) ++failed_batches;
    for (uint32_t threads : thread_counts) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << count << " texts, "
                                      << threads << " threads");
      const auto got = qz_test::tokenizeBatch(engine.get(), batch.texts, batch.lens, mode, threads);
      EXPECT_EQ(got.status, reference.status);
      EXPECT_EQ(got.tokens, reference.tokens);
      EXPECT_EQ(got.wrong_text, 0u);
    }
  }
  // The rounds must include failing batches for the comparison to cover them.
  EXPECT_GT(failed_batches, 0u);
}

TEST(BatchThreads, TheLowestIndexFailureWinsWhicheverWorkerEndsFirst) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  // Text 1 is long and fails at its end, so its worker ends last; texts[3] is null.
  std::string slow_bad;
  for (int i = 0; i < 4000; ++i) slow_bad += "\xE4\xB8\xAD\xE6\x96\x87 ab ";
  slow_bad += "\xFF";
  const std::vector<const char*> texts = {"ab", slow_bad.c_str(), "cd", nullptr, "ef", "gh"};
  const std::vector<size_t> lens = {2, slow_bad.size(), 2, 2, 2, 2};
  for (uint32_t threads : thread_counts) {
    SCOPED_TRACE(threads);
    const auto got = qz_test::tokenizeBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE, threads);
    EXPECT_EQ(got.status, QZ_STATUS_INVALID_UTF8);
    ASSERT_EQ(got.tokens.size(), 1u);
    EXPECT_EQ(got.tokens[0].index, 0u);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// In a fresh process, limits the address space so that no 16 MiB worker stack fits any more,
// then checks that one text is tokenized all the same (no thread was needed) while a batch that
// does need workers fails with `internal` and delivers nothing.
[[noreturn]] void batchesUnderAddressSpaceLimit() {
  QzEngine* engine = nullptr;
  if (qz_engine_new(nullptr, &engine) != QZ_STATUS_OK) std::_Exit(10);
  size_t vm_kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmSize: %zu kB", &vm_kib) == 1) break;
    }
    std::fclose(status);
  }
  if (vm_kib == 0) std::_Exit(11);
  const rlimit limit{.rlim_cur = (vm_kib << 10) + (size_t{8} << 20),
                     .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(12);

  const std::vector<const char*> one = {"ab cd"};
  const std::vector<size_t> one_len = {5};
  const auto single = qz_test::tokenizeBatch(engine, one, one_len, QZ_MODE_ACCURATE, 16);
  if (single.status != QZ_STATUS_OK || single.tokens.size() != 2) std::_Exit(20);

  const std::vector<const char*> eight(8, "ab");
  const std::vector<size_t> eight_lens(8, 2);
  const auto threaded = qz_test::tokenizeBatch(engine, eight, eight_lens, QZ_MODE_ACCURATE, 8);
  if (threaded.status != QZ_STATUS_INTERNAL || !threaded.tokens.empty()) std::_Exit(21);
  qz_engine_free(engine);
  std::_Exit(0);
}

TEST(BatchThreadsDeathTest, OneTextRunsOnTheCallingThread) {
  if (sanitized) GTEST_SKIP() << "sanitizers reserve address space of their own";
  // "threadsafe" re-executes the test binary, so no earlier worker stack is cached in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(batchesUnderAddressSpaceLimit(), testing::ExitedWithCode(0), "");
}

}  // namespace
