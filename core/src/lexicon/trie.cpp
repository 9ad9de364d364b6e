#include "lexicon/trie.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "alloc.hpp"
#include "find_u32.hpp"
#include "scanner/utf8.hpp"

namespace {

constexpr TempTrie::Node kEmptyNode{.word_id = 0, .score = 0.0f, .pos_id = 0, .children = 0};

}  // namespace

namespace trie {

// A search's probes wait for each other, those of different code points do not, so one round
// makes the next probe of each of kLanes searches.
void findCodeIdsPortable(std::span<const uint32_t> table, const uint32_t* codepoints,
                         size_t count, uint32_t* ids) noexcept {
  constexpr size_t kLanes = 8;
  for (size_t first = 0; first < count; first += kLanes) {
    const size_t lanes = std::min(kLanes, count - first);
    size_t lo[kLanes] = {};
    size_t hi[kLanes] = {};
    for (size_t k = 0; k < lanes; ++k) {
      hi[k] = table.size();
      ids[first + k] = 0;
    }
    for (bool searching = true; searching;) {
      searching = false;
      for (size_t k = 0; k < lanes; ++k) {
        if (lo[k] >= hi[k]) continue;
        const uint32_t codepoint = codepoints[first + k];
        const size_t mid = lo[k] + (hi[k] - lo[k]) / 2;
        const uint32_t probe = table[mid];
        if (probe == codepoint) {
          ids[first + k] = static_cast<uint32_t>(mid + 1);
          hi[k] = lo[k];
          continue;
        }
        const size_t below = size_t{0} - static_cast<size_t>(probe < codepoint);
        lo[k] = (lo[k] & ~below) | ((mid + 1) & below);
        hi[k] = (hi[k] & below) | (mid & ~below);
        searching = true;
      }
    }
  }
}

#if defined(QZ_FIND_U32_AVX2)

namespace {

// Eight searches per register: the bounds, probes and answers of eight code points sit in the
// lanes of one vector, and a lane takes no further probe once its search has stopped. Four
// registers are searched at once, so that the others' probes are read while one's wait.
struct SearchLanes {
  __m256i codepoint;
  __m256i codepoint_flipped;  // the code points plus 2^31: unsigned order as signed order
  __m256i lo;
  __m256i hi;
  __m256i id;
};

// Loads the code points [first, first + 8) that are below count; lanes past count start with
// empty bounds and so never probe.
__attribute__((target("avx2"))) inline SearchLanes startLanes(const uint32_t* codepoints,
                                                             size_t first, size_t count,
                                                             size_t table_size) noexcept {
  constexpr size_t kLanes = 8;
  const size_t lanes = first < count ? std::min(kLanes, count - first) : 0;
  alignas(32) uint32_t wanted[kLanes] = {};
  std::memcpy(wanted, codepoints + first, lanes * sizeof(uint32_t));
  const __m256i codepoint = _mm256_load_si256(reinterpret_cast<const __m256i*>(wanted));
  const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return SearchLanes{
      .codepoint = codepoint,
      .codepoint_flipped = _mm256_xor_si256(codepoint, _mm256_set1_epi32(INT32_MIN)),
      .lo = _mm256_setzero_si256(),
      .hi = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(table_size)), live),
      .id = _mm256_setzero_si256(),
  };
}

// The first probes of every search are among a few entries: the middle one, then the middle of
// either half, and so on. The entries of the first kTopLevels probes are held in a register
// (node k of the tree of those probes has children 2k + 1 and 2k + 2), so that a lane reads
// them by a permutation instead of a gather. Each lane still computes its probe position from
// its own bounds, as findCodeId does; the register only stands in for the table there.
constexpr int kTopLevels = 3;
constexpr uint32_t kTopNodes = (1u << kTopLevels) - 1;  // seven: one register's lanes

