// The binary dictionary reader: cursor reads, the double-array way, the entry way, and files that
// are cut short or lie about their counts.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "quorzel_ffi/ffi.hpp"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"
#include "support/test_engine.hpp"

namespace {

using qztest::f32Bits;
using qztest::findWord;
using qztest::RawDict;
using quorzel_ffi::DictTarget;

// The two-word block followed by entries for 人 (twice), 民 and the empty word, and trailing
// bytes that no reader looks at.
RawDict blockWithEntries() {
  RawDict d = qztest::twoWordBlock();
  d.entries = {{"人", 4, f32Bits(3.0f)},
               {"民", 5, 0x7FC00000u},  // NaN bits, stored unchanged
               {"人", 6, f32Bits(-2.0f)},
               {"", 9, f32Bits(1.0f)},
               {"人民", 7, 0x3F800000u}};
  d.trailing = "ignored";
  return d;
}

Result<void> load(QzEngine& engine, const qztest::TempDir& dir, const std::string& bytes,
                  DictTarget target) {
  return quorzel_ffi::loadDictFile(engine, dir.write("d.qzd", bytes).c_str(), target);
}

TEST(BinaryDict, CursorReadsStayInsideTheData) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  const Bytes data(bytes);
  size_t offset = 0;
  EXPECT_EQ(quorzel_ffi::readU32(data, offset), 0x04030201u);
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(quorzel_ffi::readU16(data, offset), std::nullopt);
  EXPECT_EQ(offset, 4u);  // a failed read leaves the cursor
  offset = 3;
  EXPECT_EQ(quorzel_ffi::readU16(data, offset), 0x0504u);
  for (size_t bad : {size_t{2}, size_t{5}, size_t{6}, SIZE_MAX - 1}) {
    offset = bad;
    EXPECT_EQ(quorzel_ffi::readU32(data, offset), std::nullopt) << bad;
    EXPECT_EQ(offset, bad);
  }

  offset = 1;
  EXPECT_TRUE(quorzel_ffi::skipDat(data, offset, 1, 0));
  EXPECT_EQ(offset, 5u);
  // Counts whose byte size overflows 32 bits are still compared exactly.
  offset = 0;
  EXPECT_EQ(quorzel_ffi::skipDat(data, offset, UINT32_MAX, UINT32_MAX), fail(Error::Io));
  EXPECT_EQ(quorzel_ffi::skipDat(data, offset, 0x40000000u, 0), fail(Error::Io));
  EXPECT_EQ(offset, 0u);
}

TEST(BinaryDict, MinimalFileLoadsEitherWay) {
  qztest::TempDir dir;
  const std::string minimal = RawDict{}.bytes();
  ASSERT_EQ(minimal.size(), 20u);
  QzEngine engine = qztest::makeEngine();
  ASSERT_TRUE(load(engine, dir, minimal, DictTarget::user));
  EXPECT_TRUE(engine.tokenizer.isDictEmpty());  // the entry way leaves the base trie alone
  ASSERT_TRUE(load(engine, dir, minimal, DictTarget::base));
  EXPECT_FALSE(engine.tokenizer.isDictEmpty());  // zero states loaded: empty, yet not "empty"
  EXPECT_FALSE(engine.tokenizer.trie.child(0, 0x4E2D));
  EXPECT_EQ(engine.next_word_id, 1u);
  EXPECT_TRUE(engine.tokenizer.user_trie.isEmpty());
}

TEST(BinaryDict, DoubleArrayWayCopiesTheBlockAndMovesTheCounter) {
  qztest::TempDir dir;
  QzEngine engine = qztest::makeEngine();
  ASSERT_TRUE(load(engine, dir, blockWithEntries().bytes(), DictTarget::base));
  const TempTrie& trie = engine.tokenizer.trie;
  EXPECT_EQ(trie.child(0, 0x4E2D), 1u);
  EXPECT_EQ(trie.child(1, 0x56FD), 2u);
  EXPECT_FALSE(trie.child(0, 0x56FD));
  const auto zhong = findWord(trie, "中");
  ASSERT_TRUE(zhong);
  EXPECT_EQ(zhong->word_id, 7u);
  EXPECT_EQ(zhong->score, 2.0f);
  EXPECT_EQ(zhong->pos_id, 0u);
  EXPECT_EQ(findWord(trie, "中国")->word_id, 8u);
  // The entries are never read: none of their words is anywhere.
  EXPECT_FALSE(findWord(trie, "人"));
  EXPECT_TRUE(engine.tokenizer.user_trie.isEmpty());
  EXPECT_EQ(engine.next_word_id, 9u);
  // A second base load finds the base trie filled and takes the entry way, into the user trie.
  ASSERT_TRUE(load(engine, dir, blockWithEntries().bytes(), DictTarget::base));
  EXPECT_EQ(findWord(engine.tokenizer.user_trie, "人")->word_id, 11u);
  EXPECT_FALSE(findWord(engine.tokenizer.trie, "人"));
}

