// TempTrie when memory runs out: every allocation of each operation is made to fail in turn, and
// the trie must then be in the state the failed step leaves (and, under LeakSanitizer, nothing
// may leak).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alloc.hpp"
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

// Runs scenario(n) for n = 1, 2, ... until it reports that the n-th allocation was not needed
// (the operation ran to its end); returns the number of runs in which an allocation failed.
template <class Scenario>
uint64_t failEachAllocation(Scenario scenario) {
  for (uint64_t n = 1; n <= 10'000; ++n) {
    if (!scenario(n)) return n - 1;
  }
  ADD_FAILURE() << "the operation never ran to its end";
  return 0;
}

// Runs op with the n-th allocation failing; true when that allocation happened.
template <class Op>
bool withFailureAt(uint64_t n, Op op) {
  alloc::fault::failAt(n);
  op();
  alloc::fault::disarm();
  return alloc::fault::fired();
}

std::optional<uint32_t> walk(const TempTrie& trie, std::u32string_view word, size_t& steps) {
  uint32_t node = 0;
  for (steps = 0; steps < word.size(); ++steps) {
    const auto next = trie.child(node, static_cast<uint32_t>(word[steps]));
    if (!next) return node;
    node = *next;
  }
  return node;
}

bool isLinkTarget(const TempTrie& trie, uint32_t target) {
  for (uint32_t node = 0; node < trie.nodeCount(); ++node) {
    for (size_t i = 0; i < trie.childCount(node); ++i) {
      if (trie.childAt(node, i).node == target) return true;
    }
  }
  return false;
}

TEST(TrieFault, InitFailsCleanly) {
  const uint64_t failures = failEachAllocation([](uint64_t n) {
    std::optional<Result<TempTrie>> trie;
    const bool fired = withFailureAt(n, [&] { trie.emplace(TempTrie::init()); });
    if (fired) {
      EXPECT_TRUE(!trie->has_value() && trie->error() == Error::OutOfMemory) << n;
    } else {
      EXPECT_TRUE(trie->has_value() && (*trie)->isEmpty()) << n;
    }
    return fired;
  });
  EXPECT_GE(failures, 1u);
}

// How a failed insertion or childOrCreate left the trie.
struct Outcome {
  bool clean = false;        // the failing step appended no node
  bool unreachable = false;  // it appended a node whose link it could not store
};

// Checks the state after a failure while appending the nodes of `word`: every node that the
// failed call made is on the word's path, except possibly the last one made, which then has no
// link to it; and no node holds the word's values.
Outcome expectStateAfterFailedInsert(const TempTrie& trie, std::u32string_view word,
                                     size_t existing_steps, size_t nodes_before,
                                     uint32_t word_id) {
  Outcome outcome;
  size_t steps = 0;
  walk(trie, word, steps);
  EXPECT_LT(steps, word.size());
  EXPECT_GE(steps, existing_steps);
  const size_t made = trie.nodeCount() - nodes_before;
  const size_t on_path = steps - existing_steps;
  if (made == on_path) {
    outcome.clean = true;
  } else if (made == on_path + 1) {
    outcome.unreachable = true;
    EXPECT_FALSE(isLinkTarget(trie, static_cast<uint32_t>(trie.nodeCount() - 1)));
  } else {
    ADD_FAILURE() << made << " nodes made for " << on_path << " steps";
  }
  for (uint32_t node = 0; node < trie.nodeCount(); ++node) {
    EXPECT_NE(trie.wordId(node), word_id) << "the failed word's id is at node " << node;
  }
  return outcome;
}

