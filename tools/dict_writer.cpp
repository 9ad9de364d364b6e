// Construction of the double-array block and the layout of a "QZDICT1" file.
//
// The block is built in three passes over the sorted, de-duplicated keys (each word as its
// sequence of code ids):
// 1. The trie's shape, from a depth-first walk over key ranges: the keys of one range share the
//    prefix that spells its node, and the distinct code ids at the next position are the node's
//    children, already in ascending order.
// 2. A base for every node with children, such that each child's slot (base + code id) is free.
//    A base depends only on the node's own labels, not on where the node itself sits, so the
//    nodes can be placed in any order; they are placed by decreasing number of children (first
//    fit decreasing), which leaves far fewer holes than placing them in trie order. The search
//    tries only bases that put the first label on a free slot, jumping over runs of used slots
//    through a "next free slot" forest with path compression (slots only ever turn from free to
//    used), and tests 64 consecutive bases at once against a bit set of the used slots.
// 3. The arrays: the root is state 0, and every other node's state is its parent's base plus
//    its label, which fixes the check values (check[t] = parent + 1).
//
// Because check names the parent, two nodes may share a base without their transitions being
// confused, so no set of used bases is needed; a leaf's base is never consulted (no slot names
// it as parent), and leaves keep base 0.

#include "dict_writer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"

namespace dict_writer {

namespace {

Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Appends the code points of `text` to `out`; false when it is not well-formed UTF-8, by the
// same decoder that the library's trie insertion uses.
bool appendCodepoints(std::string_view text, std::vector<uint32_t>& out) {
  const Bytes bytes = bytesOf(text);
  size_t i = 0;
  while (i < bytes.size()) {
    const auto decoded = utf8::nextCodepoint(bytes, i);
    if (!decoded) return false;
    out.push_back(decoded->codepoint);
  }
  return true;
}

bool isWellFormed(std::string_view text) {
  const Bytes bytes = bytesOf(text);
  size_t i = 0;
  while (i < bytes.size()) {
    if (!utf8::nextCodepoint(bytes, i)) return false;
  }
  return true;
}

// Every word's key, stored one after another: first its code points, then its code ids.
struct Keys {
  std::vector<uint32_t> labels;
  std::vector<size_t> starts;  // key i is labels[starts[i] .. starts[i + 1])

  [[nodiscard]] std::span<const uint32_t> key(size_t i) const {
    return std::span<const uint32_t>(labels).subspan(starts[i], starts[i + 1] - starts[i]);
  }
};

// Slot allocation of the double-array under construction. Two views of the same used slots:
// a bit set, which tests 64 candidate bases at once, and a "next free slot" forest, which
// jumps over runs of used slots.
class Placer {
 public:
  explicit Placer(uint64_t state_limit) : max_index_(state_limit - 1) { place(0); }

  // The lowest base that puts every one of `labels` (ascending code ids) on a free slot, or
  // none when that would need a slot index beyond the state limit.
  [[nodiscard]] std::optional<uint64_t> findBase(std::span<const uint32_t> labels) {
    const uint64_t first = labels.front();
    const uint64_t last = labels.back();
    // Only bases that put the first label on a free slot can fit.
    uint64_t slot = nextFree(first);
    for (;;) {
      const uint64_t base = slot - first;
      if (base + last > max_index_) return std::nullopt;
      // Bit i: base + i puts some label on a used slot.
      uint64_t taken = 0;
      for (const uint32_t label : labels) {
        taken |= usedBits(base + label);
        if (taken == ~uint64_t{0}) break;
      }
      if (taken != ~uint64_t{0}) {
        const uint64_t found = base + static_cast<uint64_t>(std::countr_one(taken));
        if (found + last > max_index_) return std::nullopt;
        return found;
      }
      slot = nextFree(slot + 64);
    }
  }

  // Marks slot t used, extending the arrays to cover it.
  void place(uint64_t t) {
    if (t >= size_) grow(t + 1);
    used_[t >> 6] |= uint64_t{1} << (t & 63);
    // The state limit keeps t below 2^32 - 1, so t + 1 fits in a u32.
    next_free_[t] = static_cast<uint32_t>(t + 1);
  }

  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  // Bit i: slot pos + i is used. Slots past the end are free.
  [[nodiscard]] uint64_t usedBits(uint64_t pos) const {
    const uint64_t word = pos >> 6;
    const uint64_t offset = pos & 63;
    const uint64_t low = word < used_.size() ? used_[word] : 0;
    if (offset == 0) return low;
    const uint64_t high = word + 1 < used_.size() ? used_[word + 1] : 0;
    return (low >> offset) | (high << (64 - offset));
  }

  // The lowest free slot at or after t.
  [[nodiscard]] uint64_t nextFree(uint64_t t) {
    uint64_t root = t;
    while (root < size_ && next_free_[root] != root) root = next_free_[root];
    while (t < size_ && next_free_[t] != t) {  // path compression
      const uint64_t up = next_free_[t];
      next_free_[t] = static_cast<uint32_t>(root);
      t = up;
    }
    return root;
  }

