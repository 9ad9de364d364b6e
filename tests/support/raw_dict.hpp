// RawDict: the raw bytes of a "QZDICT1" dictionary file, field by field, for hand-made fixtures.
//
// Nothing is checked or derived beyond the header's counts, which default to the lengths of the
// arrays given and may be set to anything, so that a fixture can be inconsistent on purpose
// (counts larger than the file, arrays of different lengths, a word_len that runs past the end).
// The bytes come back as a std::string, ready to be written to a file or cut short.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qztest {

[[nodiscard]] inline uint32_t f32Bits(float value) { return std::bit_cast<uint32_t>(value); }

struct RawDict {
  struct Node {
    uint32_t word_id;
    uint32_t score_bits;
  };
  struct Entry {
    Entry(std::string word_bytes, uint16_t pos = 0, uint32_t bits = f32Bits(1.0f),
          std::optional<uint16_t> len = std::nullopt)
        : word(std::move(word_bytes)), pos_id(pos), score_bits(bits), word_len(len) {}

    std::string word;
    uint16_t pos_id;
    uint32_t score_bits;
    std::optional<uint16_t> word_len;  // written instead of word.size() when set
  };

  std::optional<uint32_t> code_count;   // default: codepoints.size()
  std::optional<uint32_t> state_count;  // default: nodes.size()
  std::optional<uint32_t> entry_count;  // default: entries.size()
  std::vector<uint32_t> codepoints;
  std::vector<uint32_t> base;
  std::vector<uint32_t> check;
  std::vector<Node> nodes;
  std::vector<Entry> entries;
  std::string trailing;  // bytes after the last entry

  [[nodiscard]] std::string bytes() const {
    std::string out("QZDICT1", 8);  // the seven letters and the zero byte
    u32(out, code_count.value_or(static_cast<uint32_t>(codepoints.size())));
    u32(out, state_count.value_or(static_cast<uint32_t>(nodes.size())));
    u32(out, entry_count.value_or(static_cast<uint32_t>(entries.size())));
    for (uint32_t v : codepoints) u32(out, v);
    for (uint32_t v : base) u32(out, v);
    for (uint32_t v : check) u32(out, v);
    for (const Node& n : nodes) {
      u32(out, n.word_id);
      u32(out, n.score_bits);
    }
    for (const Entry& e : entries) {
      u16(out, e.word_len.value_or(static_cast<uint16_t>(e.word.size())));
      u16(out, e.pos_id);
      u32(out, e.score_bits);
      out += e.word;
    }
    out += trailing;
    return out;
  }

  static void u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void u32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
};

// The double-array of two words: U+4E2D (id 7, score 2.0) and U+4E2D U+56FD (id 8, score 5.0).
// Code ids 1 and 2; state 1 is reached from the root, state 2 from state 1.
[[nodiscard]] inline RawDict twoWordBlock() {
  RawDict d;
  d.codepoints = {0x4E2D, 0x56FD};
  d.base = {0, 0, 0};
  d.check = {0, 1, 2};
  d.nodes = {{0, f32Bits(0.0f)}, {7, f32Bits(2.0f)}, {8, f32Bits(5.0f)}};
  return d;
}

}  // namespace qztest
