/*
 * Checks which candidate edges the lattice holds for a segment and in what order they come back.
 * Text is scanned into characters, dictionary edges from both tries and rule edges are gathered by
 * buildCandidates, and addUnknownFallback then appends the one-character edges, so the two must
 * run in that order. Other tests fill a lattice by hand through addEdge or reserveEdges and
 * addEdgeInRoom. Results are reduced to start, end and source and compared both with the flat
 * insertion list and with the buckets per start. The rest covers user tombstones, the empty
 * segment and edges that stop the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lattice/lattice.hpp"
#include "support/segment_fixture.hpp"

namespace {

using namespace seg_test;

// The lambda captures nothing: edgesFrom hands the vector back to it as the context argument. The
// result therefore keeps the order of the visit, which is what the tests compare.
std::vector<Span> bucketOf(const Lattice& lattice, uint32_t start) {
  std::vector<Span> out;
  lattice.edgesFrom(start, out, [](std::vector<Span>& o, const QzEdge& e) {
    o.push_back({e.start_char, e.end_char, e.source});
  });
  return out;
}

// Base comes before user in the arguments although user edges enter first. Both have the same
// type, so a swap would compile and show up only as wrong sources. The checks are EXPECT because
// ASSERT returns from the function and cannot be used in one that returns a Lattice.
Lattice fullLattice(std::span<const QzChar> chars, const TempTrie& base, const TempTrie& user) {
  Result<Lattice> lattice = lattice::buildCandidates(chars, base, user);
  EXPECT_TRUE(lattice.has_value());
  EXPECT_TRUE(lattice::addUnknownFallback(*lattice, chars).has_value());
  return std::move(*lattice);
}

// Within one source the edges go by start and then by length. 国人 is in both tries, and both copies
// of the span 1 to 3 are kept, told apart by their source.
TEST(Lattice, EdgesEnterUserThenBaseThenRuleThenUnknown) {
  const auto chars = scanText("中国人x");
  const TempTrie user = trieOf({{"中国", 1, 2.0f}, {"国人", 2, 1.0f}});
  const TempTrie base = trieOf({{"中", 3, 1.0f}, {"中国人", 4, 3.0f}, {"国人", 5, 1.0f}});
  const Lattice lattice = fullLattice(chars, base, user);

  EXPECT_EQ(spansOf(lattice.edges()),
            (std::vector<Span>{{0, 2, kUser}, {1, 3, kUser}, {0, 1, kBase}, {0, 3, kBase},
                               {1, 3, kBase}, {3, 4, kRule}, {0, 1, kUnknown}, {1, 2, kUnknown},
                               {2, 3, kUnknown}, {3, 4, kUnknown}}));
  // A bucket is the flat list filtered by start, with its order unchanged. For start 0 that picks
  // entries 0, 2, 3 and 6 of the list above.
  EXPECT_EQ(bucketOf(lattice, 0),
            (std::vector<Span>{{0, 2, kUser}, {0, 1, kBase}, {0, 3, kBase}, {0, 1, kUnknown}}));
  EXPECT_EQ(bucketOf(lattice, 1),
            (std::vector<Span>{{1, 3, kUser}, {1, 3, kBase}, {1, 2, kUnknown}}));
  EXPECT_EQ(bucketOf(lattice, 2), (std::vector<Span>{{2, 3, kUnknown}}));
  EXPECT_EQ(bucketOf(lattice, 3), (std::vector<Span>{{3, 4, kRule}, {3, 4, kUnknown}}));
  EXPECT_TRUE(bucketOf(lattice, 4).empty());  // start == char_len
  EXPECT_TRUE(bucketOf(lattice, 99).empty());

  // The edges carry the word's values and the characters' byte offsets.
  const QzEdge& whole = lattice.edges()[3];
  // Entry 3 is the base word 中国人: three characters of three bytes each, hence bytes 0 to 9.
  EXPECT_EQ(whole.word_id, 4u);
  EXPECT_EQ(whole.score, 3.0f);
  EXPECT_EQ(whole.start_byte, 0u);
  EXPECT_EQ(whole.end_byte, 9u);
}

TEST(Lattice, BucketsKeepInsertionOrderWhateverTheStartOrder) {
  const auto chars = scanText("abcd");
  Lattice lattice = Lattice::init(4);
  // Interleaved starts, and an exact duplicate: all kept, each bucket in insertion order.
  const std::vector<Span> added = {{2, 4, kRule}, {0, 1, kBase}, {2, 3, kBase}, {0, 4, kUser},
                                   {2, 4, kRule}, {0, 1, kBase}, {3, 4, kUnknown}};
  for (const Span& s : added) {
    ASSERT_TRUE(lattice.addEdge(edgeOver(chars, s.start, s.end, 1.0f, s.source)).has_value());
  }
  EXPECT_EQ(spansOf(lattice.edges()), added);
  EXPECT_EQ(bucketOf(lattice, 0),
            (std::vector<Span>{{0, 1, kBase}, {0, 4, kUser}, {0, 1, kBase}}));
  // No edge starts at 1, although the edge from 0 to 4 passes over it. Buckets go by the start
  // alone.
  EXPECT_TRUE(bucketOf(lattice, 1).empty());
  EXPECT_EQ(bucketOf(lattice, 2),
            (std::vector<Span>{{2, 4, kRule}, {2, 3, kBase}, {2, 4, kRule}}));
  EXPECT_EQ(bucketOf(lattice, 3), (std::vector<Span>{{3, 4, kUnknown}}));
}

// Runs in start order are kept apart by their boundaries alone up to a few, and the buckets are
// chained beyond: either way every bucket, and the walk over all of them by start, must list
// its edges in insertion order. Orders from one sorted run to every edge its own run, some
// added in room after a reservation as the unknown fallback adds them.
TEST(Lattice, BucketsMatchInsertionOrderForAnyNumberOfRuns) {
  constexpr uint32_t kChars = 12;
  const auto chars = scanText("abcdefghijkl");
  // The fixed seed gives the same orders on each execution, so a failure can be repeated.
  std::mt19937 rng(3);
  for (uint32_t runs = 1; runs <= 14; ++runs) {
    for (const bool random_order : {false, true}) {
      SCOPED_TRACE(testing::Message() << runs << " runs" << (random_order ? ", shuffled" : ""));
      std::vector<Span> added;
      for (uint32_t r = 0; r < runs; ++r) {
        std::vector<uint32_t> starts;
        // The bound is drawn again at each check of the condition. It lies between 1 and 5, so a
        // run gets at least one start and at most five.
        for (uint32_t k = 0; k < 1 + rng() % 5; ++k) starts.push_back(rng() % kChars);
        // Sorting makes the starts of one round a single run. Neighbouring rounds can still merge
        // when the next begins at or after the last start, so the loop value is an upper limit for
        // the sorted case.
        if (!random_order) std::sort(starts.begin(), starts.end());
        for (const uint32_t start : starts) {
          // The end lies between start + 1 and kChars. For start 11 the modulus is 1, which leaves
          // 12 as the one possible end.
          added.push_back({start, start + 1 + static_cast<uint32_t>(rng() % (kChars - start)),
                           r % 2 == 0 ? kBase : kUser});
        }
      }
      Lattice lattice = Lattice::init(kChars);
      for (const Span& e : added) {
        ASSERT_TRUE(lattice.addEdge(edgeOver(chars, e.start, e.end, 1.0f, e.source)).has_value());
      }
      // The unknown fallback's way: room first, then edges in start order.
      ASSERT_TRUE(lattice.reserveEdges(kChars).has_value());
      for (uint32_t start = 0; start < kChars; ++start) {
        lattice.addEdgeInRoom(edgeOver(chars, start, start + 1, -10.0f, kUnknown));
        added.push_back({start, start + 1, kUnknown});
      }
      ASSERT_EQ(spansOf(lattice.edges()), added);
      std::vector<Span> by_start;
      // The range includes kChars itself, where no edge can start, so the end position must give
      // an empty bucket.
      for (uint32_t start = 0; start <= kChars; ++start) {
        std::vector<Span> want;
        // A plain scan of the insertion list serves as the reference, independent of how the
        // lattice links its buckets.
        for (const Span& e : added) {
          if (e.start == start) want.push_back(e);
        }
        EXPECT_EQ(bucketOf(lattice, start), want) << "start " << start;
        by_start.insert(by_start.end(), want.begin(), want.end());
      }
      std::vector<Span> walked;
      // Walking by start must equal the buckets joined end to end, which by_start has collected on
      // the way.
      lattice.edgesByStart(walked, [](std::vector<Span>& o, const QzEdge& e) {
        o.push_back({e.start_char, e.end_char, e.source});
      });
      EXPECT_EQ(walked, by_start);
    }
  }
}

TEST(Lattice, ManyEdgesSurviveGrowth) {
  // Far more edges than the first reservation: the chains must survive every reallocation.
  const auto chars = scanText("ab");
  Lattice lattice = Lattice::init(2);
  for (int i = 0; i < 1000; ++i) {
    // Alternating starts begin a new run at nearly every second edge, far beyond the few that
    // boundaries alone can separate.
    const uint32_t start = static_cast<uint32_t>(i % 2);
    ASSERT_TRUE(lattice.addEdge(edgeOver(chars, start, 2, static_cast<float>(i))).has_value());
  }
  for (uint32_t start = 0; start < 2; ++start) {
    std::vector<float> scores;
    lattice.edgesFrom(start, scores, [](std::vector<float>& s, const QzEdge& e) {
      s.push_back(e.score);
    });
    ASSERT_EQ(scores.size(), 500u);
    for (size_t k = 0; k < scores.size(); ++k) {
      // Edge i has score i and start i % 2, so the k-th edge of a bucket is number 2 * k + start.
      // In bucket 1, k = 3 must give 7.
      EXPECT_EQ(scores[k], static_cast<float>(2 * k + start));
    }
  }
}

TEST(Lattice, EmptySegmentAllocatesNothingAndHasNoEdges) {
  const TempTrie empty = trieOf({});
  Result<Lattice> lattice = lattice::buildCandidates({}, empty, empty);
  ASSERT_TRUE(lattice.has_value());
  EXPECT_EQ(lattice->charLen(), 0u);
  ASSERT_TRUE(lattice::addUnknownFallback(*lattice, {}).has_value());
  EXPECT_TRUE(lattice->edges().empty());
  // With no characters, start 0 is already the end position.
  EXPECT_TRUE(bucketOf(*lattice, 0).empty());
}

TEST(Lattice, UnknownFallbackCoversEveryCharacterOnce) {
  const auto chars = scanText("é中😀");
  const TempTrie base = trieOf({{"é中😀", 1, 9.0f}});
  // The word covering the whole text takes entry 0, so the unknown edges begin at entry 1. They
  // appear even though a dictionary word already covers their characters.
  const TempTrie user = trieOf({});
  const Lattice lattice = fullLattice(chars, base, user);
  ASSERT_EQ(lattice.edges().size(), 4u);
  // The characters take 2, 3 and 4 bytes, which puts the boundaries at 0, 2, 5 and 9.
  const uint32_t bytes[][2] = {{0, 2}, {2, 5}, {5, 9}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fieldsOf(lattice.edges()[1 + i]),
              (EdgeFields{i, i + 1, bytes[i][0], bytes[i][1], 0, -10.0f, 0, kUnknown, 0}));
  }
}

TEST(Lattice, UserTombstonesAreDroppedAndBaseWordsNever) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  struct Case {
    float score;
    bool user_kept;
  };
  // The limit itself, -1000000, counts as a tombstone. The float nearest to -999999.9 is
  // -999999.875, still distinct from the limit, so that word stays. NaN is kept as well, in line
  // with an ordered comparison, which is false for NaN.
  const Case cases[] = {
      {-1000000.0f, false}, {-999999.9f, true}, {-kInf, false},
      {nan, true},          {-2e30f, false},    {kInf, true},
  };
  const auto chars = scanText("中国");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    // Both tries hold the same word with the same score, so a difference in the outcome can come
    // only from the source.
    const TempTrie user = trieOf({{"中国", 1, c.score}});
    const TempTrie base = trieOf({{"中国", 2, c.score}});
    Result<Lattice> lattice = lattice::buildCandidates(chars, base, user);
    ASSERT_TRUE(lattice.has_value());
    std::vector<Span> expected;
    if (c.user_kept) expected.push_back({0, 2, kUser});
    expected.push_back({0, 2, kBase});  // a base word is never a tombstone
    EXPECT_EQ(spansOf(lattice->edges()), expected);

    QzEdge probe = edgeOver(chars, 0, 2, c.score, kUser);
    EXPECT_EQ(lattice::isTombstone(probe), !c.user_kept);
    for (QzSource other : {kBase, kRule, kUnknown, QzSource::plugin}) {
      probe.source = other;
      EXPECT_FALSE(lattice::isTombstone(probe));
    }
  }
}

TEST(LatticeDeathTest, AddEdgeOutsideTheSegmentStopsTheProcess) {
  // In this style the child process runs the test binary again up to the death statement instead
  // of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto chars = scanText("ab");
  const QzEdge empty_edge = bareEdge(1, 1);
  const QzEdge backwards = bareEdge(2, 1);
  const QzEdge past_end = bareEdge(1, 3);
  // An edge must satisfy start < end <= charLen. The three break it by equality, by reversed order
  // and by an end of 3 in a lattice of 2.
  for (const QzEdge& bad : {empty_edge, backwards, past_end}) {
    // The lattice is built inside the statement, so it exists in the dying child. The empty
    // pattern accepts whatever is printed; only the death is tested.
    EXPECT_DEATH(
        {
          Lattice lattice = Lattice::init(2);
          (void)lattice.addEdge(bad);
        },
        "");
  }
  // A lattice of no characters takes no edge at all.
  EXPECT_DEATH(
      {
        Lattice lattice = Lattice::init(0);
        (void)lattice.addEdge(bareEdge(0, 1));
      },
      "");
}

}  // namespace
