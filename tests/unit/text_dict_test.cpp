// The text dictionary reader: line splitting, trimming, columns, chunking and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorzel_ffi/ffi.hpp"
#include "support/temp_dir.hpp"
#include "support/test_engine.hpp"

namespace {

using qztest::findWord;
using quorzel_ffi::DictTarget;

struct Expected {
  std::string word;
  // Compared exactly, with no tolerance, so the cases use scores a float can hold exactly.
  float score;
  uint32_t word_id;
};

struct LineCase {
  const char* name;
  std::string file;
  std::vector<Expected> words;
  // Counts lines that took an id, not distinct words: "dup" on two lines and "other" on one make
  // 3, although the trie ends up with two words.
  uint32_t word_lines;  // ids drawn
};

// Looks up the listed words only, so an unexpected extra word passes here; callers check the id
// counter as well. A failed ASSERT leaves this function but not the calling test.
void expectWords(const TempTrie& trie, const std::vector<Expected>& words) {
  for (const Expected& e : words) {
    // Shortens the trace for words thousands of letters long.
    SCOPED_TRACE(e.word.size() > 40 ? e.word.substr(0, 40) + "..." : e.word);
    const auto found = findWord(trie, e.word);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->word_id, e.word_id);
    EXPECT_EQ(found->score, e.score);
    // The part of speech stays 0 even when the line has a third column, as in "apple 2.5 n extra".
    EXPECT_EQ(found->pos_id, 0u);
  }
}

TEST(TextDict, LineCases) {
  using namespace std::string_literals;
  // Exactly one full chunk. 5000 letters split into 4095 and 905, and the score goes to the second
  // piece because it stands in that chunk. With 4095 letters and a line feed, the line feed is
  // left for the next chunk, which is then blank and takes no id, so "y" gets 2.
  const std::string x4095(4095, 'x');
  const LineCase cases[] = {
      {"tab column", "apple\t2.5\n", {{"apple", 2.5f, 1}}, 1},
      {"extra columns", "apple 2.5 n extra\n", {{"apple", 2.5f, 1}}, 1},
      {"no score", "apple\n", {{"apple", 1.0f, 1}}, 1},
      {"not a number", "apple abc\nbanana 1e\n", {{"apple", 1.0f, 1}, {"banana", 1.0f, 2}}, 2},
      {"score grammar", "a_b 1_000\nw 0x10\nv 1,5\n",
       {{"a_b", 1000.0f, 1}, {"w", 16.0f, 2}, {"v", 1.0f, 3}}, 3},
      {"blanks everywhere", "  apple  \t  -3  \n", {{"apple", -3.0f, 1}}, 1},
      {"CR LF", "apple 7\r\nbanana 8\r\n", {{"apple", 7.0f, 1}, {"banana", 8.0f, 2}}, 2},
      {"no final line feed", "apple 3", {{"apple", 3.0f, 1}}, 1},
      {"comments and blank lines", "# apple 2\n   #apple\n\n \t \r\n\t# x\n", {}, 0},
      {"zero byte ends the content", "ab\0cd 5\nef 6\n"s, {{"ab", 1.0f, 1}, {"ef", 6.0f, 2}}, 2},
      // A lone CR ends no line: the score text runs to the next blank and is no number.
      {"lone CR", "a 1\rb 2\n", {{"a", 1.0f, 1}}, 1},
      {"CR inside a word", "a\rb 2\n", {{"a\rb", 2.0f, 1}}, 1},
      {"byte-order mark kept", "\xEF\xBB\xBF# comment 2\nb\n",
       {{"\xEF\xBB\xBF#", 1.0f, 1}, {"b", 1.0f, 2}}, 2},
      {"ideographic space inside a word", "a\u3000b 2\n", {{"a\u3000b", 2.0f, 1}}, 1},
      {"repeated word keeps the last line", "dup 1\nother 2\ndup 3\n",
       {{"dup", 3.0f, 3}, {"other", 2.0f, 2}}, 3},
      {"empty file", "", {}, 0},
      // Chunks of at most 4095 bytes: a longer physical line is several lines.
      {"5000 letters", std::string(5000, 'x') + " 9\n",
       {{x4095, 1.0f, 1}, {std::string(905, 'x'), 9.0f, 2}}, 2},
      {"4094 letters and LF", std::string(4094, 'x') + "\ny\n",
       {{std::string(4094, 'x'), 1.0f, 1}, {"y", 1.0f, 2}}, 2},
      {"4095 letters and LF", x4095 + "\ny\n", {{x4095, 1.0f, 1}, {"y", 1.0f, 2}}, 2},
      {"4096 letters and LF", x4095 + "x\ny\n",
       {{x4095, 1.0f, 1}, {"x", 1.0f, 2}, {"y", 1.0f, 3}}, 3},
  };
  qztest::TempDir dir;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, so ids start again at 1 and no words carry over.
    QzEngine engine = qztest::makeEngine();
    // The temporary path lives until the end of the full expression, so the pointer from c_str
    // stays valid for the whole call.
    ASSERT_TRUE(quorzel_ffi::loadTextDictFile(engine, dir.write("d.txt", c.file).c_str(),
                                              DictTarget::user));
    expectWords(engine.tokenizer.user_trie, c.words);
    // The counter starts at 1 and moves once for each word line, so after three such lines it
    // stands at 4.
    EXPECT_EQ(engine.next_word_id, c.word_lines + 1);
    EXPECT_EQ(engine.tokenizer.user_trie.isEmpty(), c.word_lines == 0);
    // These loads target the user trie, so the base dictionary must stay empty.
    EXPECT_TRUE(engine.tokenizer.isDictEmpty());
  }
}

