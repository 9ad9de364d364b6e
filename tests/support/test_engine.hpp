// Helpers for tests of the internal API: an engine built as engine creation builds it (two empty
// tries, no plugins, the counter at 1), and the lookup of a whole word in a trie.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"

namespace qztest {

[[nodiscard]] inline QzEngine makeEngine() {
  auto tokenizer = Tokenizer::init();
  if (!tokenizer) std::abort();
  return QzEngine{std::move(*tokenizer), {}, 1};
}

struct StoredWord {
  uint32_t word_id;
  float score;
  uint16_t pos_id;
};

[[nodiscard]] inline Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The values stored for `word`, walking the trie code point by code point as the matchers do;
// none when the path is missing or no word ends at its node.
[[nodiscard]] inline std::optional<StoredWord> findWord(const TempTrie& trie,
                                                        std::string_view word) {
  const Bytes bytes = bytesOf(word);
  uint32_t node = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    auto decoded = utf8::nextCodepoint(bytes, i);
    if (!decoded) return std::nullopt;
    auto next = trie.child(node, decoded->codepoint);
    if (!next) return std::nullopt;
    node = *next;
  }
  if (bytes.empty() || trie.wordId(node) == 0) return std::nullopt;
  return StoredWord{trie.wordId(node), trie.score(node), trie.posId(node)};
}

}  // namespace qztest
