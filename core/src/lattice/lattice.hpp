// Lattice: the candidate edges of one segment during one tokenization call.
//
// Edges are kept in insertion order (edges()) and grouped by start character (edgesFrom()). The
// insertion order is fixed by the pipeline (user matches, base matches, ASCII terms, hook edges,
// unknown edges) and decides the decoder's and the search output's ties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error.hpp"
#include "lexicon/trie.hpp"
#include "list.hpp"
#include "types.hpp"

class Lattice {
 public:
  // A lattice for a segment of char_len characters, with no edges; allocates nothing.
  [[nodiscard]] static Lattice init(uint32_t char_len) noexcept;

  Lattice(Lattice&& other) noexcept;
  Lattice& operator=(Lattice&& other) noexcept;
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;
  ~Lattice();

  // Adds one edge. Requires start_char < end_char <= charLen() (an invariant: a violation stops
  // the process). Fails with OutOfMemory.
  [[nodiscard]] Result<void> addEdge(const QzEdge& edge) noexcept;
  // Makes room for `extra` more edges (and the bucket array), so that that many addEdgeInRoom
  // calls follow without any check of room. Fails with OutOfMemory, changing no edge.
  [[nodiscard]] Result<void> reserveEdges(size_t extra) noexcept;
  // Adds one edge into room made by reserveEdges; the same requirements as addEdge.
  void addEdgeInRoom(const QzEdge& edge) noexcept;

  // Calls emit(ctx, edge) for each edge starting at start_char, in insertion order; nothing when
  // start_char is not below the number of buckets.
  template <class Ctx, class Emit>
  void edgesFrom(uint32_t start_char, Ctx& ctx, Emit emit) const noexcept {
    if (start_char >= buckets_.size()) return;
    for (uint32_t i = buckets_[start_char].head; i != kNone; i = next_[i]) emit(ctx, edges_[i]);
  }

  [[nodiscard]] uint32_t charLen() const noexcept { return char_len_; }
  [[nodiscard]] std::span<const QzEdge> edges() const noexcept { return edges_.items(); }

 private:
  // The buckets are intrusive chains over the one edge array: each start character has the
  // index of its first and last edge, and next_[i] is the index of the edge after edge i in the
  // same bucket. A lattice thus holds three heap blocks whatever its length (the bucket array,
  // made once at the first edge, and the two parallel arrays, which grow together), not one per
  // start character, and a bucket still lists its edges in insertion order.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Bucket {
    uint32_t head;  // first edge starting here, or kNone
    uint32_t tail;  // last edge starting here, or kNone
  };

  explicit Lattice(uint32_t char_len) noexcept : char_len_(char_len) {}
  [[nodiscard]] Result<void> ensureBuckets() noexcept;
  // True when the next edge and its chain link fit without growing.
  [[nodiscard]] bool hasEdgeRoom() const noexcept {
    return edges_.size() < edges_.capacity() && edges_.size() < next_.capacity();
  }
  // Makes room for `extra` more edges and chain links, growing both arrays together.
  [[nodiscard]] Result<void> ensureEdgeRoom(size_t extra) noexcept;

  uint32_t char_len_ = 0;
  // Declared so that destruction releases the edges first, then the chain, then the buckets.
  List<Bucket> buckets_;  // empty until the first edge, then exactly char_len_ entries
  List<uint32_t> next_;   // parallel to edges_
  List<QzEdge> edges_;    // every edge, in insertion order
};

namespace lattice {

inline constexpr float tombstone_score = -1000000.0f;
inline constexpr float unknown_score = -10.0f;

// A lattice holding the user-dictionary matches (tombstones dropped), the base-dictionary
// matches and the ASCII term edges of chars, in that order. On failure nothing stays allocated.
[[nodiscard]] Result<Lattice> buildCandidates(std::span<const QzChar> chars, const TempTrie& trie,
                                              const TempTrie& user_trie) noexcept;
// A user-dictionary edge scored at or below tombstone_score (ordered comparison: NaN is not).
[[nodiscard]] bool isTombstone(const QzEdge& edge) noexcept;
// One unknown edge (score -10.0) per character, in character order.
[[nodiscard]] Result<void> addUnknownFallback(Lattice& lattice,
                                              std::span<const QzChar> chars) noexcept;

}  // namespace lattice

// Inline: the matchers, the hook and the fallback call it once per edge. Room is made before
// anything is stored, so an edge is either fully added (to the array and its bucket) or not at
// all.
inline Result<void> Lattice::addEdge(const QzEdge& edge) noexcept {
  QZ_INVARIANT(edge.start_char < edge.end_char);
  QZ_INVARIANT(edge.end_char <= char_len_);
  if (buckets_.empty()) [[unlikely]] QZ_TRY(ensureBuckets());
  if (!hasEdgeRoom()) [[unlikely]] QZ_TRY(ensureEdgeRoom(1));
  addEdgeInRoom(edge);
  return {};
}

inline void Lattice::addEdgeInRoom(const QzEdge& edge) noexcept {
  QZ_INVARIANT(edge.start_char < edge.end_char);
  QZ_INVARIANT(edge.end_char <= char_len_);
  QZ_INVARIANT(hasEdgeRoom());
  const auto index = static_cast<uint32_t>(edges_.size());
  edges_.appendAssumeCapacity(edge);
  next_.appendAssumeCapacity(kNone);
  Bucket& bucket = buckets_[edge.start_char];
  if (bucket.tail == kNone) {
    bucket.head = index;
  } else {
    next_[bucket.tail] = index;
  }
  bucket.tail = index;
}