// The same file is loaded twice into one engine, so only the target and the ids may differ between
// the two tries.
TEST(TextDict, TargetNamesTheTrie) {
  qztest::TempDir dir;
  const std::string path = dir.write("d.txt", "中国 5\n人\n");
  QzEngine engine = qztest::makeEngine();
  ASSERT_TRUE(quorzel_ffi::loadTextDictFile(engine, path.c_str(), DictTarget::base));
  expectWords(engine.tokenizer.trie, {{"中国", 5.0f, 1}, {"人", 1.0f, 2}});
  EXPECT_FALSE(engine.tokenizer.isDictEmpty());
  EXPECT_TRUE(engine.tokenizer.user_trie.isEmpty());
  // The counter runs on across loads: the user copy takes the following ids.
  ASSERT_TRUE(quorzel_ffi::loadTextDictFile(engine, path.c_str(), DictTarget::user));
  expectWords(engine.tokenizer.user_trie, {{"中国", 5.0f, 3}, {"人", 1.0f, 4}});
  // The second load must not have reached the base trie, where the word still has its first id.
  expectWords(engine.tokenizer.trie, {{"中国", 5.0f, 1}});
}

// A load is not undone on failure: words from the lines before the bad one stay in the trie, and
// the ids they took stay used.
TEST(TextDict, FailuresKeepEarlierLines) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    Error error;
    std::vector<Expected> kept;
    // The failing line takes an id too. With two words kept and the third line ill-formed, ids 1
    // to 3 are gone and the next is 4.
    uint32_t next_word_id;
  };
  const Case cases[] = {
      {"ill-formed third line", "a 1\nb 2\nc\xFF 3\nd 4\n", Error::InvalidUtf8,
       {{"a", 1.0f, 1}, {"b", 2.0f, 2}}, 4},
      // The 4095-byte cut falls after the first byte of a three-byte character.
      {"cut inside a character", "a\n" + std::string(4094, 'x') + "\xE4\xB8\xAD\n",
       Error::InvalidUtf8, {{"a", 1.0f, 1}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QzEngine engine = qztest::makeEngine();
    EXPECT_EQ(quorzel_ffi::loadTextDictFile(engine, dir.write("d.txt", c.file).c_str(),
                                            DictTarget::user),
              fail(c.error));
    expectWords(engine.tokenizer.user_trie, c.kept);
    EXPECT_EQ(engine.next_word_id, c.next_word_id);
  }

  // Neither a missing file nor a directory (opened, but every read fails) loads as empty.
  for (const std::string& path : {dir.path("missing"), dir.dir()}) {
    // The trace names the path because both failures give the same error.
    SCOPED_TRACE(path);
    QzEngine engine = qztest::makeEngine();
    EXPECT_EQ(quorzel_ffi::loadTextDictFile(engine, path.c_str(), DictTarget::user),
              fail(Error::Io));
    // Failing before any line was read takes no id, unlike a bad line in the middle of a file.
    EXPECT_EQ(engine.next_word_id, 1u);
    EXPECT_TRUE(engine.tokenizer.user_trie.isEmpty());
  }
}

}  // namespace