// The reader views the block in place where the buffer is aligned for u32 and decodes it value
// by value elsewhere; the trie must receive the same block either way, NaN payloads included.
TEST(BinaryDict, DoubleArrayWayLoadsTheSameBlockAtEveryBufferAlignment) {
  RawDict d = blockWithEntries();
  d.nodes[1].score_bits = 0x7FC01234u;
  const std::string bytes = d.bytes();
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::vector<uint8_t> buffer(shift + bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(shift));
    QzEngine engine = qztest::makeEngine();
    ASSERT_TRUE(quorzel_ffi::loadBinaryDict(engine, Bytes(buffer).subspan(shift),
                                            DictTarget::base));
    const TempTrie& trie = engine.tokenizer.trie;
    EXPECT_EQ(std::vector<uint32_t>(trie.datCodepoints().begin(), trie.datCodepoints().end()),
              d.codepoints);
    EXPECT_EQ(std::vector<uint32_t>(trie.datBase().begin(), trie.datBase().end()), d.base);
    EXPECT_EQ(std::vector<uint32_t>(trie.datCheck().begin(), trie.datCheck().end()), d.check);
    ASSERT_EQ(trie.nodeCount(), d.nodes.size());
    for (uint32_t s = 0; s < d.nodes.size(); ++s) {
      EXPECT_EQ(trie.wordId(s), d.nodes[s].word_id) << s;
      EXPECT_EQ(std::bit_cast<uint32_t>(trie.score(s)), d.nodes[s].score_bits) << s;
    }
    EXPECT_EQ(engine.next_word_id, 9u);
  }
}

TEST(BinaryDict, HighestNodeIdSetsTheCounter) {
  qztest::TempDir dir;
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t next_word_id;
  };
  const Case cases[] = {
      {{0, 7, 3}, 8},
      {{0, 0, 0}, 1},
      {{0, UINT32_MAX, 3}, 1},  // one past the highest id wraps, as the counter does
      {{0, 0x80000000u, 5}, 0x80000001u},  // compared unsigned
  };
  for (const Case& c : cases) {
    RawDict d = qztest::twoWordBlock();
    for (size_t i = 0; i < c.ids.size(); ++i) d.nodes[i].word_id = c.ids[i];
    QzEngine engine = qztest::makeEngine();
    ASSERT_TRUE(load(engine, dir, d.bytes(), DictTarget::base));
    EXPECT_EQ(engine.next_word_id, c.next_word_id);
    EXPECT_EQ(quorzel_ffi::allocWordId(engine), c.next_word_id);
  }
}

TEST(BinaryDict, EntryWayAddsEveryEntryWithAFreshId) {
  qztest::TempDir dir;
  QzEngine engine = qztest::makeEngine();
  ASSERT_EQ(qz_add_word(&engine, "x", 1, 0, 1.0f, 0), QZ_STATUS_OK);  // takes id 1
  ASSERT_TRUE(load(engine, dir, blockWithEntries().bytes(), DictTarget::user));
  const TempTrie& user = engine.tokenizer.user_trie;
  const auto ren = findWord(user, "人");  // the second entry of the word wins
  ASSERT_TRUE(ren);
  EXPECT_EQ(ren->word_id, 4u);
  EXPECT_EQ(ren->score, -2.0f);
  EXPECT_EQ(ren->pos_id, 6u);
  const auto min = findWord(user, "民");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->word_id, 3u);
  EXPECT_EQ(std::bit_cast<uint32_t>(min->score), 0x7FC00000u);
  EXPECT_EQ(min->pos_id, 5u);
  EXPECT_EQ(user.wordId(0), 5u);  // the empty word draws an id and lands on the root
  const auto renmin = findWord(user, "人民");
  ASSERT_TRUE(renmin);
  EXPECT_EQ(renmin->word_id, 6u);
  EXPECT_EQ(renmin->score, 1.0f);
  EXPECT_EQ(engine.next_word_id, 7u);
  // The block is skipped: neither trie knows its words.
  EXPECT_FALSE(findWord(user, "中"));
  EXPECT_TRUE(engine.tokenizer.isDictEmpty());
}

