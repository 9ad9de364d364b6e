// Word ids, qz_add_word and the choice of reader, on an engine built in the test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "quorzel_ffi/ffi.hpp"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"
#include "support/test_engine.hpp"

namespace {

using qztest::findWord;
using quorzel_ffi::DictTarget;

TEST(WordIds, CountFromOneAndWrapPastZero) {
  QzEngine engine = qztest::makeEngine();
  EXPECT_EQ(quorzel_ffi::allocWordId(engine), 1u);
  EXPECT_EQ(quorzel_ffi::allocWordId(engine), 2u);
  engine.next_word_id = UINT32_MAX;
  EXPECT_EQ(quorzel_ffi::allocWordId(engine), UINT32_MAX);
  EXPECT_EQ(quorzel_ffi::allocWordId(engine), 1u);
  EXPECT_EQ(engine.next_word_id, 2u);
}

TEST(AddWord, AllocatedAndExplicitIds) {
  QzEngine engine = qztest::makeEngine();
  ASSERT_EQ(qz_add_word(&engine, "中", 3, 0, 1.0f, 0), QZ_STATUS_OK);
  ASSERT_EQ(qz_add_word(&engine, "国", 3, 0, 1.0f, 0), QZ_STATUS_OK);
  ASSERT_EQ(qz_add_word(&engine, "人", 3, 7, 1.0f, 0), QZ_STATUS_OK);
  ASSERT_EQ(qz_add_word(&engine, "民", 3, 0, 1.0f, 0), QZ_STATUS_OK);
  const auto& trie = engine.tokenizer.user_trie;
  EXPECT_EQ(findWord(trie, "中")->word_id, 1u);
  EXPECT_EQ(findWord(trie, "国")->word_id, 2u);
  EXPECT_EQ(findWord(trie, "人")->word_id, 7u);  // an explicit id does not move the counter
  EXPECT_EQ(findWord(trie, "民")->word_id, 3u);
  EXPECT_TRUE(engine.tokenizer.isDictEmpty());  // user words never reach the base trie
}

TEST(AddWord, FailuresAndWhatTheySpend) {
  QzEngine engine = qztest::makeEngine();
  EXPECT_EQ(qz_add_word(nullptr, "a", 1, 0, 1.0f, 0), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_add_word(&engine, nullptr, 0, 0, 1.0f, 0), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_add_word(&engine, nullptr, 5, 0, 1.0f, 0), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(engine.next_word_id, 1u);  // nothing drawn for a rejected call

  EXPECT_EQ(qz_add_word(&engine, "\xFF", 1, 0, 1.0f, 0), QZ_STATUS_INVALID_UTF8);
  EXPECT_EQ(engine.next_word_id, 2u);  // the id drawn for the bad word is spent
  // The nodes made before the bad byte stay, holding no word.
  EXPECT_EQ(qz_add_word(&engine, "ab\xC3", 3, 0, 1.0f, 0), QZ_STATUS_INVALID_UTF8);
  EXPECT_FALSE(findWord(engine.tokenizer.user_trie, "ab"));
  EXPECT_TRUE(engine.tokenizer.user_trie.child(0, 'a'));

  // The empty word is accepted, draws an id and lands on the root.
  EXPECT_EQ(qz_add_word(&engine, "", 0, 0, 4.0f, 9), QZ_STATUS_OK);
  EXPECT_EQ(engine.next_word_id, 4u);
  EXPECT_EQ(engine.tokenizer.user_trie.wordId(0), 3u);
  EXPECT_EQ(engine.tokenizer.user_trie.posId(0), 9u);
}

TEST(AddWord, StoresValuesUnchangedAndLatestWins) {
  QzEngine engine = qztest::makeEngine();
  const float nan_with_payload = std::bit_cast<float>(0xFFC12345u);
  ASSERT_EQ(qz_add_word(&engine, "w", 1, 0, 2.0f, 3), QZ_STATUS_OK);
  ASSERT_EQ(qz_add_word(&engine, "w", 1, 40, nan_with_payload, 65535), QZ_STATUS_OK);
  ASSERT_EQ(qz_add_word(&engine, "t", 1, 0, -1000000.0f, 0), QZ_STATUS_OK);
  const auto w = findWord(engine.tokenizer.user_trie, "w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->word_id, 40u);
  EXPECT_EQ(std::bit_cast<uint32_t>(w->score), 0xFFC12345u);
  EXPECT_EQ(w->pos_id, 65535u);
  // A tombstone is stored like any word; the lattice is what ignores it.
  EXPECT_EQ(findWord(engine.tokenizer.user_trie, "t")->score, -1000000.0f);
}

TEST(DictFormat, MagicDecidesTheReader) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"seven letters", "QZDICT1", false},
      {"magic only", std::string("QZDICT1\0", 8), true},
      {"wrong zero byte", std::string("QZDICT1\x01", 8) + std::string(12, '\0'), false},
      {"wrong letter", std::string("QZDICT2\0", 8) + std::string(12, '\0'), false},
      {"minimal", qztest::RawDict{}.bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto binary = quorzel_ffi::isBinaryDict(dir.write("f", c.bytes).c_str());
    ASSERT_TRUE(binary);
    EXPECT_EQ(*binary, c.binary);
  }
  EXPECT_EQ(quorzel_ffi::isBinaryDict(dir.path("missing").c_str()), fail(Error::Io));
  // A directory opens but cannot be read: not binary, so the text reader reports it.
  EXPECT_EQ(quorzel_ffi::isBinaryDict(dir.dir().c_str()), false);
}

TEST(DictFormat, SevenLetterFileIsAWordAndShortBinaryFails) {
  qztest::TempDir dir;
  QzEngine engine = qztest::makeEngine();
  ASSERT_TRUE(quorzel_ffi::loadDictFile(engine, dir.write("seven", "QZDICT1").c_str(),
                                        DictTarget::user));
  const auto word = findWord(engine.tokenizer.user_trie, "QZDICT1");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->word_id, 1u);
  EXPECT_EQ(word->score, 1.0f);

  const std::string nineteen = qztest::RawDict{}.bytes().substr(0, 19);
  for (DictTarget target : {DictTarget::base, DictTarget::user}) {
    EXPECT_EQ(quorzel_ffi::loadDictFile(engine, dir.write("short", nineteen).c_str(), target),
              fail(Error::Io));
  }
  EXPECT_EQ(quorzel_ffi::loadDictFile(engine, dir.path("missing").c_str(), DictTarget::user),
            fail(Error::Io));
  EXPECT_EQ(engine.next_word_id, 2u);
}

}  // namespace
