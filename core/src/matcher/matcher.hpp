// The dictionary matcher: every word of a trie that starts at every character of a segment.
//
// Edges are handed to the sink the moment they are found, by start character ascending and, at
// one start, shortest first. Nothing is allocated and no state is kept; the trie and the
// characters are only read, so any number of matchers may run over one trie at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "error.hpp"
#include "lexicon/trie.hpp"
#include "types.hpp"

namespace matcher {

namespace detail {

// A character's code id is the same in every walk that reaches it, so it is looked up once:
// the window holds the id of every character in [first, first + kSize), and a walk that runs
// past it looks the rest up as it goes. The window covers a whole segment of the library's and
// lives on the stack.
class CodeIdWindow {
 public:
  static constexpr uint32_t kSize = 512;

  CodeIdWindow(const TempTrie::Walker& trie, std::span<const QzChar> chars) noexcept
      : trie_(trie), chars_(chars) {
    trie.codeIds(chars.first(std::min<size_t>(chars.size(), kSize)), ids_);
  }

  // Moves the window's start forward to `first`: the characters that leave it make room for
  // those that enter.
  void slideTo(uint32_t first) noexcept {
    const auto n = static_cast<uint32_t>(chars_.size());
    for (; first_ < first; ++first_) {
      const uint32_t entering = first_ + kSize;
      if (entering < n) ids_[first_ % kSize] = trie_.codeId(chars_[entering].codepoint);
    }
  }

  // The code id of character i, for i >= the window's start.
  [[nodiscard]] uint32_t at(uint32_t i) const noexcept {
    return i - first_ < kSize ? ids_[i % kSize] : trie_.codeId(chars_[i].codepoint);
  }

