// Lattice: the candidate edges of one segment during one tokenization call.
//
// Edges are kept in insertion order (edges()) and grouped by start character (edgesFrom()). The
// insertion order is fixed by the pipeline (user matches, base matches, ASCII terms, hook edges,
// unknown edges) and decides the decoder's and the search output's ties.
#pragma once

#include <algorithm>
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
  // Makes room for `extra` more edges that come by start character ascending, so that that
  // many addEdgeInRoom calls follow without any check of room. Fails with OutOfMemory, changing
  // no edge.
  [[nodiscard]] Result<void> reserveEdges(size_t extra) noexcept;
  // Adds one edge into room made by reserveEdges; the same requirements as addEdge, and its
  // start is not below that of the edge added in room before it.
  void addEdgeInRoom(const QzEdge& edge) noexcept;

  // Calls emit(ctx, edge) for each edge starting at start_char, in insertion order; nothing when
  // start_char is not below charLen().
  template <class Ctx, class Emit>
  void edgesFrom(uint32_t start_char, Ctx& ctx, Emit emit) const noexcept {
    if (start_char >= char_len_) return;
    if (chained()) {
      for (uint32_t i = buckets_[start_char].head; i != kNone; i = next_[i]) emit(ctx, edges_[i]);
      return;
    }
    const QzEdge* const edges = edges_.data();
    for (uint32_t r = 0; r < run_count_; ++r) {
      const QzEdge* const end = edges + runEnd(r);
      const QzEdge* at = std::lower_bound(edges + run_begin_[r], end, start_char,
                                          [](const QzEdge& e, uint32_t s) noexcept {
                                            return e.start_char < s;
                                          });
      for (; at != end && at->start_char == start_char; ++at) emit(ctx, *at);
    }
  }

  // Calls emit(ctx, edge) for every edge, by start character ascending and, at one start, in
  // insertion order: edgesFrom(0, ...), edgesFrom(1, ...) and so on, in one pass.
  template <class Ctx, class Emit>
  void edgesByStart(Ctx& ctx, Emit emit) const noexcept {
    if (chained()) {
      for (uint32_t start = 0; start < char_len_; ++start) edgesFrom(start, ctx, emit);
      return;
    }
    // Each run is in start order, so one cursor per run, taken in run order at every start,
    // hands out each start's edges in insertion order.
    const QzEdge* const edges = edges_.data();
    uint32_t cursor[kMaxRuns];
    for (uint32_t r = 0; r < run_count_; ++r) cursor[r] = run_begin_[r];
    for (uint32_t start = 0; start < char_len_; ++start) {
      for (uint32_t r = 0; r < run_count_; ++r) {
        const uint32_t end = runEnd(r);
        for (; cursor[r] < end && edges[cursor[r]].start_char == start; ++cursor[r]) {
          emit(ctx, edges[cursor[r]]);
        }
      }
    }
  }

  [[nodiscard]] uint32_t charLen() const noexcept { return char_len_; }
  [[nodiscard]] std::span<const QzEdge> edges() const noexcept { return edges_.items(); }

 private:
  // The edges are stored once, in insertion order, and grouped by start character in one of two
  // ways. The passes that fill a lattice (the matchers, the unknown fallback) each add their
  // edges by start character ascending, so the array is a few runs, each in start order: a
  // start's edges are then its block in each run, in run order, and nothing but the run
  // boundaries is kept. Edges added in any other order (a plugin's) can make more runs than
  // kMaxRuns; the lattice then links every edge into a chain per start character (a head and
  // tail per start, and next_[i] after edge i), which keeps insertion order whatever comes.
  // Either way a bucket lists its edges in insertion order, and a lattice holds one heap block
  // (three once chained), not one per start character.
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kMaxRuns = 8;
  struct Bucket {
    uint32_t head;  // first edge starting here, or kNone
    uint32_t tail;  // last edge starting here, or kNone
  };

  explicit Lattice(uint32_t char_len) noexcept : char_len_(char_len) {}
  [[nodiscard]] bool chained() const noexcept { return !buckets_.empty(); }
  [[nodiscard]] uint32_t runEnd(uint32_t r) const noexcept {
    return r + 1 < run_count_ ? run_begin_[r + 1] : static_cast<uint32_t>(edges_.size());
  }
  // True when an edge starting at start_char, added now, would begin a new run.
  [[nodiscard]] bool beginsRun(uint32_t start_char) const noexcept {
    return edges_.empty() || start_char < edges_.items().back().start_char;
  }
  // Links every edge into the per-start chains; from then on the lattice stays chained.
  [[nodiscard]] Result<void> chain() noexcept;
  // True when the next edge (and, once chained, its chain link) fits without growing.
  [[nodiscard]] bool hasEdgeRoom() const noexcept {
    return edges_.size() < edges_.capacity() && (!chained() || edges_.size() < next_.capacity());
  }
  // Makes room for `extra` more edges (and chain links, once chained).
  [[nodiscard]] Result<void> ensureEdgeRoom(size_t extra) noexcept;

  uint32_t char_len_ = 0;
  uint32_t run_count_ = 0;
  uint32_t run_begin_[kMaxRuns] = {};  // the first edge of each run
  // Declared so that destruction releases the edges first, then the chain, then the buckets.
  List<Bucket> buckets_;  // empty until chained, then exactly char_len_ entries
  List<uint32_t> next_;   // parallel to edges_ once chained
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
// The unknown edge of one character: score -10.0, source unknown.
[[nodiscard]] inline QzEdge unknownEdge(const QzChar& ch) noexcept {
  return QzEdge{
      .start_char = ch.char_index,
      .end_char = ch.char_index + 1,
      .start_byte = ch.start_byte,
      .end_byte = ch.end_byte,
      .word_id = 0,
      .score = unknown_score,
      .pos_id = 0,
      .source = QzSource::unknown,
      .flags = 0,
  };
}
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
  if (!chained() && run_count_ == kMaxRuns && beginsRun(edge.start_char)) [[unlikely]] {
    QZ_TRY(chain());
  }
  if (!hasEdgeRoom()) [[unlikely]] QZ_TRY(ensureEdgeRoom(1));
  addEdgeInRoom(edge);
  return {};
}

inline void Lattice::addEdgeInRoom(const QzEdge& edge) noexcept {
  QZ_INVARIANT(edge.start_char < edge.end_char);
  QZ_INVARIANT(edge.end_char <= char_len_);
  QZ_INVARIANT(hasEdgeRoom());
  const auto index = static_cast<uint32_t>(edges_.size());
  if (!chained()) {
    if (beginsRun(edge.start_char)) {
      QZ_INVARIANT(run_count_ < kMaxRuns);
      run_begin_[run_count_++] = index;
    }
    edges_.appendAssumeCapacity(edge);
    return;
  }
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
