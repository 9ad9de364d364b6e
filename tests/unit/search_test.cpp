/*
 * Checks the search output of the tokenizer: words of two or more characters plus the 2- and
 * 3-character pieces of longer Han words, with one edge kept per distinct text. Small cases run a
 * Tokenizer over user and base dictionaries and compare spans or fields. A randomized test instead
 * builds a lattice directly and hands the same edges to the library and to a slow reference that
 * follows the offer order. The remaining tests cover what that output rests on: telling apart
 * texts with equal fingerprints, the edge order, and the stability of the sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/segment_fixture.hpp"
#include "support/utf8_text.hpp"
#include "tokenizer.hpp"

namespace {

using namespace seg_test;

// A failed call is recorded as a test failure and becomes an empty list, so callers go on to their
// own checks without reading a missing value.
List<QzEdge> searchOf(const Tokenizer& tok, std::string_view text) {
  Result<List<QzEdge>> out = tok.tokenizeMode(bytesOf(text), Mode::search);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : List<QzEdge>();
}

// 甲乙丙丁 stand for four distinct Han characters W X Y Z.
TEST(SearchTokens, WordsAndTheirNgramsEachTextOnceInOrder) {
  struct Case {
    const char* name;
    std::string_view text;
    // The arrays behind these lists live as long as the cases array, because the lists are
    // initialized directly inside its braces.
    std::initializer_list<Word> user;
    std::initializer_list<Word> base;
    std::vector<Span> expected;
  };
  // Spans are start, end and source, counted in characters. A four-character Han word yields
  // 2-grams at starts 0, 1, 2 and 3-grams at starts 0, 1; sorted by start, then end, the word
  // itself at 0..4 falls between them.
  const Case cases[] = {
      {"only unknown edges", "甲乙丙", {}, {}, {}},
      {"WXYZ: its 2- and 3-grams", "甲乙丙丁", {}, {{"甲乙丙丁", 9, 5.0f, 3}},
       {{0, 2, kRule}, {0, 3, kRule}, {0, 4, kBase}, {1, 3, kRule}, {1, 4, kRule},
        {2, 4, kRule}}},
      {"three Han: no 3-gram", "甲乙丙", {}, {{"甲乙丙", 9, 5.0f}},
       {{0, 2, kRule}, {0, 3, kBase}, {1, 3, kRule}}},
      {"two Han: the word alone", "甲乙", {}, {{"甲乙", 9, 5.0f}}, {{0, 2, kBase}}},
      {"mixed classes: no n-grams", "甲a乙", {}, {{"甲a乙", 9, 5.0f}}, {{0, 3, kBase}}},
      {"single-character words give nothing", "甲乙", {}, {{"甲", 1, 5.0f}, {"乙", 2, 5.0f}},
       {}},
      {"ASCII terms of two or more characters", "ab c", {}, {}, {{0, 2, kRule}}},
      {"a repeated word is delivered once", "甲乙甲乙", {}, {{"甲乙", 9, 5.0f}},
       {{0, 2, kBase}}},
      {"user word beats the same base word", "甲乙", {{"甲乙", 1, 1.0f}}, {{"甲乙", 2, 9.0f}},
       {{0, 2, kUser}}},
      {"an n-gram stands in for a later base word", "甲乙丙", {{"甲乙丙", 1, 2.0f, 7}},
       {{"乙丙", 2, 9.0f}}, {{0, 2, kRule}, {0, 3, kUser}, {1, 3, kRule}}},
      {"whitespace inside a word stays", "甲 乙", {}, {{"甲 乙", 9, 1.0f}}, {{0, 3, kBase}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tokenizer tok = tokenizerOf(c.user, c.base);
    EXPECT_EQ(spansOf(searchOf(tok, c.text).items()), c.expected);
  }
}

TEST(SearchTokens, NgramsCarryTheParentsPosAndScoreMinusOne) {
  const Tokenizer tok = tokenizerOf({}, {{"甲乙丙丁", 9, 5.0f, 3}});
  const List<QzEdge> out = searchOf(tok, "甲乙丙丁");
  // Three 2-grams, two 3-grams and the word itself.
  ASSERT_EQ(out.size(), 6u);
  for (const QzEdge& e : out) {
    SCOPED_TRACE(testing::Message() << e.start_char << ".." << e.end_char);
    EXPECT_EQ(e.pos_id, 3u);
    EXPECT_EQ(e.flags, 0u);
    // Each of these Han characters takes three bytes in UTF-8, so byte offsets are three times the
    // character offsets.
    EXPECT_EQ(e.start_byte, 3 * e.start_char);
    EXPECT_EQ(e.end_byte, 3 * e.end_char);
    if (e.source == kBase) {
      EXPECT_EQ(e.word_id, 9u);
      EXPECT_EQ(e.score, 5.0f);
    } else {
      EXPECT_EQ(e.word_id, 0u);
      EXPECT_EQ(e.score, 4.0f);
    }
  }

  // The n-gram 乙丙 offered for the user word keeps its fields over the base word 乙丙.
  const Tokenizer shadow = tokenizerOf({{"甲乙丙", 1, 2.0f, 7}}, {{"乙丙", 2, 9.0f, 5}});
  const List<QzEdge> shadowed = searchOf(shadow, "甲乙丙");
  ASSERT_EQ(shadowed.size(), 3u);
  // Index 2 is the span 1..3, after 0..2 and 0..3. Its score is the user word's 2 minus 1, not the
  // base word's 9.
  EXPECT_EQ(shadowed[2].source, kRule);
  EXPECT_EQ(shadowed[2].word_id, 0u);
  EXPECT_EQ(shadowed[2].score, 1.0f);
  EXPECT_EQ(shadowed[2].pos_id, 7u);
}

// Subtracting 1 from NaN or an infinity leaves it as it was, so the pieces must show the parent's
// own kind of score.
TEST(SearchTokens, NonFiniteParentScoresPassToTheNgrams) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (float score : {std::nanf(""), kInf, -kInf}) {
    SCOPED_TRACE(score);
    const Tokenizer tok = tokenizerOf({}, {{"甲乙丙", 9, score}});
    const List<QzEdge> out = searchOf(tok, "甲乙丙");
    ASSERT_EQ(out.size(), 3u);
    // The shorter of the two edges starting at 0 sorts first, so this is the 2-gram 0..2 and not
    // the word.
    const float ngram = out[0].score;
    // NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(score)) {
      EXPECT_TRUE(std::isnan(ngram));
    } else {
      EXPECT_EQ(ngram, score);
    }
  }
}

// With both dictionaries empty, the only word is the edge the hook adds, so the two 2-grams can
// come from nothing else.
TEST(SearchTokens, PluginCandidatesGetNgramsToo) {
  const Tokenizer tok = tokenizerOf({}, {});
  auto hook = [](void*, Bytes, std::span<const QzChar> chars, Lattice& lattice) -> Result<void> {
    // The range 0..3 is fixed, so the input must hold at least three characters.
    return lattice.addEdge(edgeOver(chars, 0, 3, 2.0f, QzSource::plugin));
  };
  Result<List<QzEdge>> out =
      tok.tokenizeModeWithCandidates(bytesOf("甲乙丙"), Mode::search, nullptr, hook);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(spansOf(out->items()),
            (std::vector<Span>{{0, 2, kRule}, {0, 3, QzSource::plugin}, {1, 3, kRule}}));
}

// The output as a plain reading of the rules computes it: every offer compared with the whole
// output by its code points, the first offered kept.
std::vector<QzEdge> plainSearchOutput(std::span<const QzEdge> edges,
                                      std::span<const QzChar> chars) {
  const auto textOf = [&](const QzEdge& e) {
    std::u32string text;
    for (uint32_t i = e.start_char; i < e.end_char; ++i) text += chars[i].codepoint;
    return text;
  };
  std::vector<QzEdge> out;
  const auto offer = [&](const QzEdge& e) {
    if (e.end_char - e.start_char < 2) return;
    for (const QzEdge& kept : out) {
      if (textOf(kept) == textOf(e)) return;
    }
    out.push_back(e);
  };
  for (const QzEdge& e : edges) {
    if (e.source == QzSource::unknown) continue;
    // The word is offered before its own pieces, and edges come in lattice order; both decide
    // which edge survives when texts are equal.
    offer(e);
    const uint32_t length = e.end_char - e.start_char;
    if (length < 3 || !tokenizer::isHanEdge(e, chars)) continue;
    for (uint32_t n : {2u, 3u}) {
      // The test n < length keeps a three-character word from offering itself again as a 3-gram:
      // it gives only 2-grams at offsets 0 and 1.
      for (uint32_t s = e.start_char; n < length && s + n <= e.end_char; ++s) {
        QzEdge piece = edgeOver(chars, s, s + n, e.score - 1.0f, QzSource::rule);
        piece.pos_id = e.pos_id;
        offer(piece);
      }
    }
  }
  // Sorting waits until all offers are made, since sorting earlier would change which of two equal
  // texts was offered first.
  std::stable_sort(out.begin(), out.end(), tokenizer::edgeLessThan);
  return out;
}

// Long segments over a few characters: many repeated texts, outputs of hundreds of entries,
// user and base words of the same text, ASCII terms and words mixing them with Han.
TEST(SearchTokens, LongSegmentsMatchThePlainFirstOfferedRule) {
  const std::string_view alphabet[] = {"甲", "乙", "丙", "丁", "戊", "a", " "};
  std::mt19937 rng(11);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Even rounds draw from the five Han characters only, which makes repeats and n-grams
    // frequent; odd rounds add "a" and the space.
    std::uniform_int_distribution<size_t> pick(0, round % 2 == 0 ? 4 : 6);
    const auto randomText = [&](size_t length) {
      std::string text;
      for (size_t i = 0; i < length; ++i) text += alphabet[pick(rng)];
      return text;
    };
    std::vector<std::string> texts;
    std::vector<Word> user;
    std::vector<Word> base;
    for (uint32_t w = 0; w < 120; ++w) texts.push_back(randomText(1 + w % 7));
    for (uint32_t w = 0; w < texts.size(); ++w) {
      const Word word{texts[w], w + 1, static_cast<float>(w % 9), static_cast<uint16_t>(w % 5)};
      (w % 3 == 0 ? user : base).push_back(word);
      if (w % 10 == 0) base.push_back(word);  // also in the other dictionary
    }
    const TempTrie user_trie = trieOf(user);
    const TempTrie base_trie = trieOf(base);
    const std::string text = randomText(400);
    const std::vector<QzChar> chars = scanText(text);
    Result<Lattice> lattice = lattice::buildCandidates(chars, base_trie, user_trie);
    ASSERT_TRUE(lattice.has_value());
    // Adds unknown edges to the lattice, which the search output has to leave out.
    ASSERT_TRUE(lattice::addUnknownFallback(*lattice, chars).has_value());

    Result<List<QzEdge>> out = tokenizer::searchTokens(*lattice, chars);
    ASSERT_TRUE(out.has_value());
    const std::vector<QzEdge> expected = plainSearchOutput(lattice->edges(), chars);
    // Stops here on a size mismatch, so the loop below never indexes past the end of the library's
    // list.
    ASSERT_EQ(out->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(fieldsOf((*out)[i]), fieldsOf(expected[i])) << i;
    }
  }
}

// Fingerprints only pass over entries; texts that share one are still told apart by their code
// points. Two-character Han texts with equal fingerprints are found by trying enough of them.
TEST(SearchTokens, TextsWithOneFingerprintAreStillToldApart) {
  std::vector<QzChar> pair(2);
  pair[1].char_index = 1;
  // One edge over both characters serves every try; only the two code points change.
  const QzEdge two = bareEdge(0, 2);
  std::unordered_map<uint32_t, std::u32string> seen;
  std::u32string first;
  std::u32string second;
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> han(0x4E00, 0x9FFF);
  while (first.empty()) {
    const std::u32string text{static_cast<char32_t>(han(rng)), static_cast<char32_t>(han(rng))};
    pair[0].codepoint = text[0];
    pair[1].codepoint = text[1];
    // emplace keeps the first text stored under a fingerprint, so on a repeat "at" points to the
    // earlier text and "fresh" is false.
    const auto [at, fresh] = seen.emplace(tokenizer::textFingerprint(two, pair), text);
    // Four distinct characters, so that the texts below hold no further word.
    const std::u32string both = at->second + text;
    // Requiring four distinct characters also rejects the same text drawn twice, which would share
    // its fingerprint trivially.
    if (!fresh && std::set<char32_t>(both.begin(), both.end()).size() == 4) {
      first = at->second;
      second = text;
    }
  }
  const std::string words[2] = {qz_test::utf8(first), qz_test::utf8(second)};
  const Tokenizer tok = tokenizerOf({}, {{words[0], 1, 1.0f}, {words[1], 2, 1.0f}});
  // The second word must survive at 2..4 although its fingerprint equals the first one's, while
  // the repeat of the first word at 4..6 is dropped as a true duplicate.
  const List<QzEdge> out = searchOf(tok, words[0] + words[1] + words[0]);
  EXPECT_EQ(spansOf(out.items()), (std::vector<Span>{{0, 2, kBase}, {2, 4, kBase}}));
}

TEST(SearchTokens, SortIsStableAndMatchesTheOrder) {
  std::mt19937 rng(7);
  // Sizes include empty and single-element input and the values just below, at and above 16 and
  // 64.
  for (size_t n : {0, 1, 2, 15, 16, 17, 33, 63, 64, 65, 100, 129, 1000, 4099}) {
    SCOPED_TRACE(n);
    // Few distinct keys, so that long runs of equal keys test stability; the score records
    // the original position.
    std::uniform_int_distribution<uint32_t> key(0, 5);
    std::vector<QzEdge> edges(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t start = key(rng);
      // Six starts, three lengths and two ids give at most 36 distinct keys, so the larger sizes
      // must contain ties.
      const uint32_t end = start + 1 + key(rng) % 3;
      edges[i] = bareEdge(start, end, key(rng) % 2, static_cast<float>(i));
    }
    std::vector<QzEdge> expected = edges;
    std::stable_sort(expected.begin(), expected.end(), tokenizer::edgeLessThan);
    tokenizer::stableSortEdges(edges);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(sameEdge(edges[i], expected[i])) << i;
  }
}

// Start decides first, then end, then id: later_start and longer carry the smaller id 0 and still
// come after a.
TEST(SearchTokens, EdgeOrder) {
  const QzEdge a = bareEdge(1, 3, 9);
  const QzEdge later_start = bareEdge(2, 3, 0);
  const QzEdge longer = bareEdge(1, 4, 0);
  const QzEdge bigger_id = bareEdge(1, 3, 10);
  for (const QzEdge& b : {later_start, longer, bigger_id}) {
    EXPECT_TRUE(tokenizer::edgeLessThan(a, b));
    EXPECT_FALSE(tokenizer::edgeLessThan(b, a));
  }
  // An edge is not less than itself, as the standard sorts require of their comparison.
  EXPECT_FALSE(tokenizer::edgeLessThan(a, a));
}

}  // namespace