 private:
  const TempTrie::Walker& trie_;
  std::span<const QzChar> chars_;
  uint32_t first_ = 0;
  uint32_t ids_[kSize];
};

// The edge of a word found on the walk from `start` that reached `node` at character end - 1.
[[nodiscard]] inline QzEdge edgeOf(std::span<const QzChar> chars, const TempTrie::Walker& walk,
                                   QzSource source, uint32_t start, uint32_t end, uint32_t node,
                                   uint32_t word_id) noexcept {
  return QzEdge{
      .start_char = start,
      .end_char = end,
      .start_byte = chars[start].start_byte,
      .end_byte = chars[end - 1].end_byte,
      .word_id = word_id,
      .score = walk.score(node),
      .pos_id = walk.posId(node),
      .source = source,
      .flags = 0,
  };
}

// The walk from `start`, on from `node` at character `from`, handing out each word it passes.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> walkOn(std::span<const QzChar> chars, const TempTrie::Walker& walk,
                                  const CodeIdWindow& ids, QzSource source, uint32_t start,
                                  uint32_t from, uint32_t node, Ctx& ctx, Emit emit) noexcept {
  for (uint32_t i = from; i < chars.size(); ++i) {
    const uint64_t next = walk.step(node, chars[i].codepoint, ids.at(i));
    if (next == TempTrie::Walker::kNoNode) break;
    node = static_cast<uint32_t>(next);
    const uint32_t word_id = walk.wordId(node);
    if (word_id != 0) QZ_TRY(emit(ctx, edgeOf(chars, walk, source, start, i + 1, node, word_id)));
  }
  return {};
}

// A trie of pointer children only is small and in cache: its walks are taken one after the
// other.
template <class Ctx, class Emit, class Around>
[[nodiscard]] Result<void> walkOneByOne(std::span<const QzChar> chars,
                                        const TempTrie::Walker& walk, QzSource source, Ctx& ctx,
                                        Emit emit, Around& around) noexcept {
  const CodeIdWindow ids(walk, chars);
  const auto n = static_cast<uint32_t>(chars.size());
  for (uint32_t start = 0; start < n; ++start) {
    QZ_TRY(around.begin(start));
    QZ_TRY(walkOn(chars, walk, ids, source, start, start, 0, ctx, emit));
    QZ_TRY(around.end(start));
  }
  return {};
}

// A step into a large double-array mostly waits for memory, and the walks from different start
// characters do not depend on each other. So up to kLanes walks are under way at once, each one
// step further per round, and their misses overlap; a walk that ends hands its lane to the next
// start. Every state a walk reaches in its first kDepth steps is kept in its record, and the
// records are handed out as edges strictly by start, each start's edges shortest first; a walk
// still going after kDepth steps goes on alone when its turn comes. The edges and their order
// are thus exactly those of one walk after the other.
//
// With kOnlyStates (nothing inserted on top of the block) a step is the double-array's alone.
template <bool kOnlyStates, class Ctx, class Emit, class Around>
[[nodiscard]] Result<void> walkSideBySide(std::span<const QzChar> chars,
                                          const TempTrie::Walker& walk, QzSource source, Ctx& ctx,
                                          Emit emit, Around& around) noexcept {
  constexpr uint32_t kLanes = 32;
  constexpr uint32_t kDepth = 16;
  // Records of the starts not yet handed out, by start modulo kRecords: the oldest start still
  // walking holds back at most this many.
  constexpr uint32_t kRecords = 64;
  struct Walk {
    uint32_t node;
    uint32_t depth;  // steps taken, and states kept
    bool going;      // no missing transition met yet
    bool done;       // no further round for this walk
    uint32_t states[kDepth];
  };

  const auto n = static_cast<uint32_t>(chars.size());
  CodeIdWindow ids(walk, chars);
  const auto stepAt = [&](uint32_t node, uint32_t i) noexcept {
    if constexpr (kOnlyStates) {
      return walk.datStep(node, ids.at(i));
    } else {
      return walk.step(node, chars[i].codepoint, ids.at(i));
    }
  };
  Walk records[kRecords];
  // The walks under way, one lane each: the start, the node reached and the next character.
  uint32_t lane_start[kLanes];
  uint32_t lane_node[kLanes];
  uint32_t lane_at[kLanes];
  uint32_t lane_count = 0;
  uint32_t oldest = 0;      // the first start not handed out
  uint32_t next_start = 0;  // the first start not begun
  while (oldest < n) {
    // Begin walks while a lane and a record are free. The first step, from the root, is taken
    // here: most characters of a text that mixes scripts begin no word, and their walks then
    // need no lane at all.
    while (lane_count < kLanes && next_start < n && next_start - oldest < kRecords) {
      const uint32_t start = next_start++;
      Walk& record = records[start % kRecords];
      const uint64_t first = stepAt(0, start);
      if (first == TempTrie::Walker::kNoNode) {
        record.depth = 0;
        record.going = false;
        record.done = true;
        continue;
      }
      record.done = false;
      record.states[0] = static_cast<uint32_t>(first);
      lane_start[lane_count] = start;
      lane_node[lane_count] = static_cast<uint32_t>(first);
      lane_at[lane_count] = start + 1;
      ++lane_count;
    }

    // The states this round's steps read are asked for first, all at once, so that their
    // misses overlap whatever the processor's window holds.
    for (uint32_t k = 0; k < lane_count; ++k) {
      const uint32_t i = lane_at[k];
      if (i < n && i - lane_start[k] < kDepth) walk.prefetchStep(lane_node[k], ids.at(i));
    }
    // One round: every walk under way takes one step; those that end leave their lane. A walk
    // ends at a missing transition, at the end of the text, or after kDepth steps (then still
    // going).
    for (uint32_t k = 0; k < lane_count;) {
      const uint32_t start = lane_start[k];
      const uint32_t i = lane_at[k];
      const bool room = i < n && i - start < kDepth;
      const uint64_t next = room ? stepAt(lane_node[k], i) : TempTrie::Walker::kNoNode;
      if (next != TempTrie::Walker::kNoNode) {
        records[start % kRecords].states[i - start] = static_cast<uint32_t>(next);
        lane_node[k] = static_cast<uint32_t>(next);
        lane_at[k] = i + 1;
        ++k;
        continue;
      }
      // Only the walk's outcome: its kept states stay as they are.
      Walk& record = records[start % kRecords];
      record.node = lane_node[k];
      record.depth = i - start;
      record.going = i < n && i - start == kDepth;
      record.done = true;
      --lane_count;
      lane_start[k] = lane_start[lane_count];
      lane_node[k] = lane_node[lane_count];
      lane_at[k] = lane_at[lane_count];
    }

    // Hand out the finished walks, in start order, up to the oldest one still under way.
    for (; oldest < next_start && records[oldest % kRecords].done; ++oldest) {
      const Walk& record = records[oldest % kRecords];
      QZ_TRY(around.begin(oldest));
      for (uint32_t d = 0; d < record.depth; ++d) {
        const uint32_t reached = record.states[d];
        const uint32_t word_id = walk.wordId(reached);
        if (word_id != 0) {
          QZ_TRY(emit(ctx, edgeOf(chars, walk, source, oldest, oldest + d + 1, reached, word_id)));
        }
      }
      // Still inside a word after kDepth steps: the walk goes on by itself.
      if (record.going) {
        QZ_TRY(walkOn(chars, walk, ids, source, oldest, oldest + kDepth, record.node, ctx, emit));
      }
      QZ_TRY(around.end(oldest));
    }
    ids.slideTo(oldest);
  }
  return {};
}

}  // namespace detail