  void grow(uint64_t new_size) {
    for (uint64_t i = size_; i < new_size; ++i) next_free_.push_back(static_cast<uint32_t>(i));
    used_.resize((new_size + 63) / 64, 0);
    size_ = new_size;
  }

  std::vector<uint64_t> used_;
  // next_free_[t] == t: slot t is free; otherwise it leads towards the next free slot.
  std::vector<uint32_t> next_free_;
  uint64_t size_ = 0;
  uint64_t max_index_;
};

// The trie of the sorted keys, before placement. Node 0 is the root; the children of node n are
// the nodes first_child[n] .. first_child[n] + degree[n] - 1, in ascending label order.
struct Shape {
  std::vector<uint32_t> label;  // the code id of the link into the node (0 for the root)
  std::vector<uint32_t> first_child;
  std::vector<uint32_t> degree;
  std::vector<size_t> word;  // 1 + index of the word that ends at the node, or 0

  void addNode(uint32_t code_id) {
    label.push_back(code_id);
    first_child.push_back(0);
    degree.push_back(0);
    word.push_back(0);
  }

  [[nodiscard]] std::span<const uint32_t> children(size_t n) const {
    return std::span<const uint32_t>(label).subspan(first_child[n], degree[n]);
  }
};

// A node of the trie under construction and the range of sorted keys that pass through it.
struct Pending {
  uint32_t node;
  size_t lo;
  size_t hi;
  size_t depth;
};

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

std::string tooManyStates(uint64_t state_limit) {
  return "the double-array would need more than " + std::to_string(state_limit) + " states";
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Expected<DoubleArray> buildDoubleArray(std::span<const Word> words, uint64_t state_limit) {
  if (state_limit == 0 || state_limit > max_state_count) {
    return std::unexpected("the state limit must lie between 1 and 4294967295");
  }

  Keys keys;
  keys.starts.reserve(words.size() + 1);
  keys.starts.push_back(0);
  for (size_t i = 0; i < words.size(); ++i) {
    if (!appendCodepoints(words[i].text, keys.labels)) {
      return std::unexpected("word " + std::to_string(i + 1) + " is not well-formed UTF-8");
    }
    keys.starts.push_back(keys.labels.size());
  }

  DoubleArray dat;
  dat.codepoints = keys.labels;
  std::sort(dat.codepoints.begin(), dat.codepoints.end());
  dat.codepoints.erase(std::unique(dat.codepoints.begin(), dat.codepoints.end()),
                       dat.codepoints.end());
  for (uint32_t& label : keys.labels) {
    const auto at = std::lower_bound(dat.codepoints.begin(), dat.codepoints.end(), label);
    label = static_cast<uint32_t>(at - dat.codepoints.begin()) + 1;
  }

  // Sorted keys; of equal keys only the last occurrence stays (stable sort keeps input order
  // within a run of equal keys).
  std::vector<size_t> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::ranges::lexicographical_compare(keys.key(a), keys.key(b));
  });
  {
    size_t kept = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && std::ranges::equal(keys.key(order[i]), keys.key(order[i + 1]))) {
        continue;
      }
      order[kept++] = order[i];
    }
    order.resize(kept);
  }

  // 1. The shape of the trie. Nodes are numbered as they are discovered: a node's children get
  // consecutive numbers, and every number is larger than its parent's.
  Shape shape;
  shape.addNode(0);
  std::vector<Pending> stack{{0, 0, order.size(), 0}};
  std::vector<size_t> bounds;
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    size_t lo = at.lo;
    if (lo < at.hi && keys.key(order[lo]).size() == at.depth) {
      shape.word[at.node] = order[lo] + 1;
      ++lo;
    }
    if (lo == at.hi) continue;

    bounds.clear();
    const size_t first_child = shape.label.size();
    for (size_t i = lo; i < at.hi;) {
      const uint32_t label = keys.key(order[i])[at.depth];
      if (shape.label.size() == state_limit) return std::unexpected(tooManyStates(state_limit));
      bounds.push_back(i);
      shape.addNode(label);
      while (i < at.hi && keys.key(order[i])[at.depth] == label) ++i;
    }
    bounds.push_back(at.hi);
    shape.first_child[at.node] = static_cast<uint32_t>(first_child);
    shape.degree[at.node] = static_cast<uint32_t>(bounds.size() - 1);
    for (size_t k = bounds.size() - 1; k-- > 0;) {
      stack.push_back({static_cast<uint32_t>(first_child + k), bounds[k], bounds[k + 1],
                       at.depth + 1});
    }
  }
  const size_t node_count = shape.label.size();

  // 2. Bases, the nodes with the most children first: they need the most free slots at once
  // and find them while the arrays are still sparse; the many nodes with one or two children
  // then fill the gaps between them.
  std::vector<uint32_t> by_degree;
  for (size_t n = 0; n < node_count; ++n) {
    if (shape.degree[n] != 0) by_degree.push_back(static_cast<uint32_t>(n));
  }
  std::stable_sort(by_degree.begin(), by_degree.end(),
                   [&](uint32_t a, uint32_t b) { return shape.degree[a] > shape.degree[b]; });
  std::vector<uint32_t> base_of(node_count, 0);
  Placer placer(state_limit);
  for (const uint32_t n : by_degree) {
    const auto base = placer.findBase(shape.children(n));
    if (!base) return std::unexpected(tooManyStates(state_limit));
    for (const uint32_t label : shape.children(n)) placer.place(*base + label);
    base_of[n] = static_cast<uint32_t>(*base);
  }

  // 3. The arrays. A node's state is its parent's base plus its label; parents come first in
  // node order, so every state is known before its children's.
  const size_t states = placer.size();
  dat.base.assign(states, 0);
  dat.check.assign(states, 0);
  dat.nodes.assign(states, NodeRecord{0, 0});
  dat.trie_nodes = node_count;
  std::vector<uint32_t> state_of(node_count, 0);
  for (size_t n = 0; n < node_count; ++n) {
    const uint32_t state = state_of[n];
    if (const size_t w = shape.word[n]; w != 0) {
      dat.nodes[state] = {words[w - 1].word_id, std::bit_cast<uint32_t>(words[w - 1].score)};
    }
    if (shape.degree[n] == 0) continue;
    dat.base[state] = base_of[n];
    for (uint32_t c = shape.first_child[n]; c < shape.first_child[n] + shape.degree[n]; ++c) {
      const uint32_t child = base_of[n] + shape.label[c];
      state_of[c] = child;
      dat.check[child] = state + 1;
    }
  }
  return dat;
}

