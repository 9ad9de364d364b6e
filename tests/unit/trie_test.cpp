// TempTrie: the pointer trie, the double-array block and their agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lexicon/trie.hpp"
#include "support/utf8_text.hpp"

namespace {

using qz_test::bytesOf;
using qz_test::utf8;

TempTrie newTrie() {
  auto trie = TempTrie::init();
  if (!trie) std::abort();
  return std::move(*trie);
}

void insertOk(TempTrie& trie, std::u32string_view word, uint32_t id, float score = 1.0f,
              uint16_t pos = 0) {
  ASSERT_TRUE(trie.insert(bytesOf(utf8(word)), id, score, pos).has_value());
}

// The node that spells `word` from the root, or none.
std::optional<uint32_t> walk(const TempTrie& trie, std::u32string_view word) {
  uint32_t node = 0;
  for (const char32_t cp : word) {
    const auto next = trie.child(node, static_cast<uint32_t>(cp));
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

std::vector<uint32_t> linkCodepoints(const TempTrie& trie, uint32_t node) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < trie.childCount(node); ++i) out.push_back(trie.childAt(node, i).codepoint);
  return out;
}

template <class T>
std::vector<T> vec(std::span<const T> items) {
  return std::vector<T>(items.begin(), items.end());
}

std::vector<uint32_t> vec(const TempTrie::DatColumn& column) {
  return std::vector<uint32_t>(column.begin(), column.end());
}

// ---- The pointer trie -------------------------------------------------------------------------

TEST(TrieInit, HoldsTheRootAloneAndFindsNothing) {
  const TempTrie trie = newTrie();
  EXPECT_EQ(trie.nodeCount(), 1u);
  EXPECT_TRUE(trie.isEmpty());
  for (const uint32_t cp : {0u, 0x61u, 0x4E2Du, 0x10FFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(trie.child(0, cp).has_value()) << cp;
  }
  EXPECT_EQ(trie.wordId(0), 0u);
  EXPECT_TRUE(trie.datCodepoints().empty());
  EXPECT_TRUE(trie.datBase().empty());
  EXPECT_TRUE(trie.datCheck().empty());
}

TEST(TrieInsert, AWordMakesOneNodePerCodePointAndItsPrefixReusesThem) {
  TempTrie trie = newTrie();
  insertOk(trie, U"xy", 11, 2.5f, 3);
  EXPECT_FALSE(trie.isEmpty());
  ASSERT_EQ(trie.nodeCount(), 3u);
  EXPECT_EQ(trie.child(0, 'x'), std::optional<uint32_t>(1));
  EXPECT_EQ(trie.child(1, 'y'), std::optional<uint32_t>(2));
  EXPECT_EQ(trie.wordId(1), 0u);
  EXPECT_EQ(trie.wordId(2), 11u);
  EXPECT_EQ(trie.score(2), 2.5f);
  EXPECT_EQ(trie.posId(2), 3u);

  insertOk(trie, U"x", 12, -1.0f, 4);
  EXPECT_EQ(trie.nodeCount(), 3u);
  EXPECT_EQ(trie.wordId(1), 12u);
  EXPECT_EQ(trie.score(1), -1.0f);
  EXPECT_EQ(trie.posId(1), 4u);
  EXPECT_EQ(trie.wordId(2), 11u);
}

TEST(TrieInsert, StoringAWordAgainReplacesAllThreeValues) {
  struct Values {
    uint32_t id;
    float score;
    uint16_t pos;
  };
  const std::vector<std::vector<Values>> sequences = {
      {{5, 1.0f, 1}, {6, -2.5f, 2}},
      {{5, 1.0f, 1}, {0, 3.0f, 7}},  // id 0: score and pos written, and no word at the node
      {{0, 4.0f, 9}},
      {{7, 1.0f, 1}, {8, -1000000.0f, 0}, {9, 0.0f, 65535}},
  };
  for (const auto& sequence : sequences) {
    TempTrie trie = newTrie();
    for (const Values& v : sequence) insertOk(trie, U"\u4E2D\u56FD", v.id, v.score, v.pos);
    const Values& last = sequence.back();
    const auto node = walk(trie, U"\u4E2D\u56FD");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(trie.nodeCount(), 3u);
    EXPECT_EQ(trie.wordId(*node), last.id);
    EXPECT_EQ(trie.score(*node), last.score);
    EXPECT_EQ(trie.posId(*node), last.pos);
  }
}

TEST(TrieInsert, TheEmptyWordWritesTheRootAndLeavesTheTrieEmpty) {
  TempTrie trie = newTrie();
  ASSERT_TRUE(trie.insert(Bytes(), 9, 2.0f, 1).has_value());
  EXPECT_EQ(trie.nodeCount(), 1u);
  EXPECT_EQ(trie.wordId(0), 9u);
  EXPECT_EQ(trie.score(0), 2.0f);
  EXPECT_EQ(trie.posId(0), 1u);
  EXPECT_TRUE(trie.isEmpty());
}

TEST(TrieInsert, AFourByteCharacterIsOneStep) {
  TempTrie trie = newTrie();
  insertOk(trie, U"\U00020000", 3);
  EXPECT_EQ(trie.nodeCount(), 2u);
  EXPECT_EQ(trie.child(0, 0x20000), std::optional<uint32_t>(1));
  EXPECT_EQ(trie.wordId(1), 3u);
}

TEST(TrieInsert, AnIllFormedSequenceKeepsTheNodesBeforeItWithoutTheWord) {
  const std::string ab = "ab";
  const std::string cases[] = {
      ab + "\xFF",
      ab + "\xE4\xB8",          // cut off by the end of the word
      ab + "\xED\xA0\x80",      // a surrogate
      ab + "\xC0\x80" + "c",    // overlong, with a good character after it
  };
  for (const std::string& word : cases) {
    SCOPED_TRACE(testing::PrintToString(word));
    for (const bool ab_was_a_word : {false, true}) {
      TempTrie trie = newTrie();
      if (ab_was_a_word) insertOk(trie, U"ab", 5, 1.5f, 2);
      const auto result = trie.insert(bytesOf(word), 42, 9.0f, 9);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), Error::InvalidUtf8);
      EXPECT_EQ(trie.nodeCount(), 3u);
      EXPECT_FALSE(trie.isEmpty());
      ASSERT_EQ(walk(trie, U"ab"), std::optional<uint32_t>(2));
      EXPECT_EQ(trie.wordId(1), 0u);
      EXPECT_EQ(trie.wordId(2), ab_was_a_word ? 5u : 0u);
      EXPECT_EQ(trie.score(2), ab_was_a_word ? 1.5f : 0.0f);
      EXPECT_EQ(trie.childCount(2), 0u);
    }
  }
  // A bad first character makes no node at all.
  TempTrie trie = newTrie();
  EXPECT_FALSE(trie.insert(bytesOf("\x80"
                                   "ab"),
                           1, 1.0f, 0)
                   .has_value());
  EXPECT_EQ(trie.nodeCount(), 1u);
  EXPECT_TRUE(trie.isEmpty());
}