// matchAllSource (below), also calling around.begin(start) before the edges of each start
// character and around.end(start) after them, for every start in order, whether it has edges
// or not. Both return Result<void>; an error stops the matcher and is returned unchanged.
template <class Ctx, class Emit, class Around>
[[nodiscard]] Result<void> matchAllSourceAround(std::span<const QzChar> chars,
                                                const TempTrie& trie, QzSource source, Ctx& ctx,
                                                Emit emit, Around& around) noexcept {
  // An empty trie can hold at most the empty word, which is never reported: nothing to walk.
  if (trie.isEmpty()) {
    for (uint32_t start = 0; start < chars.size(); ++start) {
      QZ_TRY(around.begin(start));
      QZ_TRY(around.end(start));
    }
    return {};
  }
  const TempTrie::Walker walk = trie.walker();
  if (!walk.hasStates()) return detail::walkOneByOne(chars, walk, source, ctx, emit, around);
  if (walk.onlyStates()) {
    return detail::walkSideBySide<true>(chars, walk, source, ctx, emit, around);
  }
  return detail::walkSideBySide<false>(chars, walk, source, ctx, emit, around);
}

// Calls emit(ctx, edge) for every occurrence of every word of `trie` in `chars`, each edge
// stamped with `source`. emit takes (Ctx&, const QzEdge&) and returns Result<void>; its first
// error stops the matcher and is returned unchanged. chars.size() must fit in u32.
//
// The walk from a start character takes one trie step per character and ends at the first
// missing transition. Nodes that end no word are passed through; the root is never read, so an
// empty word never becomes an edge. Edges come by start character ascending and, at one start,
// shortest first.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> matchAllSource(std::span<const QzChar> chars, const TempTrie& trie,
                                          QzSource source, Ctx& ctx, Emit emit) noexcept {
  struct Nothing {
    static Result<void> begin(uint32_t) noexcept { return {}; }
    static Result<void> end(uint32_t) noexcept { return {}; }
  } nothing;
  return matchAllSourceAround(chars, trie, source, ctx, emit, nothing);
}

// The base-dictionary pass: matchAllSource with source base_dict.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> matchAll(std::span<const QzChar> chars, const TempTrie& trie,
                                    Ctx& ctx, Emit emit) noexcept {
  return matchAllSource(chars, trie, QzSource::base_dict, ctx, emit);
}

}  // namespace matcher
