#include "lexicon/trie.hpp"

#include <cstring>
#include <utility>

#include "find_u32.hpp"
#include "scanner/utf8.hpp"

namespace {

constexpr TempTrie::Node kEmptyNode{.word_id = 0, .score = 0.0f, .pos_id = 0, .children = 0};

// Position of `codepoint` among the first `size` entries, scanned from the first link to the
// last, several code points per compare; `size` when absent. A node holds each code point at
// most once, so the first equal entry is the only one.
[[nodiscard]] inline size_t findLink(const uint32_t* codepoints, size_t size,
                                     uint32_t codepoint) noexcept {
  return find_u32::findFirst(codepoints, size, codepoint);
}

}  // namespace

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

std::optional<uint32_t> TempTrie::pointerChild(uint32_t node_index,
                                               uint32_t codepoint) const noexcept {
  if (node_index >= nodes_.size()) return std::nullopt;
  const uint32_t children = nodes_[node_index].children;
  if (children == 0) return std::nullopt;
  const ChildList& links = child_lists_[children - 1];
  const size_t at = findLink(links.codepoints(), links.size, codepoint);
  if (at == links.size) return std::nullopt;
  return links.targets()[at];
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
