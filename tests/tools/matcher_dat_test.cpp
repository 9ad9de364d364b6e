// The dictionary matcher over a double-array block against the same words in a pointer trie:
// both must report the edges of one walk after the other, in that order, over texts shorter and
// much longer than one segment, with walks far longer than the matcher keeps in flight, and after
// words were inserted on top of the block.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dict_writer.hpp"
#include "matcher/matcher.hpp"
#include "scanner/utf8.hpp"
#include "support/dat_block.hpp"

namespace {

void encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Bytes bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<QzChar> scan(const std::string& text) {
  std::vector<QzChar> chars;
  const auto result = utf8::scan(bytesOf(text), chars, [](auto& out, QzChar ch) noexcept {
    out.push_back(ch);
    return Result<void>{};
  });
  EXPECT_TRUE(result.has_value());
  return chars;
}

std::vector<QzEdge> matchEdges(const std::vector<QzChar>& chars, const TempTrie& trie) {
  std::vector<QzEdge> edges;
  const auto result =
      matcher::matchAll(chars, trie, edges, [](auto& out, const QzEdge& e) noexcept {
        out.push_back(e);
        return Result<void>{};
      });
  EXPECT_TRUE(result.has_value());
  return edges;
}

// The walks one after the other, each by single child() steps: the order the matcher must keep,
// however it schedules its walks.
std::vector<QzEdge> walkEdges(const std::vector<QzChar>& chars, const TempTrie& trie) {
  std::vector<QzEdge> edges;
  for (uint32_t s = 0; s < chars.size(); ++s) {
    uint32_t node = 0;
    for (uint32_t i = s; i < chars.size(); ++i) {
      const std::optional<uint32_t> next = trie.child(node, chars[i].codepoint);
      if (!next) break;
      node = *next;
      if (trie.wordId(node) == 0) continue;
      edges.push_back({.start_char = s,
                       .end_char = i + 1,
                       .start_byte = chars[s].start_byte,
                       .end_byte = chars[i].end_byte,
                       .word_id = trie.wordId(node),
                       .score = trie.score(node),
                       .pos_id = trie.posId(node),
                       .source = QzSource::base_dict,
                       .flags = 0});
    }
  }
  return edges;
}

void expectSameEdges(const std::vector<QzEdge>& got, const std::vector<QzEdge>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const QzEdge& a = got[i];
    const QzEdge& b = want[i];
    EXPECT_TRUE(a.start_char == b.start_char && a.end_char == b.end_char &&
                a.start_byte == b.start_byte && a.end_byte == b.end_byte &&
                a.word_id == b.word_id && std::bit_cast<uint32_t>(a.score) ==
                                              std::bit_cast<uint32_t>(b.score) &&
                a.pos_id == b.pos_id && a.source == b.source)
        << "edge " << i << " [" << a.start_char << ", " << a.end_char << ")";
  }
}

TEST(DictionaryMatcherDat, FindsWhatThePointerTrieFinds) {
  std::mt19937 rng(91);
  // A small alphabet makes long words common; 'z' and U+4E8C are in the text but in no word.
  const std::vector<uint32_t> alphabet = {'a', 'b', 0xE9, 0x4E00, 0x4E2D, 0x56FD};
  const std::vector<uint32_t> text_alphabet = {'a', 'b', 0xE9, 0x4E00, 0x4E2D, 0x56FD, 'z',
                                               0x4E8C};
  std::vector<dict_writer::Word> words;
  for (uint32_t id = 1; id <= 600; ++id) {
    std::string w;
    for (size_t k = 1 + rng() % 7; k > 0; --k) encode(alphabet[rng() % alphabet.size()], w);
    words.push_back({w, id, static_cast<float>(rng() % 100) / 8.0f - 6.0f, 0});
  }
  // One word far longer than the matcher's window of code ids.
  std::string long_word;
  for (int k = 0; k < 700; ++k) encode(k % 2 == 0 ? 'a' : 0x4E2D, long_word);
  words.push_back({long_word, 601, 1.5f, 0});
  // Words inserted after the load: pointer children on mirror nodes and on new nodes.
  std::vector<dict_writer::Word> later;
  for (uint32_t id = 700; id < 760; ++id) {
    std::string w;
    for (size_t k = 1 + rng() % 5; k > 0; --k) {
      encode(text_alphabet[rng() % text_alphabet.size()], w);
    }
    later.push_back({w, id, 0.25f, 0});
  }

  auto dat = dict_writer::buildDoubleArray(words);
  ASSERT_TRUE(dat.has_value()) << dat.error();
  for (const bool with_later : {false, true}) {
    SCOPED_TRACE(with_later ? "with words inserted after the load" : "block only");
    TempTrie block = qz_test::loadBlock(*dat);
    auto pointer = TempTrie::init();
    ASSERT_TRUE(pointer.has_value());
    for (const auto& w : words) {
      ASSERT_TRUE(pointer->insert(bytesOf(w.text), w.word_id, w.score, 0).has_value());
    }
    if (with_later) {
      for (const auto& w : later) {
        ASSERT_TRUE(block.insert(bytesOf(w.text), w.word_id, w.score, 0).has_value());
        ASSERT_TRUE(pointer->insert(bytesOf(w.text), w.word_id, w.score, 0).has_value());
      }
    }
    // Lengths around the window, and text that repeats the long word across its edges.
    for (const size_t length : {0u, 1u, 37u, 511u, 512u, 513u, 1500u}) {
      SCOPED_TRACE(length);
      std::string text;
      for (size_t i = 0; i < length; ++i) {
        encode(text_alphabet[rng() % text_alphabet.size()], text);
      }
      if (length == 1500) text += long_word + "z" + long_word;
      const std::vector<QzChar> chars = scan(text);
      const std::vector<QzEdge> want = walkEdges(chars, *pointer);
      expectSameEdges(matchEdges(chars, block), want);
      expectSameEdges(matchEdges(chars, *pointer), want);
    }
  }
}

}  // namespace