TEST(TrieFault, InsertKeepsTheNodesMadeSoFarAndAtMostOneUnreachableNode) {
  struct Case {
    const char* name;
    std::vector<std::u32string> before;  // words inserted first
    std::u32string word;
    size_t existing_steps;  // leading code points of `word` that `before` already spelt
  };
  const Case cases[] = {
      // Twelve new nodes: the node list has to grow on the way.
      {"into an empty trie", {}, U"abcdefghijkl", 0},
      // Branches at a node with one link (its link list grows), then at a node without links.
      {"branching from existing words", {U"ab", U"abc", U"x"}, U"a\u4E2D\U00020000d", 1},
      {"with a character of every width", {U"\u00E9"}, U"\u00E9\u4E2D\U0001F600z", 1},
  };
  Outcome seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string word = utf8(c.word);
    failEachAllocation([&](uint64_t n) {
      TempTrie trie = newTrie();
      for (const auto& w : c.before) {
        if (!trie.insert(bytesOf(utf8(w)), 1, 1.0f, 1)) std::abort();
      }
      const size_t nodes_before = trie.nodeCount();
      Result<void> result;
      const bool fired =
          withFailureAt(n, [&] { result = trie.insert(bytesOf(word), 777, 2.0f, 3); });
      if (!fired) {
        EXPECT_TRUE(result.has_value()) << n;
        return false;
      }
      EXPECT_EQ(result, Result<void>(fail(Error::OutOfMemory))) << n;
      const Outcome outcome =
          expectStateAfterFailedInsert(trie, c.word, c.existing_steps, nodes_before, 777);
      seen.clean |= outcome.clean;
      seen.unreachable |= outcome.unreachable;
      // The words inserted before are untouched, and the insertion can be made again.
      for (const auto& w : c.before) {
        size_t steps = 0;
        const auto node = walk(trie, w, steps);
        EXPECT_TRUE(steps == w.size() && trie.wordId(*node) == 1) << n;
      }
      EXPECT_TRUE(trie.insert(bytesOf(word), 777, 2.0f, 3).has_value()) << n;
      size_t steps = 0;
      const auto node = walk(trie, c.word, steps);
      EXPECT_EQ(steps, c.word.size()) << n;
      EXPECT_EQ(trie.wordId(*node), 777u) << n;
      return true;
    });
  }
  EXPECT_TRUE(seen.clean) << "no failure happened while appending a node";
  EXPECT_TRUE(seen.unreachable) << "no failure happened while storing a link";
}

TEST(TrieFault, InsertAfterAZeroStateLoad) {
  const TempTrie::DatNode no_states[1] = {};
  failEachAllocation([&](uint64_t n) {
    TempTrie trie = newTrie();
    if (!trie.loadDat(std::span(no_states, 0), {}, {}, {})) std::abort();
    Result<void> result;
    const bool fired = withFailureAt(n, [&] { result = trie.insert(bytesOf("ab"), 5, 1.0f, 0); });
    if (!fired) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(trie.nodeCount(), 3u);
      return false;
    }
    EXPECT_FALSE(result.has_value()) << n;
    // Either the root could not be appended (no node at all), or it exists and the failure came
    // later, leaving the state of a failed insertion into an empty trie.
    if (trie.nodeCount() != 0) expectStateAfterFailedInsert(trie, U"ab", 0, 1, 5);
    return true;
  });
}

TEST(TrieFault, ChildOrCreateLeavesNoLinkToANodeItCouldNotLink) {
  Outcome seen;
  // Parents at several node counts and with zero or one link, so that the node list and the link
  // lists are met at different fill levels.
  for (uint32_t chain = 1; chain <= 20; ++chain) {
    for (const bool from_root : {false, true}) {
      SCOPED_TRACE(std::to_string(chain) + (from_root ? " from the root" : " from the end"));
      failEachAllocation([&](uint64_t n) {
        TempTrie trie = newTrie();
        if (!trie.insert(bytesOf(std::string(chain, 'a')), 1, 1.0f, 0)) std::abort();
        const uint32_t parent = from_root ? 0 : chain;
        const size_t nodes_before = trie.nodeCount();
        Result<uint32_t> made = fail(Error::Io);
        const bool fired = withFailureAt(n, [&] { made = trie.childOrCreate(parent, 'b'); });
        if (!fired) {
          EXPECT_EQ(made, Result<uint32_t>(static_cast<uint32_t>(nodes_before)));
          EXPECT_EQ(trie.child(parent, 'b'), std::optional<uint32_t>(nodes_before));
          return false;
        }
        EXPECT_EQ(made, Result<uint32_t>(fail(Error::OutOfMemory))) << n;
        EXPECT_FALSE(trie.child(parent, 'b').has_value()) << n;
        if (trie.nodeCount() == nodes_before) {
          seen.clean = true;
        } else {
          EXPECT_EQ(trie.nodeCount(), nodes_before + 1) << n;
          EXPECT_FALSE(isLinkTarget(trie, static_cast<uint32_t>(nodes_before))) << n;
          seen.unreachable = true;
        }
        // The earlier links still work, and a second attempt links a fresh node.
        EXPECT_EQ(trie.child(0, 'a'), std::optional<uint32_t>(1));
        const auto again = trie.childOrCreate(parent, 'b');
        EXPECT_EQ(again, Result<uint32_t>(static_cast<uint32_t>(trie.nodeCount() - 1)));
        return true;
      });
    }
  }
  EXPECT_TRUE(seen.clean);
  EXPECT_TRUE(seen.unreachable);

  // Following an existing link allocates nothing.
  TempTrie trie = newTrie();
  if (!trie.insert(bytesOf("a"), 1, 1.0f, 0)) std::abort();
  Result<uint32_t> found = fail(Error::Io);
  EXPECT_FALSE(withFailureAt(1, [&] { found = trie.childOrCreate(0, 'a'); }));
  EXPECT_EQ(found, Result<uint32_t>(1u));
}

