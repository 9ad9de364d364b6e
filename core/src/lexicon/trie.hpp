// TempTrie: the dictionary trie, keyed by Unicode code points.
//
// Nodes carry a word id (0: no word ends here), a score and a part-of-speech id. Words enter
// through insert(); the matchers walk from the root (node 0) with child(). A binary base
// dictionary can copy in a double-array block (loadDat), which child() consults before the
// node's pointer children. Nodes refer to each other by u32 index; nothing keeps a node's
// address across an append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "error.hpp"
#include "list.hpp"
#include "types.hpp"

class TempTrie {
 public:
  // One pointer transition, as callers see it.
  struct Child {
    uint32_t codepoint;
    uint32_t node;
  };

  // One node; a new node is all zero with no children. A node is a plain 16-byte record; its
  // pointer children live in a separate list (see ChildList), so that the mirror nodes of a
  // double-array, which have none, cost nothing more.
  struct Node {
    uint32_t word_id;  // 0: no word ends here
    float score;
    uint16_t pos_id;
    uint32_t children;  // 1 + index into child_lists_, or 0 for no children
  };

  // The per-state record of a double-array block: no part-of-speech id.
  struct DatNode {
    uint32_t word_id;
    float score;
  };

  // A trie holding only the root.
  [[nodiscard]] static Result<TempTrie> init() noexcept;

  TempTrie(TempTrie&& other) noexcept;
  TempTrie& operator=(TempTrie&& other) noexcept;
  TempTrie(const TempTrie&) = delete;
  TempTrie& operator=(const TempTrie&) = delete;
  // Releases every node's children in index order, the node list, then the double-array lists.
  ~TempTrie();

  // Stores a word given as UTF-8 bytes with its values, replacing the values of a word already
  // there. Fails with InvalidUtf8 or OutOfMemory; the nodes made before the failure stay.
  [[nodiscard]] Result<void> insert(Bytes word, uint32_t word_id, float word_score,
                                    uint16_t pos_id) noexcept;
  // The node reached from node_index by codepoint, created when there is none.
  [[nodiscard]] Result<uint32_t> childOrCreate(uint32_t node_index, uint32_t codepoint) noexcept;
  // The node reached from node_index by codepoint: double-array first, then pointer children.
  [[nodiscard]] std::optional<uint32_t> child(uint32_t node_index,
                                              uint32_t codepoint) const noexcept;
  [[nodiscard]] uint32_t wordId(uint32_t node_index) const noexcept;
  [[nodiscard]] float score(uint32_t node_index) const noexcept;
  [[nodiscard]] uint16_t posId(uint32_t node_index) const noexcept;
  [[nodiscard]] bool isEmpty() const noexcept;

  // Copies a double-array block into a trie that holds the root alone; replaces the nodes by
  // one mirror node per state. The caller keeps its arrays.
  [[nodiscard]] Result<void> loadDat(std::span<const DatNode> dat_nodes,
                                     std::span<const uint32_t> codepoints,
                                     std::span<const uint32_t> base,
                                     std::span<const uint32_t> check) noexcept;
  [[nodiscard]] Result<void> loadDatNodes(std::span<const DatNode> dat_nodes) noexcept;
  // The state the double-array reaches from node_index by codepoint, or none.
  [[nodiscard]] std::optional<uint32_t> datChild(uint32_t node_index,
                                                 uint32_t codepoint) const noexcept;

  // A walk over a text steps through many nodes with each of its characters, and a character's
  // code id is the same at every step: a walker finds it once with codeId() and then steps with
  // childByCodeId(). Both steps answer exactly what child() and datChild() answer.
  //
  // The code id of codepoint in the double-array table (trie::findCodeId), or 0 for none (code
  // ids start at 1).
  [[nodiscard]] uint32_t codeId(uint32_t codepoint) const noexcept;
  // child(node_index, codepoint), for code_id == codeId(codepoint).
  [[nodiscard]] std::optional<uint32_t> childByCodeId(uint32_t node_index, uint32_t codepoint,
                                                      uint32_t code_id) const noexcept;
  // datChild(node_index, codepoint), for code_id == codeId(codepoint).
  [[nodiscard]] std::optional<uint32_t> datChildByCodeId(uint32_t node_index,
                                                         uint32_t code_id) const noexcept;

