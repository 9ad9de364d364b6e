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
#include <iterator>
#include <optional>
#include <span>

#include "error.hpp"
#include "find_u32.hpp"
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

  // One loaded double-array state, as the trie keeps it: its base and check values side by side
  // with the word id and score of its mirror node, so that a step and the look at the word it
  // reaches read one 16-byte record instead of three arrays.
  struct DatState {
    uint32_t base;
    uint32_t check;
    uint32_t word_id;
    float score;
  };

  // A read-only view of the base or the check value of every state, in state order.
  class DatColumn {
   public:
    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = const uint32_t*;
      using reference = const uint32_t&;
      Iterator() noexcept = default;
      Iterator(const DatState* state, uint32_t DatState::*field) noexcept
          : state_(state), field_(field) {}
      reference operator*() const noexcept { return state_->*field_; }
      Iterator& operator++() noexcept {
        ++state_;
        return *this;
      }
      Iterator operator++(int) noexcept {
        Iterator before = *this;
        ++state_;
        return before;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
        return a.state_ == b.state_;
      }

     private:
      const DatState* state_ = nullptr;
      uint32_t DatState::*field_ = nullptr;
    };

    DatColumn(std::span<const DatState> states, uint32_t DatState::*field) noexcept
        : states_(states), field_(field) {}
    [[nodiscard]] size_t size() const noexcept { return states_.size(); }
    [[nodiscard]] bool empty() const noexcept { return states_.empty(); }
    [[nodiscard]] uint32_t operator[](size_t i) const noexcept { return states_[i].*field_; }
    [[nodiscard]] Iterator begin() const noexcept { return {states_.data(), field_}; }
    [[nodiscard]] Iterator end() const noexcept {
      return {states_.data() + states_.size(), field_};
    }

   private:
    std::span<const DatState> states_;
    uint32_t DatState::*field_;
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
  // one mirror node per state. The caller keeps its arrays. The steps, each failing with
  // OutOfMemory without undoing the ones before it: the mirror nodes, the code-point table,
  // then the states (base and check together).
  [[nodiscard]] Result<void> loadDat(std::span<const DatNode> dat_nodes,
                                     std::span<const uint32_t> codepoints,
                                     std::span<const uint32_t> base,
                                     std::span<const uint32_t> check) noexcept;
  [[nodiscard]] Result<void> loadDatNodes(std::span<const DatNode> dat_nodes) noexcept;
  // The state the double-array reaches from node_index by codepoint, or none.
  [[nodiscard]] std::optional<uint32_t> datChild(uint32_t node_index,
                                                 uint32_t codepoint) const noexcept;

 private:
  struct ChildList;  // defined below, with the other private parts

 public:
  // A walk over a text steps through many nodes with each of its characters, and a character's
  // code id is the same at every step: a walker finds it once with codeId() and then steps with
  // Walker::step(). Every answer is exactly that of child() and datChild().
  //
  // A Walker is a read-only view of the trie for that: the addresses and sizes it reads are
  // copied out once, so that a walk keeps them in registers, and a missing step is a sentinel
  // rather than an empty optional. It stays valid until the trie changes or moves.
  class Walker {
   public:
    // What a step answers when there is no transition; every node index is below it.
    static constexpr uint64_t kNoNode = UINT64_MAX;

    // The code id of codepoint in the double-array table (trie::findCodeId), or 0 for none
    // (code ids start at 1). An ASCII code point's id is the one findCodeId gave it when the
    // table was loaded.
    [[nodiscard]] uint32_t codeId(uint32_t codepoint) const noexcept;
    // codeId() of every character of chars, into ids[0, chars.size()): trie::findCodeIds for
    // those beyond ASCII.
    void codeIds(std::span<const QzChar> chars, uint32_t* ids) const noexcept;
    // child(node_index, codepoint), for code_id == codeId(codepoint), or kNoNode.
    [[nodiscard]] uint64_t step(uint32_t node_index, uint32_t codepoint,
                                uint32_t code_id) const noexcept;
    // datChild(node_index, codepoint), for code_id == codeId(codepoint), or kNoNode.
    [[nodiscard]] uint64_t datStep(uint32_t node_index, uint32_t code_id) const noexcept;
    // Asks the processor to fetch the state that datStep(node_index, code_id) reads; reads
    // nothing that datStep would not, and changes nothing.
    void prefetchStep(uint32_t node_index, uint32_t code_id) const noexcept;
    [[nodiscard]] uint32_t wordId(uint32_t node_index) const noexcept;
    [[nodiscard]] float score(uint32_t node_index) const noexcept;
    [[nodiscard]] uint16_t posId(uint32_t node_index) const noexcept;
    // True when the trie holds a double-array block (every step then consults it first).
    [[nodiscard]] bool hasStates() const noexcept { return state_count_ != 0; }
    // True when nothing was inserted on top of the block: every node is a state without pointer
    // links, so step() answers exactly what datStep() answers.
    [[nodiscard]] bool onlyStates() const noexcept { return plain_; }

   private:
    friend class TempTrie;
    explicit Walker(const TempTrie& trie) noexcept;
    // A state whose mirror node is untouched (see mirrors_plain_): its word is in its record.
    [[nodiscard]] bool plainState(uint32_t node_index) const noexcept {
      return plain_ && node_index < state_count_;
    }

    // The scan of a node's pointer links for codepoint, from the first link to the last.
    [[nodiscard]] uint64_t linkStep(uint32_t node_index, uint32_t codepoint) const noexcept;

    const DatState* states_;
    uint64_t state_count_;
    const Node* nodes_;
    size_t node_count_;
    const ChildList* child_lists_;
    const uint32_t* codepoints_;
    size_t codepoint_count_;
    const uint32_t* ascii_code_ids_;
    const uint64_t* root_link_bits_;
    bool plain_;
  };

  [[nodiscard]] Walker walker() const noexcept { return Walker(*this); }
  // Walker::codeId and Walker::step, for callers that take one step.
  [[nodiscard]] uint32_t codeId(uint32_t codepoint) const noexcept {
    return walker().codeId(codepoint);
  }
  [[nodiscard]] std::optional<uint32_t> childByCodeId(uint32_t node_index, uint32_t codepoint,
                                                      uint32_t code_id) const noexcept;

  [[nodiscard]] std::span<const uint32_t> datCodepoints() const noexcept;
  [[nodiscard]] DatColumn datBase() const noexcept;
  [[nodiscard]] DatColumn datCheck() const noexcept;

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
  [[nodiscard]] Result<void> appendChild(uint32_t node_index, uint32_t codepoint,
                                         uint32_t target) noexcept;

  // One bit per code point modulo 2^16, set for the code point of every link of the root. A
  // clear bit proves that the root has no link for the code point, so most walks over a pointer
  // trie, whose root has the most links, end before any scan.
  static constexpr size_t kRootBitWords = 65536 / 64;
  [[nodiscard]] static bool rootMayLink(const uint64_t* bits, uint32_t codepoint) noexcept {
    const uint32_t bit = codepoint & 0xFFFF;
    return (bits[bit / 64] >> (bit % 64) & 1) != 0;
  }
  void markRootLink(uint32_t codepoint) noexcept {
    const uint32_t bit = codepoint & 0xFFFF;
    root_link_bits_[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  // findCodeId's answer for every ASCII code point, found once when the table is loaded: text
  // that mixes scripts is largely ASCII, and these code points would otherwise be searched for
  // again in every segment. All zero for an empty table.
  static constexpr uint32_t kAsciiCount = 128;
  void findAsciiCodeIds() noexcept;

  List<Node> nodes_;
  List<ChildList> child_lists_;
  List<uint32_t> dat_codepoints_;
  List<DatState> dat_states_;
  // True when the mirror node of every state still is what the load made it: the state's word
  // id and score, part-of-speech id 0 and no pointer children. Lookups then read the word from
  // the state's record and skip the node. An insertion that writes a mirror node or links a
  // child to it clears it for good.
  bool mirrors_plain_ = false;
  uint64_t root_link_bits_[kRootBitWords] = {};
  uint32_t ascii_code_ids_[kAsciiCount] = {};
};

namespace trie {
// The code id (position + 1) of codepoint in the ascending table, by binary search; with
// duplicate entries, the first copy probed answers. Inline: the matchers look up every character
// of a segment, and independent searches then overlap.
[[nodiscard]] inline std::optional<uint32_t> findCodeId(std::span<const uint32_t> codepoints,
                                                        uint32_t codepoint) noexcept {
  size_t lo = 0;
  size_t hi = codepoints.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t probe = codepoints[mid];
    if (probe == codepoint) return static_cast<uint32_t>(mid + 1);
    // The bounds move by selection, not by a branch: which half holds the code point is as good
    // as random, and a mispredicted branch at every probe would cost more than the probe.
    const size_t below = size_t{0} - static_cast<size_t>(probe < codepoint);  // all ones: below
    lo = (lo & ~below) | ((mid + 1) & below);
    hi = (hi & below) | (mid & ~below);
  }
  return std::nullopt;
}


// findCodeId(table, codepoints[k]).value_or(0) into ids[k] for every k < count. Each search
// probes exactly what findCodeId probes and stops where it stops (at the probe that finds its
// code point, or when its bounds meet), but several searches run side by side, so that their
// reads overlap: eight per register with AVX2 when the processor has it and the table holds
// fewer than 2^31 entries (positions are signed 32-bit lanes), else findCodeIdsPortable.
void findCodeIds(std::span<const uint32_t> table, const uint32_t* codepoints, size_t count,
                 uint32_t* ids) noexcept;
void findCodeIdsPortable(std::span<const uint32_t> table, const uint32_t* codepoints,
                         size_t count, uint32_t* ids) noexcept;
#if defined(__x86_64__) && defined(__GNUC__)
// Requires AVX2 and table.size() <= INT32_MAX.
void findCodeIdsAvx2(std::span<const uint32_t> table, const uint32_t* codepoints, size_t count,
                     uint32_t* ids) noexcept;
#endif

}  // namespace trie