// U+4E2D (id 7) and U+4E2D U+56FD (id 8), padded with unreachable states so that the node list
// has to grow for the mirror nodes.
struct Block {
  std::vector<TempTrie::DatNode> nodes;
  std::vector<uint32_t> codepoints, base, check;
};

const Block& block() {
  static const Block kBlock = [] {
    Block b{{{0, 0.0f}, {7, 2.0f}, {8, 5.0f}}, {0x4E2D, 0x56FD}, {0, 0, 0}, {0, 1, 2}};
    b.nodes.resize(40, {0, 0.0f});
    b.base.resize(40, 0);
    b.check.resize(40, 0);
    return b;
  }();
  return kBlock;
}

template <class Items>
bool equals(const Items& got, const std::vector<uint32_t>& want) {
  return std::equal(got.begin(), got.end(), want.begin(), want.end());
}

bool hasMirrorNodes(const TempTrie& trie) {
  const auto& nodes = block().nodes;
  if (trie.nodeCount() != nodes.size()) return false;
  for (uint32_t s = 0; s < nodes.size(); ++s) {
    if (trie.wordId(s) != nodes[s].word_id || trie.score(s) != nodes[s].score ||
        trie.posId(s) != 0 || trie.childCount(s) != 0) {
      return false;
    }
  }
  return true;
}

TEST(TrieFault, LoadDatKeepsTheStepsDoneBeforeTheFailure) {
  const Block& b = block();
  bool stage_seen[3] = {};
  // Into a new trie, and into one holding words, whose links the load releases.
  for (const bool with_words : {false, true}) {
    SCOPED_TRACE(with_words ? "trie with words" : "new trie");
    failEachAllocation([&](uint64_t n) {
      TempTrie trie = newTrie();
      if (with_words) {
        for (const char* w : {"ab", "ac", "b"}) {
          if (!trie.insert(bytesOf(w), 1, 1.0f, 0)) std::abort();
        }
      }
      Result<void> result;
      const bool fired = withFailureAt(n, [&] {
        result = trie.loadDat(b.nodes, b.codepoints, b.base, b.check);
      });
      if (!fired) {
        EXPECT_TRUE(result.has_value());
        EXPECT_TRUE(hasMirrorNodes(trie) && equals(trie.datCodepoints(), b.codepoints) &&
                    equals(trie.datBase(), b.base) && equals(trie.datCheck(), b.check));
        return false;
      }
      EXPECT_EQ(result, Result<void>(fail(Error::OutOfMemory))) << n;
      // The steps run in order (nodes, code points, then base and check together, which the
      // trie keeps in one list of states) and none is undone, so the finished ones form a
      // prefix and the rest are empty.
      const bool done[3] = {hasMirrorNodes(trie), equals(trie.datCodepoints(), b.codepoints),
                            equals(trie.datBase(), b.base) && equals(trie.datCheck(), b.check)};
      size_t stage = 0;
      while (stage < 3 && done[stage]) ++stage;
      EXPECT_LT(stage, 3u) << n;
      EXPECT_TRUE(stage > 0 || trie.nodeCount() == 0) << n;
      EXPECT_TRUE(stage > 1 || trie.datCodepoints().empty()) << n;
      EXPECT_TRUE(trie.datBase().empty() && trie.datCheck().empty()) << n;
      if (stage < 3) stage_seen[stage] = true;
      // A half-loaded block finds nothing, and reads nothing outside its lists.
      for (const uint32_t cp : {0x4E2Du, 0x56FDu, 0x61u, 0x62u}) {
        EXPECT_FALSE(trie.child(0, cp).has_value()) << n;
      }
      return true;
    });
  }
  for (size_t stage = 0; stage < 3; ++stage) {
    EXPECT_TRUE(stage_seen[stage]) << "no failure after " << stage << " steps";
  }
}

TEST(TrieFault, LoadDatNodesLeavesNoNodesWhenItCannotReserve) {
  failEachAllocation([](uint64_t n) {
    TempTrie trie = newTrie();
    for (const char* w : {"ab", "ac", "\xE4\xB8\xAD"}) {
      if (!trie.insert(bytesOf(w), 1, 1.0f, 0)) std::abort();
    }
    Result<void> result;
    const bool fired = withFailureAt(n, [&] { result = trie.loadDatNodes(block().nodes); });
    if (!fired) {
      EXPECT_TRUE(result.has_value());
      EXPECT_TRUE(hasMirrorNodes(trie));
      return false;
    }
    EXPECT_EQ(result, Result<void>(fail(Error::OutOfMemory))) << n;
    EXPECT_EQ(trie.nodeCount(), 0u) << n;
    EXPECT_FALSE(trie.child(0, 'a').has_value()) << n;
    return true;
  });
}

}  // namespace