TEST(TrieLookup, ANodeIndexAtOrPastTheCountFindsNothing) {
  TempTrie trie = newTrie();
  insertOk(trie, U"ab", 1);
  for (const uint32_t node : {3u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(trie.child(node, 'a').has_value()) << node;
    EXPECT_FALSE(trie.child(node, 'b').has_value()) << node;
  }
  EXPECT_FALSE(trie.child(2, 'a').has_value());  // a leaf
}

TEST(TrieLookup, LinksOfASharedNodeStayInInsertionOrder) {
  // Enough second code points to make the link list of node 1 grow several times, in an order
  // that is neither sorted nor reversed.
  std::vector<uint32_t> seconds;
  for (uint32_t k = 0; k < 37; ++k) seconds.push_back(0x4E00 + (k * 17) % 37);
  seconds.push_back('z');
  seconds.push_back(0x1F600);
  TempTrie trie = newTrie();
  for (size_t k = 0; k < seconds.size(); ++k) {
    insertOk(trie, std::u32string{U'a', static_cast<char32_t>(seconds[k])},
             static_cast<uint32_t>(100 + k));
  }
  insertOk(trie, std::u32string{U'a', static_cast<char32_t>(seconds[3])}, 7);  // no new link
  EXPECT_EQ(trie.nodeCount(), seconds.size() + 2);
  EXPECT_EQ(linkCodepoints(trie, 1), seconds);
  for (size_t k = 0; k < seconds.size(); ++k) {
    const auto node = trie.child(1, seconds[k]);
    ASSERT_EQ(node, std::optional<uint32_t>(static_cast<uint32_t>(k + 2))) << k;
    EXPECT_EQ(trie.childAt(1, k).node, *node);
    EXPECT_EQ(trie.wordId(*node), k == 3 ? 7u : 100 + k);
  }
}

// Root lookups first test a bit per code point modulo 2^16: code points that share a bit with a
// root link must still be told apart, and the bits travel with the trie when it is moved.
TEST(TrieLookup, RootLinksAreFoundExactlyWhateverTheirLowBits) {
  TempTrie built = newTrie();
  for (const std::u32string_view w : {U"\U0001F600", U"a", U"\U00024E2D"}) insertOk(built, w, 1);
  const TempTrie trie = std::move(built);
  struct Case {
    uint32_t codepoint;
    bool linked;
  };
  const Case cases[] = {
      {0x1F600, true}, {0xF600, false},  {0x2F600, false}, {'a', true},
      {0x10061, false}, {0x24E2D, true}, {0x4E2D, false},  {'b', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trie.child(0, c.codepoint).has_value(), c.linked) << std::hex << c.codepoint;
    EXPECT_EQ(trie.childByCodeId(0, c.codepoint, trie.codeId(c.codepoint)).has_value(),
              c.linked)
        << std::hex << c.codepoint;
  }
}

// ---- The double-array block -------------------------------------------------------------------

struct Block {
  std::vector<TempTrie::DatNode> nodes;
  std::vector<uint32_t> codepoints, base, check;
};

void loadOk(TempTrie& trie, const Block& block) {
  ASSERT_TRUE(trie.loadDat(block.nodes, block.codepoints, block.base, block.check).has_value());
}

// U+4E2D (id 7, score 2.0) and U+4E2D U+56FD (id 8, score 5.0).
const Block kExample = {
    {{0, 0.0f}, {7, 2.0f}, {8, 5.0f}}, {0x4E2D, 0x56FD}, {0, 0, 0}, {0, 1, 2}};

TEST(TrieDat, TheExampleBlockAnswersThroughChild) {
  TempTrie trie = newTrie();
  loadOk(trie, kExample);
  EXPECT_FALSE(trie.isEmpty());
  EXPECT_EQ(trie.nodeCount(), 3u);
  EXPECT_EQ(vec(trie.datCodepoints()), kExample.codepoints);
  EXPECT_EQ(vec(trie.datBase()), kExample.base);
  EXPECT_EQ(vec(trie.datCheck()), kExample.check);

  ASSERT_EQ(trie.child(0, 0x4E2D), std::optional<uint32_t>(1));
  EXPECT_EQ(trie.wordId(1), 7u);
  EXPECT_EQ(trie.score(1), 2.0f);
  EXPECT_EQ(trie.posId(1), 0u);
  ASSERT_EQ(trie.child(1, 0x56FD), std::optional<uint32_t>(2));
  EXPECT_EQ(trie.wordId(2), 8u);
  EXPECT_EQ(trie.score(2), 5.0f);
  EXPECT_FALSE(trie.child(0, 0x56FD).has_value());  // check[2] names state 1, not 0
  EXPECT_FALSE(trie.child(0, 0x4E00).has_value());  // no code id
  EXPECT_FALSE(trie.child(1, 0x4E2D).has_value());
  EXPECT_FALSE(trie.child(2, 0x56FD).has_value());
}

TEST(TrieDat, LoadsOfOneStateAndOfZeroStatesAreNotEmpty) {
  TempTrie one = newTrie();
  loadOk(one, {{{0, 0.0f}}, {}, {0}, {0}});
  EXPECT_EQ(one.nodeCount(), 1u);
  EXPECT_FALSE(one.isEmpty());

  TempTrie zero = newTrie();
  loadOk(zero, {{}, {'a', 'b'}, {}, {}});
  EXPECT_EQ(zero.nodeCount(), 0u);
  EXPECT_FALSE(zero.isEmpty());
  EXPECT_EQ(vec(zero.datCodepoints()), (std::vector<uint32_t>{'a', 'b'}));
  EXPECT_TRUE(zero.datBase().empty());
  EXPECT_TRUE(zero.datCheck().empty());
  for (const uint32_t cp : {0u, 0x61u, 0x62u, 0x4E2Du}) {
    EXPECT_FALSE(zero.child(0, cp).has_value()) << cp;
  }
}

TEST(TrieDat, InsertingAfterAZeroStateLoadStartsANewRoot) {
  TempTrie trie = newTrie();
  loadOk(trie, {{}, {'a'}, {}, {}});
  insertOk(trie, U"ab", 3, 1.5f, 2);
  EXPECT_EQ(trie.nodeCount(), 3u);
  ASSERT_EQ(walk(trie, U"ab"), std::optional<uint32_t>(2));
  EXPECT_EQ(trie.child(0, 'a'), std::optional<uint32_t>(1));
  EXPECT_EQ(trie.wordId(1), 0u);
  EXPECT_EQ(trie.wordId(2), 3u);
  EXPECT_EQ(trie.posId(2), 2u);
}

TEST(TrieDat, FindCodeIdAnswersWithTheFirstProbedCopy) {
  struct Case {
    std::vector<uint32_t> table;
    uint32_t codepoint;
    std::optional<uint32_t> id;
  };
  const uint32_t c = 0x4E2D;
  const Case cases[] = {
      {{}, c, std::nullopt},
      {{0x4E2D, 0x56FD}, 0x4E2D, 1},  // probes position 1, then 0
      {{0x4E2D, 0x56FD}, 0x56FD, 2},
      {{0x4E2D, 0x56FD}, 0x4E00, std::nullopt},
      {{0x4E2D, 0x56FD}, 0x9FFF, std::nullopt},
      {{c}, c, 1},
      {{c, c}, c, 2},
      {{c, c, c}, c, 2},
      {{c, c, c, c}, c, 3},
      {{1, 2, c, c}, c, 3},
      {{c, c, c + 1, c + 2, c + 3}, c, 2},
      {{1, c, c, c, c, c, c, c}, c, 5},
      // Unsigned comparison over the whole u32 range.
      {{1, 0x80000000, 0xFFFFFFFF}, 0xFFFFFFFF, 3},
      {{1, 0x80000000, 0xFFFFFFFF}, 0x80000000, 2},
      {{1, 0x80000000, 0xFFFFFFFF}, 1, 1},
      {{0, 1}, 0, 1},
      // Out of order: the search follows its probes and misses what lies behind them.
      {{9, 1, 5}, 9, std::nullopt},
      {{9, 1, 5}, 1, 2},
      {{9, 1, 5}, 5, 3},
      {{5, 3}, 5, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(trie::findCodeId(k.table, k.codepoint), k.id)
        << testing::PrintToString(k.table) << " " << k.codepoint;
  }
}

// codeId(), the walker's codeIds() and the side-by-side searches answer what findCodeId()
// answers for the same table, whatever its order, its repeats and its entries above 2^31, for
// the ASCII code points kept apart as for the others, also after a move.
TEST(TrieDat, CodeIdAnswersAsFindCodeId) {
  std::vector<uint32_t> ascending;
  for (uint32_t cp = 0x20; cp < 0x3000; cp += 3) ascending.push_back(cp);
  std::vector<uint32_t> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Which entry of a run of repeats a search finds first tells every probe it took.
  std::vector<uint32_t> runs;
  for (uint32_t cp = 0x20; runs.size() < 3000; cp += 5) runs.insert(runs.end(), 1 + cp % 4, cp);
  const struct {
    const char* name;
    std::vector<uint32_t> table;
  } cases[] = {
      {"empty", {}},
      {"ascending", ascending},
      {"repeats", {0x41, 0x41, 0x41, 0x61, 0x61, 0x4E2D, 0x4E2D}},
      {"runs of repeats", runs},
      {"out of order", shuffled},
      {"one entry", {0x4E2D}},
      {"only above ASCII", {0x80, 0x4E2D}},
      {"three entries", {0x41, 0x80, 0x4E2D}},
      {"entries above 2^31", {0x80, 0x4E2D, 0x7FFFFFFF, 0x80000000, 0x90000000, 0xFFFFFFFF}},
  };
  // Every code point of the test range, then the table's extremes, in an order that leaves
  // partial groups of eight and thirty-two and spans more than one block of 512.
  std::vector<uint32_t> queries;
  for (uint32_t cp = 0; cp < 0x3100; ++cp) queries.push_back(cp);
  for (const uint32_t cp : {0x7FFFFFFFu, 0x80000000u, 0x90000000u, 0xFFFFFFFFu, 0x4E2Du}) {
    queries.push_back(cp);
  }
  std::vector<QzChar> chars;
  for (const uint32_t cp : queries) {
    QzChar ch{};
    ch.codepoint = cp;
    chars.push_back(ch);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTrie loaded = newTrie();
    loadOk(loaded, Block{{{0, 0.0f}}, c.table, {0}, {0}});
    const TempTrie trie = std::move(loaded);
    std::vector<uint32_t> want;
    for (const uint32_t cp : queries) want.push_back(trie::findCodeId(c.table, cp).value_or(0));
    for (size_t i = 0; i < queries.size(); ++i) {
      ASSERT_EQ(trie.codeId(queries[i]), want[i]) << queries[i];
    }
    std::vector<uint32_t> got(queries.size(), 0xDEAD);
    trie.walker().codeIds(chars, got.data());
    EXPECT_EQ(got, want) << "walker";
    for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, size_t{17},
                               size_t{33}, queries.size()}) {
      const std::vector<uint32_t> part(want.begin(), want.begin() + count);
      std::vector<uint32_t> portable(count, 0xDEAD);
      trie::findCodeIdsPortable(c.table, queries.data(), count, portable.data());
      EXPECT_EQ(portable, part) << "portable, " << count;
#if defined(__x86_64__) && defined(__GNUC__)
      if (__builtin_cpu_supports("avx2")) {
        std::vector<uint32_t> avx2(count, 0xDEAD);
        trie::findCodeIdsAvx2(c.table, queries.data(), count, avx2.data());
        EXPECT_EQ(avx2, part) << "avx2, " << count;
      }
#endif
    }
  }
}

