#include "decoder/viterbi.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "matcher/matcher.hpp"
#include "matcher/rule_matcher.hpp"
#include "scratch.hpp"

namespace viterbi {

namespace {
constexpr float kUnreached = -std::numeric_limits<float>::infinity();
// Positions of a segment of up to 512 characters (every segment the library cuts) stay on the
// stack.
constexpr size_t kStackPositions = 513;
}  // namespace

void decodeEmit(DecodeCtx& state, const QzEdge& edge) noexcept {
  const float candidate = state.base_score + edge.score;
  Position& into = state.positions[edge.end_char];
  // A selection, not a branch: whether an edge improves on the best way into its end is as good
  // as random, and a mispredicted branch per edge would cost more than the store.
  const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(!(candidate > into.score));
  const Position improved{.score = candidate, .prev = static_cast<uint32_t>(&edge - state.edges)};
  into = std::bit_cast<Position>((std::bit_cast<uint64_t>(into) & keep) |
                                 (std::bit_cast<uint64_t>(improved) & ~keep));
}

Result<List<QzEdge>> decode(const Lattice& lattice) noexcept {
  const uint32_t n = lattice.charLen();
  if (n == 0) return List<QzEdge>();
  const size_t count = static_cast<size_t>(n) + 1;

  // A position's sum and its last edge side by side, in one block; the edge is kept by its
  // index in the lattice and copied only onto the path.
  Scratch<Position, kStackPositions> positions;
  QZ_TRY(positions.init(count));
  for (Position& position : positions.items()) {
    position = Position{.score = kUnreached, .prev = kNoEdge};
  }
  positions[0].score = 0.0f;

  // Every edge ends after it starts, so a position's sum is final before it is expanded.
  const std::span<const QzEdge> edges = lattice.edges();
  DecodeCtx ctx{.positions = positions.items(), .edges = edges.data(), .base_score = 0.0f};
  // The edges come by start ascending; a start's sum is read when its first edge comes, and
  // the edges out of an unreached start are passed over.
  uint32_t expanding = kNoEdge;
  lattice.edgesByStart(ctx, [&expanding](DecodeCtx& state, const QzEdge& edge) noexcept {
    if (edge.start_char != expanding) {
      expanding = edge.start_char;
      state.base_score = state.positions[expanding].score;
    }
    if (state.base_score != kUnreached) decodeEmit(state, edge);
  });

  // Back-trace twice: once to find the path's length (or that the end is unreached), so that
  // the path is allocated once at its exact size, then to collect it.
  size_t length = 0;
  for (uint32_t cursor = n; cursor > 0; cursor = edges[positions[cursor].prev].start_char) {
    if (positions[cursor].prev == kNoEdge) return fail(Error::NoPath);
    ++length;
  }
  List<QzEdge> path;
  QZ_TRY(path.reserve(length));
  for (uint32_t cursor = n; cursor > 0; cursor = edges[positions[cursor].prev].start_char) {
    path.appendAssumeCapacity(edges[positions[cursor].prev]);
  }
  std::reverse(path.begin(), path.end());
  // The positions are released on return.
  return path;
}

namespace {

// The best way into one position while the edges are being found: its sum, and the last edge of
// that way (its end is the position, its byte offsets follow from the characters).
struct Way {
  float score;     // best sum; -inf while unreached
  uint32_t start;  // kNoEdge while unreached
  uint32_t word_id;
  float edge_score;
  uint16_t pos_id;
  QzSource source;
};

struct Relaxation {
  std::span<Way> ways;

