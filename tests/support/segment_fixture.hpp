// Small builders for segmentation tests: characters of a UTF-8 literal, tries and tokenizers
// filled from word tables, and edge spans for readable expectations.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "lattice/lattice.hpp"
#include "lexicon/trie.hpp"
#include "scanner/utf8.hpp"
#include "tokenizer.hpp"
#include "types.hpp"

namespace seg_test {

inline Bytes bytesOf(std::string_view text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The characters of a well-formed UTF-8 text, as the tokenizer's scan makes them.
inline std::vector<QzChar> scanText(std::string_view text) {
  std::vector<QzChar> chars;
  auto push = [](std::vector<QzChar>& out, QzChar ch) -> Result<void> {
    out.push_back(ch);
    return {};
  };
  const Result<void> scanned = utf8::scan(bytesOf(text), chars, push);
  EXPECT_TRUE(scanned.has_value()) << "test text is not UTF-8";
  return chars;
}

struct Word {
  std::string_view text;
  uint32_t id;
  float score;
  uint16_t pos = 0;
};

inline TempTrie trieOf(std::span<const Word> words) {
  Result<TempTrie> trie = TempTrie::init();
  EXPECT_TRUE(trie.has_value());
  for (const Word& w : words) {
    EXPECT_TRUE(trie->insert(bytesOf(w.text), w.id, w.score, w.pos).has_value());
  }
  return std::move(*trie);
}

inline TempTrie trieOf(std::initializer_list<Word> words) {
  return trieOf(std::span<const Word>(words.begin(), words.size()));
}

inline Tokenizer tokenizerOf(std::span<const Word> user, std::span<const Word> base) {
  Result<Tokenizer> tok = Tokenizer::init();
  EXPECT_TRUE(tok.has_value());
  for (const Word& w : user) {
    EXPECT_TRUE(tok->addWord(bytesOf(w.text), w.id, w.score, w.pos).has_value());
  }
  for (const Word& w : base) {
    EXPECT_TRUE(tok->addBaseWord(bytesOf(w.text), w.id, w.score, w.pos).has_value());
  }
  return std::move(*tok);
}

inline Tokenizer tokenizerOf(std::initializer_list<Word> user, std::initializer_list<Word> base) {
  return tokenizerOf(std::span<const Word>(user.begin(), user.size()),
                     std::span<const Word>(base.begin(), base.size()));
}

// An edge with only its span (and optionally word id and score) set; no characters needed.
inline QzEdge bareEdge(uint32_t start, uint32_t end, uint32_t word_id = 0, float score = 0.0f) {
  QzEdge e{};
  e.start_char = start;
  e.end_char = end;
  e.word_id = word_id;
  e.score = score;
  return e;
}

// An edge over characters [start, end) of `chars`, with the byte offsets they imply.
inline QzEdge edgeOver(std::span<const QzChar> chars, uint32_t start, uint32_t end, float score,
                       QzSource source = QzSource::base_dict, uint32_t word_id = 0) {
  return QzEdge{
      .start_char = start,
      .end_char = end,
      .start_byte = chars[start].start_byte,
      .end_byte = chars[end - 1].end_byte,
      .word_id = word_id,
      .score = score,
      .pos_id = 0,
      .source = source,
      .flags = 0,
  };
}

// Field-by-field equality; scores compare bit for bit, so NaN equals the same NaN.
inline bool sameEdge(const QzEdge& a, const QzEdge& b) {
  return a.start_char == b.start_char && a.end_char == b.end_char &&
         a.start_byte == b.start_byte && a.end_byte == b.end_byte && a.word_id == b.word_id &&
         std::bit_cast<uint32_t>(a.score) == std::bit_cast<uint32_t>(b.score) &&
         a.pos_id == b.pos_id && a.source == b.source && a.flags == b.flags;
}

// Every field of an edge, for comparisons that print what differs.
using EdgeFields = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float, uint16_t,
                              QzSource, uint16_t>;
inline EdgeFields fieldsOf(const QzEdge& e) {
  return {e.start_char, e.end_char, e.start_byte, e.end_byte, e.word_id,
          e.score,      e.pos_id,   e.source,     e.flags};
}

constexpr QzSource kUser = QzSource::user_dict;
constexpr QzSource kBase = QzSource::base_dict;
constexpr QzSource kRule = QzSource::rule;
constexpr QzSource kUnknown = QzSource::unknown;
constexpr QzSource kPlugin = QzSource::plugin;

struct Span {
  uint32_t start;
  uint32_t end;
  QzSource source;
  friend bool operator==(const Span&, const Span&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "(" << s.start << "," << s.end << " src " << static_cast<int>(s.source) << ")";
  }
};

inline std::vector<Span> spansOf(std::span<const QzEdge> edges) {
  std::vector<Span> out;
  for (const QzEdge& e : edges) out.push_back({e.start_char, e.end_char, e.source});
  return out;
}

}  // namespace seg_test
