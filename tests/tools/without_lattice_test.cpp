// The outputs made while the matchers run, without a lattice, against those of the lattice that
// the matchers (and, for a best path, the unknown fallback) build: the best path
// (viterbi::decodeCandidates against viterbi::decode) and the search output
// (tokenizer::searchCandidates against tokenizer::searchTokens), edge by edge and field by
// field. On random dictionaries whose scores tie with each other, with the unknown and
// ASCII-term scores, and with infinities, NaN and tombstones, over a pointer trie, a
// double-array and a double-array with words inserted on top, in texts shorter and longer than
// one segment.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoder/viterbi.hpp"
#include "dict_writer.hpp"
#include "support/dat_block.hpp"
#include "support/segment_fixture.hpp"
#include "tokenizer.hpp"

namespace {

using namespace seg_test;

struct Words {
  std::vector<std::string> texts;
  std::vector<float> scores;
};

TempTrie pointerTrie(const Words& words, uint32_t first_id) {
  auto trie = TempTrie::init();
  EXPECT_TRUE(trie.has_value());
  for (size_t i = 0; i < words.texts.size(); ++i) {
    const auto id = static_cast<uint32_t>(first_id + i);
    EXPECT_TRUE(trie->insert(bytesOf(words.texts[i]), id, words.scores[i],
                             static_cast<uint16_t>(i % 3))
                    .has_value());
  }
  return std::move(*trie);
}

TempTrie blockTrie(const Words& words, uint32_t first_id) {
  std::vector<dict_writer::Word> list;
  for (size_t i = 0; i < words.texts.size(); ++i) {
    list.push_back({words.texts[i], static_cast<uint32_t>(first_id + i), words.scores[i], 0});
  }
  auto dat = dict_writer::buildDoubleArray(list);
  EXPECT_TRUE(dat.has_value());
  return qz_test::loadBlock(*dat);
}

Result<List<QzEdge>> latticePath(std::span<const QzChar> chars, const TempTrie& base,
                                 const TempTrie& user) {
  QZ_TRY_ASSIGN(Lattice lattice, lattice::buildCandidates(chars, base, user));
  QZ_TRY(lattice::addUnknownFallback(lattice, chars));
  return viterbi::decode(lattice);
}

Result<List<QzEdge>> latticeSearch(std::span<const QzChar> chars, const TempTrie& base,
                                   const TempTrie& user) {
  QZ_TRY_ASSIGN(Lattice lattice, lattice::buildCandidates(chars, base, user));
  return tokenizer::searchTokens(lattice, chars);
}

using Pipeline = Result<List<QzEdge>> (*)(std::span<const QzChar>, const TempTrie&,
                                          const TempTrie&);

// Runs `want` and `got` on the same random cases and compares what they return.
void expectSameOutputs(Pipeline want_of, Pipeline got_of) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Scores that tie with each other, with the unknown edge (-10) and the ASCII term (3), and the
  // values no ordered comparison settles.
  const float scores[] = {1.0f, 2.0f, 3.0f, -10.0f, -20.0f, 0.5f, 1.5f, inf, -inf, nan};
  const std::vector<std::string> alphabet = {"中", "国", "人", "民", "a", "b", "1", " ", "+", "é"};
  std::mt19937 rng(11);
  const auto randomText = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    return text;
  };
  const auto randomWords = [&](size_t count, bool tombstones) {
    Words words;
    for (size_t i = 0; i < count; ++i) {
      words.texts.push_back(randomText(1 + rng() % 5));
      float score = scores[rng() % std::size(scores)];
      if (tombstones && rng() % 6 == 0) score = -1000000.0f;
      words.scores.push_back(score);
    }
    return words;
  };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const Words base_words = randomWords(40 + rng() % 80, false);
    const Words user_words = randomWords(rng() % 30, true);
    const TempTrie user =
        round % 4 == 3 ? blockTrie(user_words, 1000) : pointerTrie(user_words, 1000);
    TempTrie on_top = blockTrie(base_words, 1);
    const Words later = randomWords(10, false);
    for (size_t i = 0; i < later.texts.size(); ++i) {
      ASSERT_TRUE(on_top.insert(bytesOf(later.texts[i]), static_cast<uint32_t>(500 + i),
                                later.scores[i], 1)
                      .has_value());
    }
    const TempTrie pointer = pointerTrie(base_words, 1);
    const TempTrie block = blockTrie(base_words, 1);
    const TempTrie empty = pointerTrie({}, 1);
    const std::string text = randomText(round % 10 == 0 ? 600 + rng() % 100 : rng() % 60);
    const std::vector<QzChar> chars = scanText(text);
    const TempTrie* const bases[] = {&pointer, &block, &on_top, &empty};
    for (const TempTrie* base : bases) {
      const Result<List<QzEdge>> want = want_of(chars, *base, user);
      const Result<List<QzEdge>> got = got_of(chars, *base, user);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        EXPECT_EQ(got.error(), want.error());
        continue;
      }
      ASSERT_EQ(got->size(), want->size());
      for (size_t i = 0; i < want->size(); ++i) {
        EXPECT_TRUE(sameEdge((*got)[i], (*want)[i]))
            << "edge " << i << ": " << testing::PrintToString(fieldsOf((*got)[i])) << " against "
            << testing::PrintToString(fieldsOf((*want)[i]));
      }
    }
  }
}

TEST(WithoutLattice, DecodeCandidatesGivesTheLatticesBestPath) {
  expectSameOutputs(latticePath, viterbi::decodeCandidates);
}

// Which of several edges with one text is kept, with its fields, follows from the order of the
// offers; the random dictionaries repeat texts between the user and the base dictionary and
// hold words that n-grams of longer ones also make.
TEST(WithoutLattice, SearchCandidatesGivesTheLatticesSearchOutput) {
  expectSameOutputs(latticeSearch, tokenizer::searchCandidates);
}

}  // namespace