TEST(BinaryDict, EntryFailuresKeepEarlierEntries) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    RawDict dict;
    Error error;
    uint32_t next_word_id;  // after entries 人 (id 1) and 民 (id 2)
  };
  auto withBadThird = [](RawDict::Entry third, std::optional<uint32_t> entry_count = {}) {
    RawDict d = qztest::twoWordBlock();
    d.entries = {{"人", 1, f32Bits(1.0f)}, {"民", 2, f32Bits(2.0f)}, third};
    d.entry_count = entry_count;
    return d;
  };
  RawDict::Entry long_word{"abc", 0, f32Bits(1.0f), 4};  // word_len runs past the end
  const Case cases[] = {
      {"word runs past the end", withBadThird(long_word), Error::Io, 3},
      {"ill-formed word", withBadThird({"\xE4\xB8", 0, f32Bits(1.0f)}), Error::InvalidUtf8, 4},
      {"more entries counted than present", withBadThird({"国", 3, 0}, 5), Error::Io, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QzEngine engine = qztest::makeEngine();
    EXPECT_EQ(load(engine, dir, c.dict.bytes(), DictTarget::user), fail(c.error));
    EXPECT_EQ(findWord(engine.tokenizer.user_trie, "人")->word_id, 1u);
    EXPECT_EQ(findWord(engine.tokenizer.user_trie, "民")->word_id, 2u);
    EXPECT_EQ(engine.next_word_id, c.next_word_id);
  }
}

TEST(BinaryDict, CountsThatTheFileCannotHold) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    RawDict dict;
    bool base_loads;
  };
  auto huge = [](RawDict d) {
    d.code_count = UINT32_MAX;
    d.trailing = std::string(100 - 20 - 4 * 2 - 4 * 3 * 2 - 8 * 3, 'z');
    return d;
  };
  RawDict five_missing = qztest::twoWordBlock();
  five_missing.entry_count = 5;
  RawDict more_states = qztest::twoWordBlock();
  more_states.state_count = 4;
  const Case cases[] = {
      {"code_count 4294967295 in 100 bytes", huge(qztest::twoWordBlock()), false},
      {"state_count beyond the arrays", more_states, false},
      {"entry_count 5 and no entries", five_missing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.dict.bytes();
    QzEngine base_engine = qztest::makeEngine();
    EXPECT_EQ(load(base_engine, dir, bytes, DictTarget::base).has_value(), c.base_loads);
    EXPECT_EQ(base_engine.tokenizer.isDictEmpty(), !c.base_loads);
    QzEngine user_engine = qztest::makeEngine();
    EXPECT_EQ(load(user_engine, dir, bytes, DictTarget::user), fail(Error::Io));
    EXPECT_TRUE(user_engine.tokenizer.user_trie.isEmpty());
    EXPECT_EQ(user_engine.next_word_id, 1u);
  }
  EXPECT_EQ(huge(qztest::twoWordBlock()).bytes().size(), 100u);
}

// Every prefix of a well-formed file: the double-array way needs the whole block, the entry way
// every entry; anything shorter fails with Io and changes nothing the failing read would need.
TEST(BinaryDict, EveryTruncationFailsCleanly) {
  qztest::TempDir dir;
  RawDict d = qztest::twoWordBlock();
  d.entries = {{"人", 1, f32Bits(1.0f)}, {"人民", 2, f32Bits(2.0f)}};
  const std::string full = d.bytes();
  const size_t block_end = 20 + 4 * 2 + 4 * 3 * 2 + 8 * 3;
  const size_t first_entry_end = block_end + 8 + 3;
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(len);
    const std::string cut = full.substr(0, len);
    QzEngine base_engine = qztest::makeEngine();
    const auto base = load(base_engine, dir, cut, DictTarget::base);
    if (len < 8) {
      EXPECT_TRUE(base);  // no magic: a text dictionary; its content is not the point here
      continue;
    }
    EXPECT_EQ(base.has_value(), len >= block_end);
    EXPECT_EQ(base_engine.next_word_id, len >= block_end ? 9u : 1u);

    QzEngine user_engine = qztest::makeEngine();
    EXPECT_EQ(load(user_engine, dir, cut, DictTarget::user), fail(Error::Io));
    EXPECT_EQ(user_engine.next_word_id, len >= first_entry_end ? 2u : 1u);
    EXPECT_EQ(findWord(user_engine.tokenizer.user_trie, "人").has_value(), len >= first_entry_end);
  }
}

TEST(BinaryDict, FileReaderRetestsTheMagic) {
  qztest::TempDir dir;
  QzEngine engine = qztest::makeEngine();
  const std::string not_binary = "QZDICT2" + std::string(20, '\0');
  for (const std::string& path : {dir.write("t", not_binary), dir.path("missing")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(quorzel_ffi::loadBinaryDictFile(engine, path.c_str(), DictTarget::user),
              fail(Error::Io));
  }
}

}  // namespace