// The entry that node k probes, in lane k.
__attribute__((target("avx2"))) inline __m256i topEntries(
    std::span<const uint32_t> table) noexcept {
  alignas(32) uint32_t entry[8] = {};
  uint32_t lo[kTopNodes] = {0};
  uint32_t hi[kTopNodes] = {static_cast<uint32_t>(table.size())};
  for (uint32_t node = 0; node < kTopNodes; ++node) {
    // An empty range is never probed: a lane there has stopped searching.
    const uint32_t mid = lo[node] + (hi[node] - lo[node]) / 2;
    entry[node] = lo[node] < hi[node] ? table[mid] : 0;
    if (2 * node + 2 < kTopNodes) {
      lo[2 * node + 1] = lo[node];
      hi[2 * node + 1] = mid;
      lo[2 * node + 2] = std::min(mid + 1, hi[node]);
      hi[2 * node + 2] = hi[node];
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(entry));
}

// The probe position of every lane: the middle of its bounds.
__attribute__((target("avx2"))) inline __m256i middles(const SearchLanes& s) noexcept {
  return _mm256_add_epi32(s.lo, _mm256_srli_epi32(_mm256_sub_epi32(s.hi, s.lo), 1));
}

// Moves the lanes still searching past their probe of `mid`, whose entry is `probe`; returns
// the lanes that went on in the upper half.
__attribute__((target("avx2"))) inline __m256i applyProbe(SearchLanes& s, __m256i searching,
                                                         __m256i mid, __m256i probe) noexcept {
  const __m256i found = _mm256_and_si256(_mm256_cmpeq_epi32(probe, s.codepoint), searching);
  const __m256i below = _mm256_and_si256(
      _mm256_cmpgt_epi32(s.codepoint_flipped,
                         _mm256_xor_si256(probe, _mm256_set1_epi32(INT32_MIN))),
      searching);
  const __m256i above = _mm256_andnot_si256(_mm256_or_si256(below, found), searching);
  const __m256i next = _mm256_add_epi32(mid, _mm256_set1_epi32(1));
  s.id = _mm256_blendv_epi8(s.id, next, found);
  s.lo = _mm256_blendv_epi8(s.lo, next, below);
  s.hi = _mm256_blendv_epi8(s.hi, mid, above);
  s.hi = _mm256_blendv_epi8(s.hi, s.lo, found);  // a found code point ends its search
  return below;
}

// One of the first kTopLevels probes in every lane; `node` is each lane's place in the tree of
// those probes (lanes no longer searching keep any value).
__attribute__((target("avx2"))) inline void probeTopLanes(SearchLanes& s, __m256i& node,
                                                         __m256i top) noexcept {
  const __m256i searching = _mm256_cmpgt_epi32(s.hi, s.lo);
  const __m256i probe = _mm256_permutevar8x32_epi32(top, node);
  const __m256i below = applyProbe(s, searching, middles(s), probe);
  // Children 2k + 1 (lower half) and 2k + 2 (upper half); below is all ones in the upper.
  node = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(node, node), _mm256_set1_epi32(1)),
                          below);
}

// One probe in every lane still searching; false when no lane was.
__attribute__((target("avx2"))) inline bool probeLanes(SearchLanes& s,
                                                      const int* entries) noexcept {
  const __m256i searching = _mm256_cmpgt_epi32(s.hi, s.lo);
  if (_mm256_testz_si256(searching, searching) != 0) return false;
  const __m256i mid = middles(s);
  const __m256i probe =
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), entries, mid, searching, 4);
  applyProbe(s, searching, mid, probe);
  return true;
}

__attribute__((target("avx2"))) inline void storeLanes(const SearchLanes& s, size_t first,
                                                      size_t count, uint32_t* ids) noexcept {
  if (first >= count) return;
  alignas(32) uint32_t answer[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(answer), s.id);
  std::memcpy(ids + first, answer, std::min<size_t>(8, count - first) * sizeof(uint32_t));
}

}  // namespace