Expected<std::vector<uint8_t>> serializeDict(const DoubleArray& dat,
                                             std::span<const Word> entries) {
  const size_t states = dat.base.size();
  if (dat.check.size() != states || dat.nodes.size() != states) {
    return std::unexpected("the base, check and node arrays differ in length");
  }
  if (dat.codepoints.size() > UINT32_MAX || states > max_state_count ||
      entries.size() > UINT32_MAX) {
    return std::unexpected("more code points, states or entries than a u32 count holds");
  }
  size_t size = 20 + 4 * dat.codepoints.size() + 16 * states;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    if (text.size() > UINT16_MAX) {
      return std::unexpected("entry " + std::to_string(i + 1) + " is longer than 65535 bytes");
    }
    if (!isWellFormed(text)) {
      return std::unexpected("entry " + std::to_string(i + 1) + " is not well-formed UTF-8");
    }
    size += 8 + text.size();
  }

  std::vector<uint8_t> out;
  out.reserve(size);
  out.insert(out.end(), std::begin(quorzel_ffi::dict_magic_v4),
             std::end(quorzel_ffi::dict_magic_v4));
  putU32(out, static_cast<uint32_t>(dat.codepoints.size()));
  putU32(out, static_cast<uint32_t>(states));
  putU32(out, static_cast<uint32_t>(entries.size()));
  for (const uint32_t cp : dat.codepoints) putU32(out, cp);
  for (const uint32_t b : dat.base) putU32(out, b);
  for (const uint32_t c : dat.check) putU32(out, c);
  for (const NodeRecord& node : dat.nodes) {
    putU32(out, node.word_id);
    putU32(out, node.score_bits);
  }
  for (const Word& entry : entries) {
    putU16(out, static_cast<uint16_t>(entry.text.size()));
    putU16(out, entry.pos_id);
    putU32(out, std::bit_cast<uint32_t>(entry.score));
    out.insert(out.end(), entry.text.begin(), entry.text.end());
  }
  return out;
}

Expected<std::vector<Word>> readWordList(const char* path) {
  const File file(std::fopen(path, "rb"));
  if (!file) return std::unexpected(std::string(path) + ": " + std::strerror(errno));

  constexpr std::string_view line_blanks = " \t\r\n";
  constexpr std::string_view column_blanks = " \t";
  const auto trim = [](std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
  };

  std::vector<Word> words;
  uint32_t next_id = 1;
  uint64_t line_number = 0;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    ++line_number;
    // The content ends at the first zero byte: what fgets read after it is ignored.
    const std::string_view line = trim(std::string_view(buffer, std::strlen(buffer)), line_blanks);
    if (line.empty() || line.front() == '#') continue;

    const size_t word_end = std::min(line.find_first_of(column_blanks), line.size());
    const std::string_view rest = trim(line.substr(word_end), column_blanks);
    const std::string_view score_text = rest.substr(0, rest.find_first_of(column_blanks));
    float score = 1.0f;
    if (!score_text.empty()) {
      if (const auto value = quorzel_ffi::parseScoreNumber(bytesOf(score_text))) score = *value;
    }

    const std::string_view word = line.substr(0, word_end);
    if (!isWellFormed(word)) {
      return std::unexpected(std::string(path) + ":" + std::to_string(line_number) +
                             ": the word is not well-formed UTF-8");
    }
    words.push_back({std::string(word), next_id, score, 0});
    next_id = next_id == UINT32_MAX ? 1 : next_id + 1;
  }
  if (std::ferror(file.get())) {
    return std::unexpected(std::string(path) + ": read error: " + std::strerror(errno));
  }
  return words;
}

}  // namespace dict_writer