// Inline: the matchers take one of these steps per character of every walk.

inline TempTrie::Walker::Walker(const TempTrie& trie) noexcept
    : states_(trie.dat_states_.data()),
      state_count_(trie.dat_states_.size()),
      nodes_(trie.nodes_.data()),
      node_count_(trie.nodes_.size()),
      child_lists_(trie.child_lists_.data()),
      codepoints_(trie.dat_codepoints_.data()),
      codepoint_count_(trie.dat_codepoints_.size()),
      ascii_code_ids_(trie.ascii_code_ids_),
      root_link_bits_(trie.root_link_bits_),
      plain_(trie.mirrors_plain_) {}

inline uint32_t TempTrie::Walker::wordId(uint32_t node_index) const noexcept {
  if (plainState(node_index)) return states_[node_index].word_id;
  return nodes_[node_index].word_id;
}

inline float TempTrie::Walker::score(uint32_t node_index) const noexcept {
  if (plainState(node_index)) return states_[node_index].score;
  return nodes_[node_index].score;
}

inline uint16_t TempTrie::Walker::posId(uint32_t node_index) const noexcept {
  if (plainState(node_index)) return 0;
  return nodes_[node_index].pos_id;
}

inline uint32_t TempTrie::Walker::codeId(uint32_t codepoint) const noexcept {
  if (codepoint < kAsciiCount) return ascii_code_ids_[codepoint];
  return trie::findCodeId({codepoints_, codepoint_count_}, codepoint).value_or(0);
}

