/*
 * Checks viterbi::decode, which picks the highest-scoring chain of edges from character 0 to the
 * end of a lattice, and what it returns when no chain exists. Table rows list edges by hand;
 * latticeOf turns a row into a lattice, and pathIds decodes it and reduces the result to word ids
 * for comparison. Rows decoded through pathIds also get unknown edges, so a rejected edge shows up
 * as id 0 and not as a failure. The order of edges within a row matters, because insertion order
 * settles ties between equal spans.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "decoder/viterbi.hpp"
#include "support/segment_fixture.hpp"

namespace {

using namespace seg_test;

constexpr float kInf = std::numeric_limits<float>::infinity();

// One lattice edge given by its span, score and an id that names it in expectations.
struct E {
  uint32_t start;
  uint32_t end;
  float score;
  uint32_t id;
  QzSource source = QzSource::base_dict;
};

// Adds the edges in the order given and the unknown edges last, so a listed edge precedes an
// unknown edge with the same span and wins an equal sum. Without with_unknown, the listed edges
// are the only way through the lattice.
Lattice latticeOf(std::span<const QzChar> chars, const std::vector<E>& edges,
                  bool with_unknown) {
  Lattice lattice = Lattice::init(static_cast<uint32_t>(chars.size()));
  for (const E& e : edges) {
    EXPECT_TRUE(lattice.addEdge(edgeOver(chars, e.start, e.end, e.score, e.source, e.id)));
  }
  if (with_unknown) {
    EXPECT_TRUE(lattice::addUnknownFallback(lattice, chars).has_value());
  }
  return lattice;
}

std::vector<uint32_t> pathIds(const std::vector<E>& edges, size_t chars_len) {
  // One byte per character, so chars_len is the length in characters that the edge spans count in.
  const auto chars = scanText(std::string(chars_len, 'x'));
  const Lattice lattice = latticeOf(chars, edges, true);
  Result<List<QzEdge>> path = viterbi::decode(lattice);
  EXPECT_TRUE(path.has_value());
  std::vector<uint32_t> ids;
  // EXPECT_TRUE lets the function run on after a failure, so this return keeps the loop from
  // dereferencing an error result.
  if (!path) return ids;
  uint32_t cursor = 0;
  for (const QzEdge& e : *path) {
    EXPECT_EQ(e.start_char, cursor);  // a chain from 0 to the end
    cursor = e.end_char;
    ids.push_back(e.word_id);
  }
  // Catches a path that stops short, which the check inside the loop can't see; an empty path
  // fails here too unless chars_len is 0.
  EXPECT_EQ(cursor, chars_len);
  return ids;
}

TEST(Viterbi, BestSumWithItsTieBreaks) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    size_t chars;
    std::vector<E> edges;
    std::vector<uint32_t> path;  // word ids; 0 is an unknown edge
  };
  // Ties compare the last edge into a position. In "X YZ = XY Z" both sums are 3 (1 + 2 and 2 +
  // 1), but YZ starts at 1 and Z at 2, so the path is 1, 3.
  const Case cases[] = {
      {"X Y = XY: the longer last edge wins", 2,
       {{0, 1, 1.0f, 1}, {1, 2, 1.0f, 2}, {0, 2, 2.0f, 3}}, {3}},
      {"X Y > XY", 2, {{0, 1, 1.0f, 1}, {1, 2, 1.5f, 2}, {0, 2, 2.0f, 3}}, {1, 2}},
      {"X Y < XY", 2, {{0, 1, 1.0f, 1}, {1, 2, 0.5f, 2}, {0, 2, 2.0f, 3}}, {3}},
      {"XY added after X Y still wins the tie", 2,
       {{0, 2, 2.0f, 3}, {0, 1, 1.0f, 1}, {1, 2, 1.0f, 2}}, {3}},
      {"X YZ = XY Z: the last edge starting earlier wins", 3,
       {{0, 1, 1.0f, 1}, {0, 2, 2.0f, 2}, {1, 3, 2.0f, 3}, {2, 3, 1.0f, 4}}, {1, 3}},
      {"equal spans and scores: first inserted wins", 2,
       {{0, 2, 4.0f, 7, QzSource::user_dict}, {0, 2, 4.0f, 8, QzSource::base_dict}}, {7}},
      {"equal spans: the greater score wins whatever the order", 2,
       {{0, 2, 4.0f, 7, QzSource::user_dict}, {0, 2, 4.5f, 8, QzSource::base_dict}}, {8}},
      {"only unknown edges", 3, {}, {0, 0, 0}},
      {"NaN edge never chosen", 2, {{0, 2, nan, 5}}, {0, 0}},
      {"-inf edge never chosen", 2, {{0, 2, -kInf, 5}}, {0, 0}},
      {"+inf edge beats every finite alternative", 3,
       {{0, 2, kInf, 5}, {0, 3, 1e30f, 6}, {2, 3, -1e30f, 9}}, {5, 9}},
      {"+inf sum is not replaced by a later +inf", 2,
       {{0, 1, kInf, 1}, {1, 2, 1.0f, 2}, {0, 2, kInf, 3}}, {3}},
      {"-inf after +inf gives NaN, never stored", 2, {{0, 1, kInf, 1}, {1, 2, -kInf, 2}},
       {1, 0}},
      // Sums are f32 from position 0 forward: 1e8 + 3 rounds back to 1e8, so B C adds
      // nothing while D adds one ulp (8); in exact or double arithmetic B C would win.
      {"single-precision forward sums", 3,
       {{0, 1, 1e8f, 1}, {1, 2, 3.0f, 2}, {2, 3, 3.0f, 3}, {1, 3, 5.0f, 4}}, {1, 4}},
      // 1e8 + 1 == 1e8 in f32: a tie, so the longer last edge wins.
      {"sums equal only as f32 tie", 2, {{0, 1, 1e8f, 1}, {1, 2, 1.0f, 2}, {0, 2, 1e8f, 3}},
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pathIds(c.edges, c.chars), c.path);
  }
}

TEST(Viterbi, PathHoldsCopiesOfTheWinningEdges) {
  const auto chars = scanText("中国");
  std::vector<QzEdge> path;
  {
    Lattice lattice = Lattice::init(2);
    // Both words span the whole text with score 3, so the one added first, user, must win; the
    // differing ids, pos_id and source show which edge was copied.
    QzEdge user = edgeOver(chars, 0, 2, 3.0f, QzSource::user_dict, 11);
    user.pos_id = 4;
    QzEdge base = edgeOver(chars, 0, 2, 3.0f, QzSource::base_dict, 12);
    ASSERT_TRUE(lattice.addEdge(user));
    ASSERT_TRUE(lattice.addEdge(base));
    ASSERT_TRUE(lattice::addUnknownFallback(lattice, chars));
    Result<List<QzEdge>> decoded = viterbi::decode(lattice);
    ASSERT_TRUE(decoded.has_value());
    // Copied out here because decoded ends with this block, just as the lattice does.
    path.assign(decoded->begin(), decoded->end());
  }  // the lattice is gone; the path stays valid
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].word_id, 11u);
  EXPECT_EQ(path[0].pos_id, 4u);
  EXPECT_EQ(path[0].source, QzSource::user_dict);
  // Two characters of three UTF-8 bytes each, so the byte end is 6 while the character end is 2.
  EXPECT_EQ(path[0].end_byte, 6u);
}

TEST(Viterbi, UnreachableEndIsNoPath) {
  const auto chars = scanText("abc");
  struct Case {
    const char* name;
    std::vector<E> edges;
  };
  // The text has 3 characters. In "gap" nothing enters position 2, so the edge from 2 to 3 can't
  // be used; in the last row edges do reach 3, but NaN and -inf sums don't count as reaching it.
  const Case cases[] = {
      {"no edge at all", {}},
      {"end never reached", {{0, 1, 1.0f, 1}, {1, 2, 1.0f, 2}}},
      {"gap", {{0, 1, 1.0f, 1}, {2, 3, 1.0f, 2}}},
      {"only non-finite ways in", {{0, 1, 1.0f, 1}, {1, 3, std::nanf(""), 2}, {1, 3, -kInf, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unknown edges would bridge every gap and give each row a path, so they are left out.
    const Lattice lattice = latticeOf(chars, c.edges, false);
    Result<List<QzEdge>> path = viterbi::decode(lattice);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), Error::NoPath);
  }
}

TEST(Viterbi, EmptySegmentHasTheEmptyPath) {
  // With no characters the start is already the end, so the result is a path without edges and not
  // NoPath.
  const Lattice lattice = Lattice::init(0);
  Result<List<QzEdge>> path = viterbi::decode(lattice);
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->empty());
}

}  // namespace
