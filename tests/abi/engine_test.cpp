// Engine life and status texts through libquorzel.so.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "quorzel.h"
#include "support/token_log.hpp"

namespace {

// Checks creation, release and status texts, mostly by what a call leaves in its out-pointer.
// Tests preload that pointer with this address, which is never dereferenced, so an untouched
// pointer can be told from a written one: success must replace it with a real engine, failure with
// null. Dictionary files written for a test must outlive the creation call that reads them.
QzEngine* const sentinel = reinterpret_cast<QzEngine*>(uintptr_t{0x1});

// A text dictionary file in the test's temporary directory, removed at the end of the scope.
class DictFile {
 public:
  // Must run inside a test, because the path is built from the running test's name. Two objects
  // alive in one test would share a file.
  explicit DictFile(const std::string& contents)
      : path_(testing::TempDir() + "engine_test_dict_" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt") {
    FILE* f = std::fopen(path_.c_str(), "wb");
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed open
    // is only recorded and the write is skipped.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(contents.data(), 1, contents.size(), f);
      std::fclose(f);
    }
  }
  ~DictFile() { std::remove(path_.c_str()); }
  // Points into this object's string, so it is valid only while the object lives.
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

TEST(EngineNew, WithoutDictionariesGivesAWorkingEngine) {
  QzConfig switches{};
  // Switch values other than 0 and 1, and nonzero reserved words, must neither fail creation nor
  // change the two tokens expected below.
  switches.enable_hmm = 0xFFFFFFFF;
  switches.enable_normalization = 7;
  switches.enable_plugins = 0;
  for (uint32_t& r : switches.reserved) r = 0xA5A5A5A5;
  const QzConfig no_paths{};
  const QzConfig* configs[] = {nullptr, &no_paths, &switches};
  for (const QzConfig* config : configs) {
    QzEngine* engine = sentinel;
    ASSERT_EQ(qz_engine_new(config, &engine), QZ_STATUS_OK);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine, sentinel);
    // Empty dictionaries: an ASCII term and an unknown character.
    const auto out = qz_test::tokenize(engine, "ab\xE4\xB8\xAD", QZ_MODE_ACCURATE);
    EXPECT_EQ(out.status, QZ_STATUS_OK);
    ASSERT_EQ(out.tokens.size(), 2u);
    EXPECT_EQ(out.tokens[0].source, QZ_SOURCE_RULE);
    EXPECT_EQ(out.tokens[1].source, QZ_SOURCE_UNKNOWN);
    EXPECT_EQ(out.tokens[1].word_id, 0u);
    qz_engine_free(engine);
  }
}

// The second call has a loadable dictionary, so the null out-pointer is the only thing wrong with
// it.
TEST(EngineNew, NullOutEngineIsInvalidConfigEvenWithAValidConfig) {
  const DictFile dict("word 2\n");
  QzConfig config{};
  config.dict_path = dict.path();
  EXPECT_EQ(qz_engine_new(nullptr, nullptr), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_engine_new(&config, nullptr), QZ_STATUS_INVALID_CONFIG);
}

TEST(EngineNew, ADictionaryThatFailsToLoadIsIoAndLeavesNull) {
  const DictFile good("word 2\n");
  const char* missing = "/nonexistent-quorzel-dir/missing.dict";
  struct Case {
    const char* name;
    const char* dict_path;
    const char* user_dict_path;
  };
  // The third row fails only at the user dictionary, and even then no engine may be handed out.
  const Case cases[] = {
      {"missing base", missing, nullptr},
      {"missing user", nullptr, missing},
      {"good base, missing user", good.path(), missing},
      {"missing base, good user", missing, good.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QzConfig config{};
    config.dict_path = c.dict_path;
    config.user_dict_path = c.user_dict_path;
    QzEngine* engine = sentinel;
    EXPECT_EQ(qz_engine_new(&config, &engine), QZ_STATUS_IO);
    EXPECT_EQ(engine, nullptr);
  }
}

TEST(EngineFree, NullIsANoOp) { qz_engine_free(nullptr); }

TEST(StatusMessage, FixedTextsWithOneAddressEach) {
  const struct {
    QzStatus status;
    const char* text;
  } cases[] = {
      {QZ_STATUS_OK, "ok"},
      {QZ_STATUS_INVALID_UTF8, "invalid utf-8"},
      {QZ_STATUS_OUT_OF_MEMORY, "out of memory"},
      {QZ_STATUS_INVALID_CONFIG, "invalid config"},
      {QZ_STATUS_IO, "io error"},
      {QZ_STATUS_PLUGIN, "plugin error"},
      {QZ_STATUS_INTERNAL, "internal error"},
      {6, "unknown status"},
      {254, "unknown status"},
      {256, "unknown status"},
      {-1, "unknown status"},
      {INT_MIN, "unknown status"},
      {INT_MAX, "unknown status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const char* first = qz_status_message(c.status);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, c.text);
    // Compares addresses, not characters, so a second call must return the very same pointer, also
    // for numbers without a named status.
    EXPECT_EQ(qz_status_message(c.status), first);
  }
}

}  // namespace
