// The best-path decoder of the accurate and full modes.
//
// decode() returns the chain of lattice edges from character 0 to the end of the segment whose
// sum of scores is highest. Sums are f32, accumulated from position 0 forward, and a candidate
// replaces the best way into a position only when it is strictly greater (an ordered
// comparison, so NaN never wins). Because positions are expanded in ascending order and each
// position's edges in lattice insertion order, the ties break by themselves: among equal sums
// the longest last edge wins (it is relaxed first), and between edges of one span the one added
// to the lattice first wins.
#pragma once

#include <cstdint>
#include <span>

#include "error.hpp"
#include "lattice/lattice.hpp"
#include "lexicon/trie.hpp"
#include "list.hpp"
#include "types.hpp"

namespace viterbi {

// The best way found so far into one position.
struct Position {
  float score;    // best sum; -inf while unreached
  uint32_t prev;  // lattice index of the last edge of that best path; kNoEdge while unreached
};
inline constexpr uint32_t kNoEdge = UINT32_MAX;

// The relaxation state handed with decodeEmit to Lattice::edgesFrom.
struct DecodeCtx {
  std::span<Position> positions;  // one per position 0 .. char_len
  const QzEdge* edges;            // the lattice's edges, which edgesFrom hands out by reference
  float base_score;               // the final best sum of the position being expanded
};

// Relaxes one edge out of the position being expanded. Never fails.
void decodeEmit(DecodeCtx& state, const QzEdge& edge) noexcept;

// The best path through `lattice`, in text order, as copies of its edges. Errors: OutOfMemory,
// and NoPath when the segment has characters and its end cannot be reached. A segment without
// characters gives the empty path. The lattice is only read.
[[nodiscard]] Result<List<QzEdge>> decode(const Lattice& lattice) noexcept;

// decode() of the lattice that lattice::buildCandidates(chars, trie, user_trie) and
// lattice::addUnknownFallback would make, found without making it: every edge is relaxed the
// moment a matcher finds it. decode relaxes a start's edges in lattice order (the user
// dictionary's, the base dictionary's, the ASCII term, the unknown edge), start by start, and so
// does this, so every sum, every tie and the path are the same. Errors as decode's.
[[nodiscard]] Result<List<QzEdge>> decodeCandidates(std::span<const QzChar> chars,
                                                    const TempTrie& trie,
                                                    const TempTrie& user_trie) noexcept;

}  // namespace viterbi