  [[nodiscard]] std::span<const uint32_t> datCodepoints() const noexcept;
  [[nodiscard]] std::span<const uint32_t> datBase() const noexcept;
  [[nodiscard]] std::span<const uint32_t> datCheck() const noexcept;

  // Read access for tests and diagnostics.
  [[nodiscard]] size_t nodeCount() const noexcept { return nodes_.size(); }
  [[nodiscard]] const Node& node(uint32_t node_index) const noexcept { return nodes_[node_index]; }
  // The pointer children of a node, in link order.
  [[nodiscard]] size_t childCount(uint32_t node_index) const noexcept;
  [[nodiscard]] Child childAt(uint32_t node_index, size_t position) const noexcept;

 private:
  // The links of one node, in the order they were made: the code points in one contiguous run
  // (the part a lookup scans) followed by the target nodes, in one block of 2 * capacity u32.
  struct ChildList {
    uint32_t* block;
    uint32_t size;
    uint32_t capacity;

    [[nodiscard]] const uint32_t* codepoints() const noexcept { return block; }
    [[nodiscard]] const uint32_t* targets() const noexcept { return block + capacity; }
  };

  TempTrie() noexcept = default;
  void releaseChildren() noexcept;
  // The pointer child of node_index for codepoint, or none.
  [[nodiscard]] std::optional<uint32_t> pointerChild(uint32_t node_index,
                                                     uint32_t codepoint) const noexcept;
  [[nodiscard]] Result<void> appendChild(uint32_t node_index, uint32_t codepoint,
                                         uint32_t target) noexcept;

  List<Node> nodes_;
  List<ChildList> child_lists_;
  List<uint32_t> dat_codepoints_;
  List<uint32_t> dat_base_;
  List<uint32_t> dat_check_;
};

namespace trie {
// The code id (position + 1) of codepoint in the ascending table, by binary search; with
// duplicate entries, the first copy probed answers.
[[nodiscard]] std::optional<uint32_t> findCodeId(std::span<const uint32_t> codepoints,
                                                 uint32_t codepoint) noexcept;
}  // namespace trie

// Inline: the matchers take one of these steps per character of every walk.

inline uint32_t TempTrie::wordId(uint32_t node_index) const noexcept {
  return nodes_[node_index].word_id;
}

inline float TempTrie::score(uint32_t node_index) const noexcept {
  return nodes_[node_index].score;
}

inline uint16_t TempTrie::posId(uint32_t node_index) const noexcept {
  return nodes_[node_index].pos_id;
}

inline uint32_t TempTrie::codeId(uint32_t codepoint) const noexcept {
  return trie::findCodeId(dat_codepoints_.items(), codepoint).value_or(0);
}

inline std::optional<uint32_t> TempTrie::datChildByCodeId(uint32_t node_index,
                                                          uint32_t code_id) const noexcept {
  // Every index is tested before it is read, so a damaged block can only miss or mislead.
  if (node_index >= dat_base_.size()) return std::nullopt;
  if (code_id == 0) return std::nullopt;
  const uint64_t next = uint64_t{dat_base_[node_index]} + code_id;
  if (next > UINT32_MAX) return std::nullopt;
  if (next >= dat_check_.size()) return std::nullopt;
  if (dat_check_[next] != uint64_t{node_index} + 1) return std::nullopt;
  return static_cast<uint32_t>(next);
}

inline std::optional<uint32_t> TempTrie::childByCodeId(uint32_t node_index, uint32_t codepoint,
                                                       uint32_t code_id) const noexcept {
  if (const std::optional<uint32_t> state = datChildByCodeId(node_index, code_id)) return state;
  return pointerChild(node_index, codepoint);
}
