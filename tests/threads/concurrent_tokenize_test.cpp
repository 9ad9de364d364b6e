// One engine shared by eight host threads at once, through libquorzel.so: qz_tokenize in every
// mode and qz_tokenize_batch (itself on several workers) must give each thread exactly what a
// lone call gives. Tokenizing only reads the engine, so this needs no lock; ThreadSanitizer (the
// tsan preset runs these tests) reports any access that is not.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "quorzel.h"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"
#include "support/token_log.hpp"

namespace {

constexpr int thread_count = 8;

const std::vector<std::string> texts = {
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D\xE5\x99\xA8 Qz-3.1 ab!",
    "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6\xE3\x80\x82" "C++ x_y#z \xF0\x9F\x98\x80 42;",
    std::string(700, 'q') + " \xE4\xB8\xAD\xE6\x96\x87",
    "ok \xC0\xAF bad",  // ill-formed: the same failure on every thread
    "",
};

class SharedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dict = dir_.write("base.txt",
                                        "\xE4\xB8\xAD\xE6\x96\x87 5\n\xE5\x88\x86\xE8\xAF\x8D 4\n"
                                        "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6 9\n");
    QzConfig config{};
    config.dict_path = dict.c_str();
    ASSERT_EQ(qz_engine_new(&config, &engine_), QZ_STATUS_OK);
    ASSERT_EQ(qz_add_word(engine_, "\xE5\x88\x86\xE8\xAF\x8D\xE5\x99\xA8", 9, 0, 6.0f, 2),
              QZ_STATUS_OK);
  }
  void TearDown() override { qz_engine_free(engine_); }

  qztest::TempDir dir_;
  QzEngine* engine_ = nullptr;
};

TEST_F(SharedEngine, ConcurrentTokenizeCallsGiveWhatALoneCallGives) {
  std::vector<qz_test::Tokenized> reference;
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
    for (const std::string& text : texts) reference.push_back(qz_test::tokenize(engine_, text, mode));
  }
  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Each thread walks the calls in its own order, so different calls overlap.
        for (size_t k = 0; k < reference.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t) * 5 + static_cast<size_t>(round)) %
                           reference.size();
          const int mode = static_cast<int>(i / texts.size());
          const auto got = qz_test::tokenize(engine_, texts[i % texts.size()], mode);
          if (got.status != reference[i].status || got.tokens != reference[i].tokens ||
              got.wrong_text != 0) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST_F(SharedEngine, ConcurrentBatchesOnWorkersGiveWhatALoneBatchGives) {
  std::vector<const char*> batch_texts;
  std::vector<size_t> lens;
  for (int copy = 0; copy < 3; ++copy) {
    for (const std::string& text : texts) {
      if (text.find('\xC0') != std::string::npos) continue;  // keep the batch successful
      batch_texts.push_back(text.c_str());
      lens.push_back(text.size());
    }
  }
  const auto reference = qz_test::expectedBatch(engine_, batch_texts, lens, QZ_MODE_SEARCH);
  ASSERT_EQ(reference.status, QZ_STATUS_OK);
  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        const auto got = qz_test::tokenizeBatch(engine_, batch_texts, lens, QZ_MODE_SEARCH,
                                                static_cast<uint32_t>(1 + (t + round) % 4));
        if (got.status != reference.status || got.tokens != reference.tokens ||
            got.wrong_text != 0) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A call keeps a segment's working arrays on the stack of the thread that makes it; the README
// promises that 48 KiB are enough. Segments of 512 Han characters, in every mode, with a user
// word on top, on a thread that has just 64 KiB. The sanitizers' frames are far larger, so the
// test runs in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_TEST_PLAIN_STACK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_TEST_PLAIN_STACK 0
#endif
#endif
#ifndef QZ_TEST_PLAIN_STACK
#define QZ_TEST_PLAIN_STACK 1
#endif

// Tokenizes `text` in every mode on a thread with a 64 KiB stack and expects what a call on
// this thread gives.
void expectSameOn64KiBStack(QzEngine* engine, const std::string& text) {
  struct Call {
    QzEngine* engine;
    const std::string* text;
    std::vector<qz_test::Tokenized> got;
  } call{engine, &text, {}};
  std::vector<qz_test::Tokenized> want;
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
    want.push_back(qz_test::tokenize(engine, text, mode));
  }
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* c = static_cast<Call*>(arg);
                  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
                    c->got.push_back(qz_test::tokenize(c->engine, *c->text, mode));
                  }
                  return nullptr;
                },
                &call),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(call.got.size(), want.size());
  for (size_t m = 0; m < want.size(); ++m) {
    EXPECT_EQ(call.got[m].status, QZ_STATUS_OK);
    EXPECT_EQ(call.got[m].tokens, want[m].tokens) << "mode " << m;
  }
}

TEST_F(SharedEngine, ACallFitsInA64KiBThreadStack) {
  if (!QZ_TEST_PLAIN_STACK) GTEST_SKIP() << "sanitizer frames are larger";
  // Segments of 512 Han characters: U+4E2D U+56FD U+4EBA repeated. The shared engine walks a
  // pointer trie; one with a double-array base dictionary (U+4E2D, U+4E2D U+56FD) walks side by
  // side.
  std::string han;
  for (int i = 0; i < 600; ++i) {
    han += i % 3 == 0 ? "\xE4\xB8\xAD" : i % 3 == 1 ? "\xE5\x9B\xBD" : "\xE4\xBA\xBA";
  }
  expectSameOn64KiBStack(engine_, han);
  const std::string binary = dir_.write("dict.bin", qztest::twoWordBlock().bytes());
  QzConfig config{};
  config.dict_path = binary.c_str();
  QzEngine* block_engine = nullptr;
  ASSERT_EQ(qz_engine_new(&config, &block_engine), QZ_STATUS_OK);
  expectSameOn64KiBStack(block_engine, han);
  qz_engine_free(block_engine);
}

}  // namespace
