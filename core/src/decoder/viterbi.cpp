#include "decoder/viterbi.hpp"

#include <algorithm>
#include <bit>
#include <limits>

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

}  // namespace viterbi