__attribute__((target("avx2"))) void findCodeIdsAvx2(std::span<const uint32_t> table,
                                                     const uint32_t* codepoints, size_t count,
                                                     uint32_t* ids) noexcept {
  const auto* const entries = reinterpret_cast<const int*>(table.data());
  const __m256i top = topEntries(table);
  constexpr size_t kRegisters = 4;
  for (size_t first = 0; first < count; first += 8 * kRegisters) {
    SearchLanes lanes[kRegisters];
    __m256i node[kRegisters];
    for (size_t r = 0; r < kRegisters; ++r) {
      lanes[r] = startLanes(codepoints, first + 8 * r, count, table.size());
      node[r] = _mm256_setzero_si256();
    }
    for (int level = 0; level < kTopLevels; ++level) {
      for (size_t r = 0; r < kRegisters; ++r) probeTopLanes(lanes[r], node[r], top);
    }
    bool searching = true;
    while (searching) {
      searching = false;
      for (size_t r = 0; r < kRegisters; ++r) searching |= probeLanes(lanes[r], entries);
    }
    for (size_t r = 0; r < kRegisters; ++r) storeLanes(lanes[r], first + 8 * r, count, ids);
  }
}
#endif

void findCodeIds(std::span<const uint32_t> table, const uint32_t* codepoints, size_t count,
                 uint32_t* ids) noexcept {
#if defined(QZ_FIND_U32_AVX2)
  if (table.size() <= INT32_MAX && find_u32::hasAvx2()) {
    findCodeIdsAvx2(table, codepoints, count, ids);
    return;
  }
#endif
  findCodeIdsPortable(table, codepoints, count, ids);
}

}  // namespace trie

void TempTrie::Walker::codeIds(std::span<const QzChar> chars, uint32_t* ids) const noexcept {
  // ASCII is answered from the table made at the load; the other code points are searched for
  // together, a block of characters at a time.
  constexpr size_t kBlock = 512;
  const std::span<const uint32_t> table(codepoints_, codepoint_count_);
  // Without a table (a trie of pointer children only) every code id is 0.
  if (table.empty()) {
    std::fill_n(ids, chars.size(), 0u);
    return;
  }
  for (size_t first = 0; first < chars.size(); first += kBlock) {
    const size_t size = std::min(kBlock, chars.size() - first);
    uint32_t wanted[kBlock];
    uint32_t at[kBlock];
    uint32_t found[kBlock];
    size_t count = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint32_t codepoint = chars[first + i].codepoint;
      if (codepoint < kAsciiCount) {
        ids[first + i] = ascii_code_ids_[codepoint];
      } else {
        wanted[count] = codepoint;
        at[count++] = static_cast<uint32_t>(first + i);
      }
    }
    trie::findCodeIds(table, wanted, count, found);
    for (size_t k = 0; k < count; ++k) ids[at[k]] = found[k];
  }
}

Result<TempTrie> TempTrie::init() noexcept {
  TempTrie trie;
  QZ_TRY(trie.nodes_.append(kEmptyNode));
  return trie;
}