inline uint64_t TempTrie::Walker::datStep(uint32_t node_index, uint32_t code_id) const noexcept {
  // Every index is tested before it is read, so a damaged block can only miss or mislead.
  if (node_index >= state_count_) return kNoNode;
  if (code_id == 0) return kNoNode;
  const uint64_t next = uint64_t{states_[node_index].base} + code_id;
  if (next > UINT32_MAX) return kNoNode;
  if (next >= state_count_) return kNoNode;
  if (states_[next].check != uint64_t{node_index} + 1) return kNoNode;
  return next;
}

inline void TempTrie::Walker::prefetchStep(uint32_t node_index, uint32_t code_id) const noexcept {
  if (node_index >= state_count_ || code_id == 0) return;
  const uint64_t next = uint64_t{states_[node_index].base} + code_id;
  if (next < state_count_) __builtin_prefetch(&states_[next]);
}

inline uint64_t TempTrie::Walker::step(uint32_t node_index, uint32_t codepoint,
                                       uint32_t code_id) const noexcept {
  const uint64_t state = datStep(node_index, code_id);
  if (state != kNoNode) return state;
  // Two cheap proofs that there is no link spare most lookups the node and its scan.
  if (plainState(node_index)) return kNoNode;
  if (node_index == 0 && !rootMayLink(root_link_bits_, codepoint)) return kNoNode;
  return linkStep(node_index, codepoint);
}

inline uint64_t TempTrie::Walker::linkStep(uint32_t node_index,
                                           uint32_t codepoint) const noexcept {
  if (node_index >= node_count_) return kNoNode;
  const uint32_t children = nodes_[node_index].children;
  if (children == 0) return kNoNode;
  const ChildList& links = child_lists_[children - 1];
  // A node holds each code point at most once, so the first equal link is the only one.
  const size_t at = find_u32::findFirst(links.codepoints(), links.size, codepoint);
  if (at == links.size) return kNoNode;
  return links.targets()[at];
}

inline uint32_t TempTrie::wordId(uint32_t node_index) const noexcept {
  return walker().wordId(node_index);
}

inline float TempTrie::score(uint32_t node_index) const noexcept {
  return walker().score(node_index);
}

inline uint16_t TempTrie::posId(uint32_t node_index) const noexcept {
  return walker().posId(node_index);
}

inline std::optional<uint32_t> TempTrie::childByCodeId(uint32_t node_index, uint32_t codepoint,
                                                       uint32_t code_id) const noexcept {
  const uint64_t next = walker().step(node_index, codepoint, code_id);
  if (next == Walker::kNoNode) return std::nullopt;
  return static_cast<uint32_t>(next);
}
