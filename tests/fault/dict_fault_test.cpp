// Every allocation of every dictionary load path and of qz_add_word fails in turn. Each run
// checks the error and what stays behind; LeakSanitizer (asan preset) checks that nothing leaks.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "alloc.hpp"
#include "quorzel_ffi/ffi.hpp"
#include "support/fault_sweep.hpp"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"
#include "support/test_engine.hpp"

namespace {

using qztest::f32Bits;
using qztest::findWord;
using quorzel_ffi::DictTarget;

// For the C calls, whose failures are statuses rather than errors: runs scenario(n) for
// n = 1, 2, ... until a run in which the n-th allocation was not needed; scenario arms the
// failure itself (after its own set-up) and returns whether it fired.
template <class Scenario>
void failEachAllocationInTurn(Scenario scenario) {
  uint64_t n = 1;
  while (scenario(n)) ++n;
  EXPECT_GT(n, 1u) << "the path never allocated";
}

// Runs op with the n-th allocation from now failing; `fired` tells whether it did.
template <class Op>
auto withFailureAt(uint64_t n, bool& fired, Op op) {
  alloc::fault::failAt(n);
  auto result = op();
  alloc::fault::disarm();
  fired = alloc::fault::fired();
  return result;
}

const std::vector<std::string> kWords = {"中国", "人民", "你好"};  // distinct first characters

// After a load that stopped while inserting the word at some position k: the words before it are
// stored with consecutive ids from first_id, it and the words after it are not, and its own id
// is spent when `spent` holds.
void expectStoppedPart(const TempTrie& trie, uint32_t first_id, uint32_t next_word_id,
                       bool spent) {
  size_t k = 0;
  while (k < kWords.size() && findWord(trie, kWords[k])) {
    EXPECT_EQ(findWord(trie, kWords[k])->word_id, first_id + k);
    ++k;
  }
  ASSERT_LT(k, kWords.size()) << "every word is stored, yet the load failed";
  for (size_t j = k; j < kWords.size(); ++j) EXPECT_FALSE(findWord(trie, kWords[j])) << j;
  EXPECT_EQ(next_word_id, first_id + k + (spent ? 1 : 0));
}

void expectAllWords(const TempTrie& trie, uint32_t first_id) {
  for (size_t k = 0; k < kWords.size(); ++k) {
    const auto found = findWord(trie, kWords[k]);
    ASSERT_TRUE(found) << k;
    EXPECT_EQ(found->word_id, first_id + k);
  }
}

struct Files {
  qztest::TempDir dir;
  std::string text = dir.write("words.txt", "中国 2\n人民 3\n你好 4\n");
  std::string binary = dir.write("words.qzd", [] {
    qztest::RawDict d = qztest::twoWordBlock();
    for (const std::string& w : kWords) d.entries.emplace_back(w, 1, f32Bits(2.0f));
    return d.bytes();
  }());
};

TEST(DictFault, WordListLoads) {
  Files files;
  for (DictTarget target : {DictTarget::user, DictTarget::base}) {
    for (const std::string* path : {&files.text, &files.binary}) {
      if (target == DictTarget::base && path == &files.binary) continue;  // double-array way
      SCOPED_TRACE(*path + (target == DictTarget::base ? " as base" : " as user"));
      const bool entry_way = path == &files.binary;
      uint64_t n = 0;  // the allocation that fails in this run
      fault_test::sweepAllocationFailures(qztest::makeEngine, [&](QzEngine& engine) {
        ++n;
        const auto loaded = quorzel_ffi::loadDictFile(engine, path->c_str(), target);
        const TempTrie& trie =
            target == DictTarget::base ? engine.tokenizer.trie : engine.tokenizer.user_trie;
        if (alloc::fault::fired()) {
          // The entry way's first allocation is the file buffer, before any id is drawn.
          expectStoppedPart(trie, 1, engine.next_word_id, !(entry_way && n == 1));
        } else {
          expectAllWords(trie, 1);
        }
        return loaded;
      });
    }
  }
}

TEST(DictFault, DoubleArrayLoad) {
  Files files;
  fault_test::sweepAllocationFailures(qztest::makeEngine, [&](QzEngine& engine) {
    const auto loaded =
        quorzel_ffi::loadDictFile(engine, files.binary.c_str(), DictTarget::base);
    if (alloc::fault::fired()) {
      EXPECT_EQ(engine.next_word_id, 1u);
      EXPECT_TRUE(engine.tokenizer.user_trie.isEmpty());
    } else {
      EXPECT_EQ(findWord(engine.tokenizer.trie, "中国")->word_id, 8u);
      EXPECT_EQ(engine.next_word_id, 9u);
    }
    return loaded;
  });
}

// Counts that the file cannot hold are refused before any array is sized by them: the only
// allocation is the file buffer.
TEST(DictFault, OversizedCountsAllocateOnlyTheBuffer) {
  qztest::TempDir dir;
  qztest::RawDict d = qztest::twoWordBlock();
  d.code_count = UINT32_MAX;
  d.state_count = UINT32_MAX;
  const std::string path = dir.write("huge.qzd", d.bytes() + std::string(24, 'z'));
  for (DictTarget target : {DictTarget::base, DictTarget::user}) {
    QzEngine engine = qztest::makeEngine();
    const uint64_t before = alloc::fault::count();
    EXPECT_EQ(quorzel_ffi::loadDictFile(engine, path.c_str(), target), fail(Error::Io));
    EXPECT_EQ(alloc::fault::count() - before, 1u);
  }
}

TEST(DictFault, ReloadOnTopOfExistingWords) {
  Files files;
  for (const std::string* path : {&files.text, &files.binary}) {
    SCOPED_TRACE(*path);
    const bool entry_way = path == &files.binary;
    failEachAllocationInTurn([&](uint64_t n) {
      SCOPED_TRACE(n);
      QzEngine engine = qztest::makeEngine();
      EXPECT_EQ(qz_add_word(&engine, "早", 3, 0, 1.0f, 0), QZ_STATUS_OK);  // id 1
      bool fired = false;
      const QzStatus status =
          withFailureAt(n, fired, [&] { return qz_reload_user_dict(&engine, path->c_str()); });
      const TempTrie& user = engine.tokenizer.user_trie;
      EXPECT_EQ(findWord(user, "早")->word_id, 1u);
      if (!fired) {
        EXPECT_EQ(status, QZ_STATUS_OK);
        expectAllWords(user, 2);
        return false;
      }
      EXPECT_EQ(status, QZ_STATUS_IO);
      expectStoppedPart(user, 2, engine.next_word_id, !(entry_way && n == 1));
      // The engine stays usable: the same reload now succeeds on top of what stayed.
      const uint32_t next = engine.next_word_id;
      EXPECT_EQ(qz_reload_user_dict(&engine, path->c_str()), QZ_STATUS_OK);
      expectAllWords(user, next);
      return true;
    });
  }
}

// At creation every failure inside a dictionary load is io, and the host's variable stays null;
// the allocations before the first load are the engine's own (out_of_memory).
TEST(DictFault, EngineCreationWithDictionaries) {
  Files files;
  uint64_t engine_allocations = 0;
  {
    QzEngine* plain = nullptr;
    const uint64_t before = alloc::fault::count();
    ASSERT_EQ(qz_engine_new(nullptr, &plain), QZ_STATUS_OK);
    engine_allocations = alloc::fault::count() - before;
    qz_engine_free(plain);
  }
  struct Case {
    const std::string* base;
    const std::string* user;
  };
  for (const Case& c : {Case{&files.binary, &files.text}, Case{&files.text, &files.binary}}) {
    SCOPED_TRACE(*c.base + " + " + *c.user);
    QzConfig config{};
    config.dict_path = c.base->c_str();
    config.user_dict_path = c.user->c_str();
    failEachAllocationInTurn([&](uint64_t n) {
      SCOPED_TRACE(n);
      QzEngine* engine = reinterpret_cast<QzEngine*>(0x1);
      bool fired = false;
      const QzStatus status =
          withFailureAt(n, fired, [&] { return qz_engine_new(&config, &engine); });
      if (!fired) {
        EXPECT_EQ(status, QZ_STATUS_OK);
        EXPECT_EQ(findWord(engine->tokenizer.user_trie, "人民")->word_id,
                  c.base == &files.binary ? 10u : 5u);
        qz_engine_free(engine);
        return false;
      }
      EXPECT_EQ(status, n <= engine_allocations ? QZ_STATUS_OUT_OF_MEMORY : QZ_STATUS_IO);
      EXPECT_EQ(engine, nullptr);
      return true;
    });
  }
}

TEST(DictFault, AddWord) {
  failEachAllocationInTurn([&](uint64_t n) {
    SCOPED_TRACE(n);
    QzEngine engine = qztest::makeEngine();
    EXPECT_EQ(qz_add_word(&engine, "中", 3, 0, 1.0f, 0), QZ_STATUS_OK);
    bool fired = false;
    const QzStatus status = withFailureAt(
        n, fired, [&] { return qz_add_word(&engine, "中国人", 9, 0, 5.0f, 2); });
    EXPECT_EQ(engine.next_word_id, 3u);  // drawn either way
    if (!fired) {
      EXPECT_EQ(status, QZ_STATUS_OK);
      EXPECT_EQ(findWord(engine.tokenizer.user_trie, "中国人")->word_id, 2u);
      return false;
    }
    EXPECT_EQ(status, QZ_STATUS_OUT_OF_MEMORY);
    EXPECT_FALSE(findWord(engine.tokenizer.user_trie, "中国人"));
    EXPECT_EQ(findWord(engine.tokenizer.user_trie, "中")->word_id, 1u);
    EXPECT_EQ(qz_add_word(&engine, "中国人", 9, 0, 5.0f, 2), QZ_STATUS_OK);
    EXPECT_EQ(findWord(engine.tokenizer.user_trie, "中国人")->word_id, 3u);
    return true;
  });
}

}  // namespace