TEST(TrieDat, DamagedBlocksOnlyMissOrMislead) {
  struct Probe {
    uint32_t state, codepoint;
    std::optional<uint32_t> target;
  };
  struct Case {
    const char* name;
    Block block;
    std::vector<Probe> probes;
  };
  const auto states = [](size_t n) { return std::vector<TempTrie::DatNode>(n, {1, 1.0f}); };
  const Case cases[] = {
      {"base at the top of the range", {states(2), {'a'}, {0xFFFFFFFF, 0}, {0, 1}},
       {{0, 'a', std::nullopt}}},
      {"a sum that would wrap onto a state checked for the root",
       {states(3), {'a', 'b'}, {0xFFFFFFFF, 0, 0}, {0, 1, 1}},
       {{0, 'a', std::nullopt}, {0, 'b', std::nullopt}}},
      {"a sum of exactly 2^32 - 1", {states(2), {'a'}, {0xFFFFFFFE, 0}, {0, 1}},
       {{0, 'a', std::nullopt}}},
      {"a target equal to the state count", {states(2), {'a'}, {1, 0}, {0, 1}},
       {{0, 'a', std::nullopt}}},
      {"check values naming other states",
       {states(4), {'a', 'b'}, {0, 0, 1, 0}, {0, 3, 1, 3}},
       {{0, 'a', std::nullopt}, {0, 'b', 2}, {1, 'a', std::nullopt}, {1, 'b', std::nullopt},
        {2, 'a', std::nullopt}, {2, 'b', 3}, {3, 'a', std::nullopt}}},
      {"check values past every state", {states(3), {'a', 'b'}, {0, 0, 0}, {0xFFFFFFFF, 4, 5}},
       {{0, 'a', std::nullopt}, {2, 'b', std::nullopt}}},
      {"a state that leads to itself", {states(2), {'a'}, {0, 0}, {0, 2}},
       {{1, 'a', 1}, {0, 'a', std::nullopt}}},
      {"an empty code-point table", {states(2), {}, {0, 0}, {0, 1}}, {{0, 'a', std::nullopt}}},
      {"states past the block", {states(2), {'a'}, {0, 0}, {0, 1}},
       {{0, 'a', 1}, {2, 'a', std::nullopt}, {0xFFFFFFFF, 'a', std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTrie trie = newTrie();
    loadOk(trie, c.block);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(trie.child(p.state, p.codepoint), p.target) << p.state << " " << p.codepoint;
    }
    // Whatever the arrays say, every answer is a node that can be read.
    for (uint32_t state = 0; state <= c.block.nodes.size(); ++state) {
      for (const uint32_t cp : {0u, 0x61u, 0x62u, 0x63u, 0xFFFFFFFFu}) {
        if (const auto target = trie.child(state, cp)) {
          ASSERT_LT(*target, trie.nodeCount());
          EXPECT_EQ(trie.wordId(*target), 1u);
        }
      }
    }
  }
}

TEST(TrieDat, WordsInsertedAfterALoadBecomePointerChildren) {
  TempTrie trie = newTrie();
  loadOk(trie, kExample);

  insertOk(trie, U"\u4E2D\u4E00", 9, 3.0f, 1);
  ASSERT_EQ(trie.nodeCount(), 4u);
  EXPECT_EQ(trie.child(1, 0x4E00), std::optional<uint32_t>(3));
  EXPECT_EQ(trie.wordId(3), 9u);
  EXPECT_EQ(linkCodepoints(trie, 1), std::vector<uint32_t>{0x4E00});

  // Overwrites of mirror nodes, along double-array transitions: no node, no link.
  insertOk(trie, U"\u4E2D", 10, 1.5f, 4);
  insertOk(trie, U"\u4E2D\u56FD", 11, 6.0f, 5);
  EXPECT_EQ(trie.nodeCount(), 4u);
  EXPECT_EQ(trie.wordId(1), 10u);
  EXPECT_EQ(trie.score(1), 1.5f);
  EXPECT_EQ(trie.posId(1), 4u);
  EXPECT_EQ(trie.wordId(2), 11u);
  EXPECT_EQ(trie.posId(2), 5u);
  EXPECT_EQ(trie.childCount(0), 0u);
  EXPECT_EQ(trie.childCount(1), 1u);

  // U+56FD has a code id but no transition from the root: a pointer child of the mirror root.
  insertOk(trie, U"\u56FD", 12);
  EXPECT_EQ(trie.child(0, 0x56FD), std::optional<uint32_t>(4));
  // Below an appended node, only pointer children exist.
  insertOk(trie, U"\u4E2D\u4E00\u4E2D", 13);
  EXPECT_EQ(trie.child(3, 0x4E2D), std::optional<uint32_t>(5));
  EXPECT_EQ(trie.nodeCount(), 6u);

  EXPECT_EQ(vec(trie.datCodepoints()), kExample.codepoints);
  EXPECT_EQ(vec(trie.datBase()), kExample.base);
  EXPECT_EQ(vec(trie.datCheck()), kExample.check);
}

// ---- The pointer trie and the double-array against a reference -------------------------------

struct Entry {
  uint32_t id;
  float score;
  uint16_t pos;
};
using Words = std::map<std::u32string, Entry>;

// A plain tree of the reference words, one vertex per distinct prefix.
struct Tree {
  struct Vertex {
    std::map<uint32_t, size_t> kids;
    std::optional<Entry> entry;
  };
  std::vector<Vertex> vertices{1};

  explicit Tree(const Words& words) {
    for (const auto& [word, entry] : words) {
      size_t v = 0;
      for (const char32_t cp : word) {
        auto [it, made] = vertices[v].kids.try_emplace(static_cast<uint32_t>(cp), vertices.size());
        if (made) vertices.emplace_back();
        v = it->second;
      }
      vertices[v].entry = entry;
    }
  }
};

// A double-array of the tree, states placed breadth first, each state's base the lowest offset
// at which all of its transitions land on free slots. Slow and simple on purpose.
Block buildBlock(const Tree& tree, const std::vector<uint32_t>& codepoints) {
  Block block;
  block.codepoints = codepoints;
  std::vector<bool> used{true};  // slot 0 is the root
  std::vector<size_t> state_of(tree.vertices.size());
  const auto codeId = [&](uint32_t cp) {
    return static_cast<size_t>(std::lower_bound(codepoints.begin(), codepoints.end(), cp) -
                               codepoints.begin()) + 1;
  };
  const auto grow = [&](size_t size) {
    if (used.size() < size) used.resize(size, false);
    if (block.base.size() < size) {
      block.base.resize(size, 0);
      block.check.resize(size, 0);
      block.nodes.resize(size, {0, 0.0f});
    }
  };
  grow(1);
  std::deque<size_t> queue{0};
  while (!queue.empty()) {
    const size_t v = queue.front();
    queue.pop_front();
    const size_t s = state_of[v];
    if (const auto& entry = tree.vertices[v].entry) block.nodes[s] = {entry->id, entry->score};
    if (tree.vertices[v].kids.empty()) continue;
    size_t base = 0;
    for (;; ++base) {
      bool fits = true;
      for (const auto& [cp, kid] : tree.vertices[v].kids) {
        const size_t slot = base + codeId(cp);
        if (slot < used.size() && used[slot]) fits = false;
      }
      if (fits) break;
    }
    block.base[s] = static_cast<uint32_t>(base);
    for (const auto& [cp, kid] : tree.vertices[v].kids) {
      const size_t slot = base + codeId(cp);
      grow(slot + 1);
      used[slot] = true;
      block.check[slot] = static_cast<uint32_t>(s + 1);
      state_of[kid] = slot;
      queue.push_back(kid);
    }
  }
  return block;
}

// Walks the tree and the trie side by side, trying every probe code point at every vertex.
void expectSameTrie(const TempTrie& trie, const Tree& tree, const std::vector<uint32_t>& probes,
                    bool with_pos, size_t& visited) {
  std::vector<std::pair<size_t, uint32_t>> stack{{0, 0}};
  while (!stack.empty()) {
    const auto [v, node] = stack.back();
    stack.pop_back();
    ++visited;
    const Tree::Vertex& vertex = tree.vertices[v];
    const Entry entry = vertex.entry.value_or(Entry{0, 0.0f, 0});
    if (v != 0) {
      ASSERT_EQ(trie.wordId(node), entry.id) << "vertex " << v;
      ASSERT_EQ(trie.score(node), entry.score) << "vertex " << v;
      ASSERT_EQ(trie.posId(node), with_pos ? entry.pos : 0) << "vertex " << v;
    }
    for (const uint32_t cp : probes) {
      const auto next = trie.child(node, cp);
      const auto kid = vertex.kids.find(cp);
      ASSERT_EQ(next.has_value(), kid != vertex.kids.end()) << "vertex " << v << " cp " << cp;
      if (next) stack.emplace_back(kid->second, *next);
    }
  }
}

Words randomWords(std::mt19937& rng, const std::vector<uint32_t>& alphabet, size_t count) {
  // A skewed choice of code points, so that words share long prefixes.
  std::geometric_distribution<size_t> pick(0.3);
  std::uniform_int_distribution<size_t> length(1, 6);
  std::uniform_int_distribution<uint32_t> id(0, 5000);
  std::uniform_int_distribution<int> score(-100, 100), pos(0, 30);
  Words words;
  for (size_t n = 0; n < count; ++n) {
    std::u32string word;
    for (size_t k = length(rng); k > 0; --k) {
      word.push_back(static_cast<char32_t>(alphabet[std::min(pick(rng), alphabet.size() - 1)]));
    }
    words[word] = Entry{id(rng), static_cast<float>(score(rng)) / 4.0f,
                        static_cast<uint16_t>(pos(rng))};
  }
  return words;
}

TEST(TrieDifferential, PointerTrieAndDoubleArrayHoldTheSameWords) {
  // Every width of UTF-8, U+0000 and U+10FFFF, and code points that are in the table but in no
  // word; the probes add some that are in neither.
  const std::vector<uint32_t> alphabet = {0x4E2D, 'a', 0x56FD, 0x4E00, 'b', 0xE9, 0x1F600,
                                          0x20000, 0x9FFF, 0x00, 0x10FFFF, 'c'};
  std::vector<uint32_t> table = alphabet;
  table.push_back(0x3000);
  table.push_back(0x7FFFFFFF);
  std::sort(table.begin(), table.end());
  std::vector<uint32_t> probes = table;
  for (const uint32_t cp : {0x01u, 0x4E2Cu, 0x4E2Eu, 0xFFFFu, 0xFFFFFFFFu}) probes.push_back(cp);

  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const Words words = randomWords(rng, alphabet, 300);
    const Tree tree(words);

    TempTrie pointer = newTrie();
    for (const auto& [word, e] : words) insertOk(pointer, word, e.id, e.score, e.pos);
    EXPECT_EQ(pointer.nodeCount(), tree.vertices.size());

    TempTrie dat = newTrie();
    const Block block = buildBlock(tree, table);
    loadOk(dat, block);

    size_t visited = 0;
    expectSameTrie(pointer, tree, probes, /*with_pos=*/true, visited);
    expectSameTrie(dat, tree, probes, /*with_pos=*/false, visited);
    EXPECT_EQ(visited, 2 * tree.vertices.size());

    // The same words inserted again run along the double-array: no node is added. Further words
    // then mix both kinds of transitions, and the result still matches the reference.
    for (const auto& [word, e] : words) insertOk(dat, word, e.id, e.score, e.pos);
    EXPECT_EQ(dat.nodeCount(), block.nodes.size());
    Words merged = words;
    for (const auto& [word, e] : randomWords(rng, alphabet, 150)) {
      insertOk(dat, word, e.id, e.score, e.pos);
      merged[word] = e;
    }
    const Tree merged_tree(merged);
    visited = 0;
    expectSameTrie(dat, merged_tree, probes, /*with_pos=*/true, visited);
    EXPECT_EQ(visited, merged_tree.vertices.size());
  }
}

}  // namespace
