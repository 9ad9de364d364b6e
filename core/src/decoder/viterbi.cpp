#include "decoder/viterbi.hpp"

#include <algorithm>
#include <limits>

namespace viterbi {

namespace {
constexpr float kUnreached = -std::numeric_limits<float>::infinity();

// The empty predecessor: every real edge into position p ends at p >= 1.
constexpr QzEdge kNoEdge{};
}  // namespace

void decodeEmit(DecodeCtx& state, const QzEdge& edge) noexcept {
  const float candidate = state.base_score + edge.score;
  if (candidate > state.scores[edge.end_char]) {
    state.scores[edge.end_char] = candidate;
    state.prev[edge.end_char] = edge;
  }
}

Result<List<QzEdge>> decode(const Lattice& lattice) noexcept {
  const uint32_t n = lattice.charLen();
  if (n == 0) return List<QzEdge>();
  const size_t positions = static_cast<size_t>(n) + 1;

  List<float> scores;
  QZ_TRY(scores.reserve(positions));
  List<QzEdge> prev;
  QZ_TRY(prev.reserve(positions));
  for (size_t p = 0; p < positions; ++p) {
    scores.appendAssumeCapacity(kUnreached);
    prev.appendAssumeCapacity(kNoEdge);
  }
  scores[0] = 0.0f;

  // Every edge ends after it starts, so a position's sum is final before it is expanded.
  DecodeCtx ctx{.scores = scores.items(), .prev = prev.items(), .base_score = 0.0f};
  for (uint32_t pos = 0; pos < n; ++pos) {
    if (scores[pos] == kUnreached) continue;
    ctx.base_score = scores[pos];
    lattice.edgesFrom(pos, ctx, [](DecodeCtx& state, const QzEdge& edge) noexcept {
      decodeEmit(state, edge);
    });
  }

  // Back-trace twice: once to find the path's length (or that the end is unreached), so that
  // the path is allocated once at its exact size, then to collect it.
  size_t length = 0;
  for (uint32_t cursor = n; cursor > 0; cursor = prev[cursor].start_char) {
    if (prev[cursor].end_char != cursor) return fail(Error::NoPath);
    ++length;
  }
  List<QzEdge> path;
  QZ_TRY(path.reserve(length));
  for (uint32_t cursor = n; cursor > 0; cursor = prev[cursor].start_char) {
    path.appendAssumeCapacity(prev[cursor]);
  }
  std::reverse(path.begin(), path.end());
  // prev, then scores, are released on return.
  return path;
}

}  // namespace viterbi
