// Loading a double-array block from the dictionary writer into the library's trie, and walking
// a word through it, as the binary reader and the matchers do.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dict_writer.hpp"
#include "lexicon/trie.hpp"
#include "scanner/utf8.hpp"

namespace qz_test {

// A fresh trie holding the block, as the binary reader hands it over.
inline TempTrie loadBlock(const dict_writer::DoubleArray& dat) {
  auto trie = TempTrie::init();
  EXPECT_TRUE(trie.has_value());
  std::vector<TempTrie::DatNode> nodes;
  for (const dict_writer::NodeRecord& node : dat.nodes) {
    nodes.push_back({node.word_id, std::bit_cast<float>(node.score_bits)});
  }
  EXPECT_TRUE(trie->loadDat(nodes, dat.codepoints, dat.base, dat.check).has_value());
  return std::move(*trie);
}

// The node that spells `word` from the root through TempTrie::child, or none.
inline std::optional<uint32_t> walk(const TempTrie& trie, std::string_view word) {
  const Bytes bytes(reinterpret_cast<const uint8_t*>(word.data()), word.size());
  uint32_t node = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto decoded = utf8::nextCodepoint(bytes, i);
    if (!decoded) return std::nullopt;
    const auto next = trie.child(node, decoded->codepoint);
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

}  // namespace qz_test
