// Binary ("QZDICT1") dictionaries: arbitrary files loaded as base dictionary, as user dictionary
// and by a reload, each followed by tokenization.
//
// The file is parsed here a second time by the format's definition: as a base dictionary the
// double-array block must load when it fits in the file (and only then), the counter must move
// past its highest word id, and every lookup must give exactly the transition that the block's
// arithmetic defines, whatever the block holds (a damaged block yields wrong words, never a read
// outside it); as a user dictionary the block must be skipped and the entries stored one by one
// up to the first truncated or ill-formed one. Every load returns ok or io.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dict_oracle.hpp"
#include "fuzz_support.hpp"
#include "quorzel.h"

namespace {

using qzfuzz::LoadOutcome;

constexpr size_t header_size = 20;

struct Reader {
  std::string_view data;
  size_t offset = 8;

  bool fits(uint64_t n) const { return offset <= data.size() && n <= data.size() - offset; }
  std::optional<uint32_t> u32() {
    if (!fits(4)) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[offset + i]);
    offset += 4;
    return v;
  }
  std::optional<uint16_t> u16() {
    if (!fits(2)) return std::nullopt;
    const auto v = static_cast<uint16_t>(static_cast<uint8_t>(data[offset]) |
                                         static_cast<uint8_t>(data[offset + 1]) << 8);
    offset += 2;
    return v;
  }
};

struct Block {
  std::vector<uint32_t> codepoints, base, check;
  std::vector<uint32_t> word_ids, score_bits;
};

// The header's counts and, when it fits in the file, the double-array block.
struct Parsed {
  bool header = false;
  uint32_t code_count = 0, state_count = 0, entry_count = 0;
  std::optional<Block> block;
  size_t entries_offset = 0;
};

Parsed parse(std::string_view file) {
  Parsed p;
  if (file.size() < header_size) return p;
  Reader r{file};
  p.code_count = *r.u32();
  p.state_count = *r.u32();
  p.entry_count = *r.u32();
  p.header = true;
  if (!r.fits(uint64_t{p.code_count} * 4 + uint64_t{p.state_count} * 16)) return p;
  Block b;
  for (uint32_t i = 0; i < p.code_count; ++i) b.codepoints.push_back(*r.u32());
  for (uint32_t i = 0; i < p.state_count; ++i) b.base.push_back(*r.u32());
  for (uint32_t i = 0; i < p.state_count; ++i) b.check.push_back(*r.u32());
  for (uint32_t i = 0; i < p.state_count; ++i) {
    b.word_ids.push_back(*r.u32());
    b.score_bits.push_back(*r.u32());
  }
  p.block = std::move(b);
  p.entries_offset = r.offset;
  return p;
}

// The entry records stored into a user trie, with ids from `first_id` on.
LoadOutcome expectedEntries(std::string_view file, const Parsed& p, uint32_t first_id) {
  LoadOutcome out;
  if (!p.block) {
    out.ok = false;
    return out;
  }
  Reader r{file, p.entries_offset};
  for (uint32_t i = 0; i < p.entry_count; ++i) {
    const auto len = r.u16();
    const auto pos_id = r.u16();
    const auto bits = r.u32();
    if (!len || !pos_id || !bits || !r.fits(*len)) {
      out.ok = false;
      return out;
    }
    const std::string_view word = file.substr(r.offset, *len);
    r.offset += *len;
    const uint32_t id = qzfuzz::idAfter(first_id, out.ids_drawn++);
    if (!qzfuzz::isValidUtf8(word)) {
      out.ok = false;
      return out;
    }
    out.words[std::string(word)] = {id, *bits, *pos_id};
  }
  return out;
}

