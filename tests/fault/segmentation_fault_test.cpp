#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "decoder/viterbi.hpp"
#include "support/fault_sweep.hpp"
#include "support/segment_fixture.hpp"
#include "tokenizer.hpp"

namespace {

using namespace seg_test;

using fault_test::sweepAllocationFailures;

// Words in both dictionaries, ASCII terms, whitespace and all-Han words of 3+ characters; the
// run of 人, where every start has nine words, outgrows the lattice's first reservation (four
// edges per character) during the dictionary passes.
class SegmentationFaults : public testing::Test {
 protected:
  SegmentationFaults() {
    text = "我爱北京天安门 ok x++ 中国人民\t";
    for (int i = 0; i < 30; ++i) text += "人";
    chars = scanText(text);
  }

  Lattice completeLattice() const {
    Result<Lattice> lattice = lattice::buildCandidates(chars, base, user);
    EXPECT_TRUE(lattice.has_value());
    EXPECT_TRUE(lattice::addUnknownFallback(*lattice, chars).has_value());
    return std::move(*lattice);
  }

  static constexpr Word kUserWords[] = {
      {"北京", 1, 4.0f}, {"天安门", 2, 6.0f}, {"中国", 3, 2.0f}, {"人人", 4, 1.0f}};
  static constexpr Word kBaseWords[] = {
      {"我", 5, 1.0f},   {"爱", 6, 1.0f},   {"北京天安门", 7, 9.0f}, {"中国人", 8, 3.0f},
      {"人民", 9, 2.0f}, {"人", 10, 1.0f},  {"人人", 11, 1.5f},      {"人人人", 12, 2.0f},
      {"人人人人", 13, 2.5f}, {"人人人人人", 14, 3.0f}, {"人人人人人人", 15, 3.5f},
      {"人人人人人人人", 16, 4.0f}, {"人人人人人人人人", 17, 4.5f}};
  const TempTrie user = trieOf(kUserWords);
  const TempTrie base = trieOf(kBaseWords);
  std::string text;
  std::vector<QzChar> chars;
};

TEST_F(SegmentationFaults, BuildCandidates) {
  const uint64_t points =
      sweepAllocationFailures([&] { return lattice::buildCandidates(chars, base, user); });
  EXPECT_GE(points, 2u);  // the edges, and their growth
}

// Edges in falling start order outnumber the runs a lattice keeps apart: it chains its buckets
// (two blocks) while edges are added, and grows both arrays after that.
TEST_F(SegmentationFaults, ChainingTheBuckets) {
  const auto n = static_cast<uint32_t>(chars.size());
  const uint64_t points = sweepAllocationFailures(
      [&] { return Lattice::init(n); },
      [&](Lattice& lattice) -> Result<void> {
        for (uint32_t round = 0; round < 8; ++round) {
          for (uint32_t start = n; start-- > 0;) {
            QZ_TRY(lattice.addEdge(edgeOver(chars, start, start + 1, 1.0f)));
          }
        }
        return {};
      });
  EXPECT_GE(points, 5u);  // edges, buckets, chain, then edges and chain grown
}

TEST_F(SegmentationFaults, AddUnknownFallback) {
  const auto n = static_cast<uint32_t>(chars.size());
  // Into an empty lattice, and into one filled so far that the fallback must grow it.
  const uint64_t from_empty = sweepAllocationFailures([&] { return Lattice::init(n); },
                                                       [&](Lattice& lattice) {
                                                         return lattice::addUnknownFallback(
                                                             lattice, chars);
                                                       });
  EXPECT_GE(from_empty, 1u);
  const uint64_t grown = sweepAllocationFailures(
      [&] {
        Lattice lattice = Lattice::init(n);
        for (uint32_t i = 0; i < 4 * n; ++i) {  // the first reservation, full
          EXPECT_TRUE(lattice.addEdge(edgeOver(chars, 0, 1, 1.0f)).has_value());
        }
        return lattice;
      },
      [&](Lattice& lattice) { return lattice::addUnknownFallback(lattice, chars); });
  EXPECT_GE(grown, 1u);
}

TEST_F(SegmentationFaults, DecodeSearchAndWhitespaceRemoval) {
  const Lattice lattice = completeLattice();

  // The decoder of a segment of at most 512 characters keeps its positions on the stack and
  // allocates only the path.
  EXPECT_EQ(sweepAllocationFailures([&] { return viterbi::decode(lattice); }), 1u);
  EXPECT_GE(sweepAllocationFailures([&] { return tokenizer::searchTokens(lattice, chars); }), 1u);

  // Whitespace is removed from the path in place.
  Result<List<QzEdge>> path = viterbi::decode(lattice);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(sweepAllocationFailures([&]() -> Result<void> {
              List<QzEdge> copy;
              QZ_TRY(copy.appendSlice(path->items()));
              const size_t before = copy.size();
              tokenizer::filterSpaces(copy, chars);
              EXPECT_LT(copy.size(), before);  // the text has spaces between words
              return {};
            }),
            1u);  // the copy alone
}

// The search output made while the matchers run is sized before anything is known of the
// offers; a text in which every span is a word keeps far more than that, so the output and the
// index of kept texts both grow, the index from the stack to the heap and on.
TEST(SearchFaults, SearchWithoutLatticeGrowsOutputAndIndex) {
  const std::string han = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
  const std::vector<QzChar> chars = scanText(han);
  std::vector<std::string> texts;
  for (size_t s = 0; s < chars.size(); ++s) {
    for (size_t e = s + 2; e <= chars.size(); ++e) {
      texts.push_back(han.substr(chars[s].start_byte, chars[e - 1].end_byte - chars[s].start_byte));
    }
  }
  std::vector<Word> words;
  for (size_t i = 0; i < texts.size(); ++i) {
    words.push_back({texts[i], static_cast<uint32_t>(i + 1), 1.0f});
  }
  const TempTrie base = trieOf(words);
  const TempTrie user = trieOf({});
  const uint64_t points = sweepAllocationFailures([&]() -> Result<void> {
    QZ_TRY_ASSIGN(const List<QzEdge> out, tokenizer::searchCandidates(chars, base, user));
    EXPECT_EQ(out.size(), texts.size());
    return {};
  });
  EXPECT_GE(points, 4u);  // the output, its growth, the index grown twice
}

// Past 512 characters the decoder's positions go to the heap: one allocation before the path.
TEST_F(SegmentationFaults, DecodePositionsOnTheHeapPastTheStackRoom) {
  struct Case {
    size_t chars;
    size_t allocations;
  };
  for (const Case& c : {Case{512, 1}, Case{513, 2}, Case{700, 2}}) {
    SCOPED_TRACE(c.chars);
    for (size_t i = chars.size(); i < c.chars; ++i) text += "人";
    chars = scanText(text);
    ASSERT_EQ(chars.size(), c.chars);
    const Lattice lattice = completeLattice();
    EXPECT_EQ(sweepAllocationFailures([&] { return viterbi::decode(lattice); }), c.allocations);
  }
}

// A token that cannot be stored, or for which no index can be made, is not stored at all.
TEST_F(SegmentationFaults, AppendSearchTokenKeepsTheOutputWhole) {
  const QzEdge edge = edgeOver(chars, 2, 4, 4.0f);
  const uint64_t points = sweepAllocationFailures(
      [] { return tokenizer::SearchOutput{}; },
      [&](tokenizer::SearchOutput& out) {
        Result<void> added = tokenizer::appendSearchToken(out, edge, chars);
        EXPECT_EQ(out.edges.size(), added ? 1u : 0u);
        return added;
      });
  EXPECT_EQ(points, 2u);  // the index, then the token
}

Result<void> addPluginEdge(void*, Bytes, std::span<const QzChar> chars, Lattice& lattice) {
  return lattice.addEdge(edgeOver(chars, 0, 3, 1.0f, QzSource::plugin));
}

// Also over a text longer than 512 characters, whose per-call arrays are all on the heap.
TEST_F(SegmentationFaults, PipelineInEveryMode) {
  const Tokenizer tok = tokenizerOf(kUserWords, kBaseWords);
  std::string long_text = text;
  for (int i = 0; i < 600; ++i) long_text += "人";
  for (const std::string& input : {text, long_text}) {
    SCOPED_TRACE(input.size());
    for (Mode mode : {Mode::accurate, Mode::full, Mode::search}) {
      SCOPED_TRACE(static_cast<int>(mode));
      // Without a hook no mode needs a lattice: the output alone (with the per-call arrays
      // past 512 characters); with one, at least the lattice's edges and their growth, and the
      // output (the path, or the search list).
      EXPECT_GE(sweepAllocationFailures([&] { return tok.tokenizeMode(bytesOf(input), mode); }),
                input.size() > 512 ? 4u : 1u);
      EXPECT_GE(sweepAllocationFailures([&] {
                  return tok.tokenizeModeWithCandidates(bytesOf(input), mode, nullptr,
                                                         addPluginEdge);
                }),
                3u);
    }
  }
}

TEST(TokenizerFaults, InitReleasesTheBaseTrieWhenTheUserTrieFails) {
  EXPECT_EQ(sweepAllocationFailures([] { return Tokenizer::init(); }), 2u);
}

}  // namespace
