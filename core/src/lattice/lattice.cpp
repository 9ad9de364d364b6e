#include "lattice/lattice.hpp"

#include <utility>

#include "matcher/matcher.hpp"
#include "matcher/rule_matcher.hpp"

Lattice Lattice::init(uint32_t char_len) noexcept { return Lattice(char_len); }

Lattice::Lattice(Lattice&& other) noexcept
    : char_len_(std::exchange(other.char_len_, 0)),
      run_count_(std::exchange(other.run_count_, 0)),
      buckets_(std::move(other.buckets_)),
      next_(std::move(other.next_)),
      edges_(std::move(other.edges_)) {
  std::copy(other.run_begin_, other.run_begin_ + kMaxRuns, run_begin_);
}

Lattice& Lattice::operator=(Lattice&& other) noexcept {
  if (this != &other) {
    edges_ = std::move(other.edges_);
    next_ = std::move(other.next_);
    buckets_ = std::move(other.buckets_);
    char_len_ = std::exchange(other.char_len_, 0);
    run_count_ = std::exchange(other.run_count_, 0);
    std::copy(other.run_begin_, other.run_begin_ + kMaxRuns, run_begin_);
  }
  return *this;
}

Lattice::~Lattice() = default;

Result<void> Lattice::chain() noexcept {
  QZ_INVARIANT(!chained());
  List<Bucket> buckets;
  QZ_TRY(buckets.reserve(char_len_));
  List<uint32_t> next;
  QZ_TRY(next.reserve(edges_.capacity()));
  for (uint32_t i = 0; i < char_len_; ++i) buckets.appendAssumeCapacity({kNone, kNone});
  for (uint32_t i = 0; i < edges_.size(); ++i) {
    next.appendAssumeCapacity(kNone);
    Bucket& bucket = buckets[edges_[i].start_char];
    if (bucket.tail == kNone) {
      bucket.head = i;
    } else {
      next[bucket.tail] = i;
    }
    bucket.tail = i;
  }
  buckets_ = std::move(buckets);
  next_ = std::move(next);
  run_count_ = 0;
  return {};
}

// The first reservation is sized for a segment of Han text against a large dictionary, where
// most starts begin a word or two besides their unknown edge: one growth costs a reallocation
// and a copy, more than the room spared.
Result<void> Lattice::ensureEdgeRoom(size_t extra) noexcept {
  const size_t size = edges_.size();
  if (extra <= edges_.capacity() - size && (!chained() || extra <= next_.capacity() - size)) {
    return {};
  }
  // Edge indices are u32 and kNone is reserved.
  if (extra > kNone - size) return fail(Error::OutOfMemory);
  size_t capacity = size == 0 ? 4 * static_cast<size_t>(char_len_) : 2 * size;
  if (capacity < 16) capacity = 16;
  if (capacity > kNone) capacity = kNone;
  if (capacity < size + extra) capacity = size + extra;
  QZ_TRY(edges_.reserve(capacity));
  if (chained()) QZ_TRY(next_.reserve(capacity));
  return {};
}

Result<void> Lattice::reserveEdges(size_t extra) noexcept {
  // Edges in start order begin at most one run; without a free run slot, chain first.
  if (!chained() && run_count_ == kMaxRuns) QZ_TRY(chain());
  return ensureEdgeRoom(extra);
}

namespace lattice {

namespace {

// The sinks of the three matcher passes; each hands an addEdge failure back to its matcher,
// which stops at once. Function objects rather than function pointers, so that the matchers
// inline them.
constexpr auto emitUser = [](Lattice& lattice, const QzEdge& edge) noexcept -> Result<void> {
  if (isTombstone(edge)) return {};
  return lattice.addEdge(edge);
};
constexpr auto emitBase = [](Lattice& lattice, const QzEdge& edge) noexcept -> Result<void> {
  return lattice.addEdge(edge);
};
constexpr auto emitRule = emitBase;

}  // namespace

Result<Lattice> buildCandidates(std::span<const QzChar> chars, const TempTrie& trie,
                                const TempTrie& user_trie) noexcept {
  QZ_INVARIANT(chars.size() <= UINT32_MAX);
  // On any error the local lattice is released on return: no partial lattice escapes.
  Lattice lattice = Lattice::init(static_cast<uint32_t>(chars.size()));
  QZ_TRY(matcher::matchAllSource(chars, user_trie, QzSource::user_dict, lattice, emitUser));
  QZ_TRY(matcher::matchAll(chars, trie, lattice, emitBase));
  QZ_TRY(rule_matcher::matchAll(chars, lattice, emitRule));
  return lattice;
}

bool isTombstone(const QzEdge& edge) noexcept {
  // Ordered comparison: -inf is a tombstone, NaN is not.
  return edge.source == QzSource::user_dict && edge.score <= tombstone_score;
}

// Room for every unknown edge is made once, so the edges are stored in one pass.
Result<void> addUnknownFallback(Lattice& lattice, std::span<const QzChar> chars) noexcept {
  QZ_TRY(lattice.reserveEdges(chars.size()));
  for (const QzChar& ch : chars) lattice.addEdgeInRoom(unknownEdge(ch));
  return {};
}

}  // namespace lattice