// The transition of the block from state s on code point c, by its definition: the code id is
// found by a binary search that stops at the first probe equal to c.
std::optional<uint32_t> transition(const Block& b, uint32_t s, uint32_t c) {
  if (s >= b.base.size()) return std::nullopt;
  size_t lo = 0, hi = b.codepoints.size();
  std::optional<uint64_t> code_id;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (b.codepoints[mid] == c) {
      code_id = mid + 1;
      break;
    }
    if (b.codepoints[mid] < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!code_id) return std::nullopt;
  const uint64_t next = uint64_t{b.base[s]} + *code_id;
  if (next >= b.check.size() || b.check[next] != s + 1) return std::nullopt;
  return static_cast<uint32_t>(next);
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isScalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Compares the base trie's lookups with the block's transitions from the root outwards (a
// bounded walk), and returns a text spelled along the transitions found, for tokenization.
std::string checkDoubleArray(const TempTrie& trie, const Block& b) {
  FUZZ_CHECK(trie.nodeCount() == b.base.size());
  const size_t probes = std::min<size_t>(b.codepoints.size(), 48);
  std::vector<uint32_t> states = {0};
  std::string text;
  for (size_t k = 0; k < states.size() && k < 48; ++k) {
    const uint32_t s = states[k];
    if (s < b.base.size()) {
      FUZZ_CHECK(trie.wordId(s) == b.word_ids[s]);
      FUZZ_CHECK(std::bit_cast<uint32_t>(trie.score(s)) == b.score_bits[s]);
      FUZZ_CHECK(trie.posId(s) == 0);
    }
    // Every code point of the table (the first ones), and one just past each.
    for (size_t i = 0; i < probes; ++i) {
      for (uint32_t c : {b.codepoints[i], b.codepoints[i] + 1}) {
        const std::optional<uint32_t> want = transition(b, s, c);
        FUZZ_CHECK(trie.child(s, c) == want);
        if (want && std::find(states.begin(), states.end(), *want) == states.end()) {
          states.push_back(*want);
          if (isScalar(c) && text.size() < 600) appendUtf8(text, c);
        }
      }
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qzfuzz::TempFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const char* path = file.write(bytes);
  // Without the magic the text reader answers; the text_dict target checks that.
  const bool binary = qzfuzz::startsWithMagic(bytes);
  const Parsed parsed = binary ? parse(bytes) : Parsed{};
  const LoadOutcome entries = expectedEntries(bytes, parsed, 1);

  // As the base dictionary: the block alone, or io.
  std::string walk;
  QzStatus base_status;
  QzEngine* base_engine = qzfuzz::engineWith(path, nullptr, base_status);
  if (binary) {
    FUZZ_CHECK((base_status == QZ_STATUS_OK) == parsed.block.has_value());
  }
  if (base_engine != nullptr) {
    if (binary) {
      const Block& b = *parsed.block;
      const uint32_t max_id =
          b.word_ids.empty() ? 0 : *std::max_element(b.word_ids.begin(), b.word_ids.end());
      FUZZ_CHECK(base_engine->next_word_id == qzfuzz::idAfter(max_id, 1));
      FUZZ_CHECK(base_engine->tokenizer.user_trie.nodeCount() == 1);
      walk = checkDoubleArray(base_engine->tokenizer.trie, b);
    }
    qzfuzz::tokenizeAll(base_engine, walk);
  }

  // The same bytes at an address not aligned for u32, which the reader cannot view in place and
  // decodes value by value instead: the same block, or the same failure.
  if (binary) {
    std::string shifted(bytes.size() + 1, '\0');
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
    QzEngine engine = qztest::makeEngine();
    const Bytes misaligned(reinterpret_cast<const uint8_t*>(shifted.data()) + 1, bytes.size());
    const Result<void> loaded =
        quorzel_ffi::loadBinaryDict(engine, misaligned, quorzel_ffi::DictTarget::base);
    FUZZ_CHECK(loaded.has_value() == parsed.block.has_value());
    if (loaded) checkDoubleArray(engine.tokenizer.trie, *parsed.block);
  }

  // As the user dictionary: the entries, or io.
  QzStatus user_status;
  if (QzEngine* engine = qzfuzz::engineWith(nullptr, path, user_status)) {
    if (binary) {
      qzfuzz::checkWords(engine->tokenizer.user_trie, entries);
      FUZZ_CHECK(engine->next_word_id == qzfuzz::idAfter(1, entries.ids_drawn));
      FUZZ_CHECK(engine->tokenizer.isDictEmpty());
    }
    qzfuzz::tokenizeAll(engine, qzfuzz::textOfWords(entries));
    qz_engine_free(engine);
  }
  if (binary) FUZZ_CHECK((user_status == QZ_STATUS_OK) == entries.ok);

  // Reloaded on top of the base dictionary: the entry way, ids after the block's, and an engine
  // that still tokenizes after a failure.
  if (base_engine != nullptr) {
    const uint32_t first = base_engine->next_word_id;
    const QzStatus reloaded = qz_reload_user_dict(base_engine, path);
    FUZZ_CHECK(reloaded == QZ_STATUS_OK || reloaded == QZ_STATUS_IO);
    if (binary) {
      const LoadOutcome again = expectedEntries(bytes, parsed, first);
      FUZZ_CHECK((reloaded == QZ_STATUS_OK) == again.ok);
      qzfuzz::checkWords(base_engine->tokenizer.user_trie, again);
      FUZZ_CHECK(base_engine->next_word_id == qzfuzz::idAfter(first, again.ids_drawn));
    }
    qzfuzz::tokenizeAll(base_engine, walk + qzfuzz::textOfWords(entries));
    qz_engine_free(base_engine);
  }
  return 0;
}