TempTrie::TempTrie(TempTrie&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      child_lists_(std::move(other.child_lists_)),
      dat_codepoints_(std::move(other.dat_codepoints_)),
      dat_states_(std::move(other.dat_states_)),
      mirrors_plain_(std::exchange(other.mirrors_plain_, false)) {
  std::memcpy(root_link_bits_, other.root_link_bits_, sizeof root_link_bits_);
  std::memcpy(ascii_code_ids_, other.ascii_code_ids_, sizeof ascii_code_ids_);
}

TempTrie& TempTrie::operator=(TempTrie&& other) noexcept {
  if (this != &other) {
    releaseChildren();
    nodes_ = std::move(other.nodes_);
    child_lists_ = std::move(other.child_lists_);
    dat_codepoints_ = std::move(other.dat_codepoints_);
    dat_states_ = std::move(other.dat_states_);
    mirrors_plain_ = std::exchange(other.mirrors_plain_, false);
    std::memcpy(root_link_bits_, other.root_link_bits_, sizeof root_link_bits_);
    std::memcpy(ascii_code_ids_, other.ascii_code_ids_, sizeof ascii_code_ids_);
  }
  return *this;
}

TempTrie::~TempTrie() {
  releaseChildren();
  nodes_ = List<Node>();
  dat_codepoints_ = List<uint32_t>();
  dat_states_ = List<DatState>();
}

// Frees the link block of every node, in node index order, and forgets the child lists.
void TempTrie::releaseChildren() noexcept {
  for (Node& node : nodes_) {
    if (node.children != 0) {
      alloc::release(child_lists_[node.children - 1].block);
      node.children = 0;
    }
  }
  child_lists_ = List<ChildList>();
  std::memset(root_link_bits_, 0, sizeof root_link_bits_);
}

Result<void> TempTrie::insert(Bytes word, uint32_t word_id, float word_score,
                              uint16_t pos_id) noexcept {
  // A load of zero states leaves no root; the word then starts a new one, as in an empty trie.
  if (nodes_.empty()) QZ_TRY(nodes_.append(kEmptyNode));
  uint32_t node = 0;
  size_t pos = 0;
  while (pos < word.size()) {
    QZ_TRY_ASSIGN(const utf8::Decoded decoded, utf8::nextCodepoint(word, pos));
    QZ_TRY_ASSIGN(node, childOrCreate(node, decoded.codepoint));
  }
  if (node < dat_states_.size()) mirrors_plain_ = false;
  Node& end = nodes_[node];
  end.word_id = word_id;
  end.score = word_score;
  end.pos_id = pos_id;
  return {};
}

Result<uint32_t> TempTrie::childOrCreate(uint32_t node_index, uint32_t codepoint) noexcept {
  if (const std::optional<uint32_t> found = child(node_index, codepoint)) return *found;
  QZ_INVARIANT(node_index < nodes_.size());
  // Node indices are u32: a trie that already holds 2^32 nodes cannot take one more.
  if (nodes_.size() > UINT32_MAX) return fail(Error::OutOfMemory);
  const auto new_index = static_cast<uint32_t>(nodes_.size());
  QZ_TRY(nodes_.append(kEmptyNode));
  // When the link cannot be stored, the new node stays in the list, unreachable.
  QZ_TRY(appendChild(node_index, codepoint, new_index));
  return new_index;
}

Result<void> TempTrie::appendChild(uint32_t node_index, uint32_t codepoint,
                                   uint32_t target) noexcept {
  if (node_index < dat_states_.size()) mirrors_plain_ = false;
  Node& node = nodes_[node_index];
  if (node.children == 0) {
    // A node's first link: one slot, in a list entry of its own.
    if (child_lists_.size() >= UINT32_MAX) return fail(Error::OutOfMemory);
    auto* block = alloc::allocateArray<uint32_t>(2);
    if (block == nullptr) return fail(Error::OutOfMemory);
    if (!child_lists_.append(ChildList{.block = block, .size = 0, .capacity = 1})) {
      alloc::release(block);
      return fail(Error::OutOfMemory);
    }
    node.children = static_cast<uint32_t>(child_lists_.size());
  }
  ChildList& links = child_lists_[node.children - 1];
  if (links.size == links.capacity) {
    // Double the block; the target half moves up behind the larger code-point half.
    if (links.capacity > UINT32_MAX / 4) return fail(Error::OutOfMemory);
    const uint32_t capacity = links.capacity * 2;
    auto* grown = static_cast<uint32_t*>(
        alloc::reallocate(links.block, size_t{capacity} * 2 * sizeof(uint32_t)));
    if (grown == nullptr) return fail(Error::OutOfMemory);
    for (uint32_t i = links.size; i-- > 0;) grown[capacity + i] = grown[links.capacity + i];
    links.block = grown;
    links.capacity = capacity;
  }
  links.block[links.size] = codepoint;
  links.block[links.capacity + links.size] = target;
  links.size += 1;
  if (node_index == 0) markRootLink(codepoint);
  return {};
}

std::optional<uint32_t> TempTrie::child(uint32_t node_index, uint32_t codepoint) const noexcept {
  // A node without a state needs no code id.
  const Walker walk = walker();
  const uint32_t code_id = node_index < dat_states_.size() ? walk.codeId(codepoint) : 0;
  const uint64_t next = walk.step(node_index, codepoint, code_id);
  if (next == Walker::kNoNode) return std::nullopt;
  return static_cast<uint32_t>(next);
}

bool TempTrie::isEmpty() const noexcept {
  return nodes_.size() == 1 && nodes_[0].children == 0 && dat_states_.empty();
}

size_t TempTrie::childCount(uint32_t node_index) const noexcept {
  const uint32_t children = nodes_[node_index].children;
  return children == 0 ? 0 : child_lists_[children - 1].size;
}

TempTrie::Child TempTrie::childAt(uint32_t node_index, size_t position) const noexcept {
  const ChildList& links = child_lists_[nodes_[node_index].children - 1];
  QZ_INVARIANT(position < links.size);
  return Child{.codepoint = links.codepoints()[position], .node = links.targets()[position]};
}

// ---- The double-array block ----------------------------------------------------------------

Result<void> TempTrie::loadDatNodes(std::span<const DatNode> dat_nodes) noexcept {
  mirrors_plain_ = false;
  releaseChildren();
  nodes_.clear();
  QZ_TRY(nodes_.reserve(dat_nodes.size()));
  // One node per state: as large as the state array, and written in full right away.
  alloc::adviseHugePages(nodes_.data(), nodes_.capacity() * sizeof(Node));
  for (const DatNode& state : dat_nodes) {
    nodes_.appendAssumeCapacity(
        Node{.word_id = state.word_id, .score = state.score, .pos_id = 0, .children = 0});
  }
  return {};
}

Result<void> TempTrie::loadDat(std::span<const DatNode> dat_nodes,
                               std::span<const uint32_t> codepoints,
                               std::span<const uint32_t> base,
                               std::span<const uint32_t> check) noexcept {
  // One state count sizes all three arrays, so every state a transition reaches has a node.
  QZ_INVARIANT(base.size() == dat_nodes.size() && check.size() == dat_nodes.size());
  QZ_TRY(loadDatNodes(dat_nodes));
  QZ_TRY(dat_codepoints_.appendSlice(codepoints));
  findAsciiCodeIds();
  QZ_TRY(dat_states_.reserve(dat_states_.size() + dat_nodes.size()));
  // Every walk reads states at random all over the array.
  alloc::adviseHugePages(dat_states_.data(), dat_states_.capacity() * sizeof(DatState));
  for (size_t s = 0; s < dat_nodes.size(); ++s) {
    dat_states_.appendAssumeCapacity(DatState{.base = base[s],
                                              .check = check[s],
                                              .word_id = dat_nodes[s].word_id,
                                              .score = dat_nodes[s].score});
  }
  // The states and the mirror nodes now correspond one to one, and nothing has written either.
  mirrors_plain_ = dat_states_.size() == nodes_.size();
  return {};
}

void TempTrie::findAsciiCodeIds() noexcept {
  for (uint32_t cp = 0; cp < kAsciiCount; ++cp) {
    ascii_code_ids_[cp] = trie::findCodeId(dat_codepoints_.items(), cp).value_or(0);
  }
}

std::optional<uint32_t> TempTrie::datChild(uint32_t node_index,
                                           uint32_t codepoint) const noexcept {
  // A node without a state needs no code id.
  if (node_index >= dat_states_.size()) return std::nullopt;
  const Walker walk = walker();
  const uint64_t next = walk.datStep(node_index, walk.codeId(codepoint));
  if (next == Walker::kNoNode) return std::nullopt;
  return static_cast<uint32_t>(next);
}

std::span<const uint32_t> TempTrie::datCodepoints() const noexcept {
  return dat_codepoints_.items();
}

TempTrie::DatColumn TempTrie::datBase() const noexcept {
  return {dat_states_.items(), &DatState::base};
}

TempTrie::DatColumn TempTrie::datCheck() const noexcept {
  return {dat_states_.items(), &DatState::check};
}