  // decodeEmit, for an edge out of a position whose sum is final.
  void relax(const QzEdge& edge) noexcept {
    const float base = ways[edge.start_char].score;
    if (base == kUnreached) return;
    const float candidate = base + edge.score;
    Way& into = ways[edge.end_char];
    if (candidate > into.score) {
      into = Way{.score = candidate,
                 .start = edge.start_char,
                 .word_id = edge.word_id,
                 .edge_score = edge.score,
                 .pos_id = edge.pos_id,
                 .source = edge.source};
    }
  }
};

}  // namespace

Result<List<QzEdge>> decodeCandidates(std::span<const QzChar> chars, const TempTrie& trie,
                                      const TempTrie& user_trie) noexcept {
  QZ_INVARIANT(chars.size() <= UINT32_MAX);
  const auto n = static_cast<uint32_t>(chars.size());
  if (n == 0) return List<QzEdge>();

  Scratch<Way, kStackPositions> ways;
  QZ_TRY(ways.init(static_cast<size_t>(n) + 1));
  for (Way& way : ways.items()) {
    way = Way{.score = kUnreached, .start = kNoEdge, .word_id = 0, .edge_score = 0.0f,
              .pos_id = 0, .source = QzSource::unknown};
  }
  ways[0].score = 0.0f;
  Relaxation state{.ways = ways.items()};

  // The ASCII terms never overlap, so each start has at most one: its end, or 0.
  Scratch<uint32_t, kStackPositions> term_end;
  QZ_TRY(term_end.init(n));
  std::fill(term_end.items().begin(), term_end.items().end(), 0u);
  QZ_TRY(rule_matcher::matchAll(chars, term_end, [](auto& out, const QzEdge& edge) noexcept {
    out[edge.start_char] = edge.end_char;
    return Result<void>{};
  }));

  // Around each start's base-dictionary matches: before them the user dictionary's (its walk
  // from that start), after them the ASCII term and the unknown edge.
  const TempTrie::Walker user = user_trie.walker();
  const matcher::detail::CodeIdWindow user_ids(user, chars);
  const bool has_user = !user_trie.isEmpty();
  struct Around {
    Relaxation& state;
    std::span<const QzChar> chars;
    const TempTrie::Walker& user;
    const matcher::detail::CodeIdWindow& user_ids;
    bool has_user;
    std::span<const uint32_t> term_end;

    Result<void> begin(uint32_t start) noexcept {
      if (!has_user) return {};
      return matcher::detail::walkOn(
          chars, user, user_ids, QzSource::user_dict, start, start, 0, state,
          [](Relaxation& s, const QzEdge& edge) noexcept -> Result<void> {
            if (!lattice::isTombstone(edge)) s.relax(edge);
            return {};
          });
    }
    Result<void> end(uint32_t start) noexcept {
      if (const uint32_t end_char = term_end[start]; end_char != 0) {
        state.relax(rule_matcher::termEdge(chars, start, end_char));
      }
      state.relax(lattice::unknownEdge(chars[start]));
      return {};
    }
  } around{state, chars, user, user_ids, has_user, term_end.items()};
  QZ_TRY(matcher::matchAllSourceAround(
      chars, trie, QzSource::base_dict, state,
      [](Relaxation& s, const QzEdge& edge) noexcept -> Result<void> {
        s.relax(edge);
        return {};
      },
      around));

  // Back-trace twice, as decode does: the length first, so that the path is allocated once.
  size_t length = 0;
  for (uint32_t cursor = n; cursor > 0; cursor = ways[cursor].start) {
    if (ways[cursor].start == kNoEdge) return fail(Error::NoPath);
    ++length;
  }
  List<QzEdge> path;
  QZ_TRY(path.reserve(length));
  for (uint32_t cursor = n; cursor > 0; cursor = ways[cursor].start) {
    const Way& way = ways[cursor];
    path.appendAssumeCapacity(QzEdge{.start_char = way.start,
                                     .end_char = cursor,
                                     .start_byte = chars[way.start].start_byte,
                                     .end_byte = chars[cursor - 1].end_byte,
                                     .word_id = way.word_id,
                                     .score = way.edge_score,
                                     .pos_id = way.pos_id,
                                     .source = way.source,
                                     .flags = 0});
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace viterbi
