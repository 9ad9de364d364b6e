// Writer of "QZDICT1" binary dictionaries: the build-side counterpart of the library's reader.
//
// A dictionary is built in two steps. buildDoubleArray() turns a list of words into the
// double-array block that a base dictionary copies into its trie; serializeDict() lays out the
// complete file: the magic, the three counts, the block, and optional entry records for use as a
// user dictionary. readWordList() reads a text word list with the library's text reader's line
// rules and numbers its word lines 1, 2, 3, ..., so that a binary file built from it gives
// exactly the ids and scores the text reader gives for the same file.
//
// This is build tooling, not part of the library: it uses the standard containers, and it
// reports failures as messages for a person to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dict_writer {

template <class T>
using Expected = std::expected<T, std::string>;

// One word. The double-array keeps word_id and score; an entry record keeps pos_id and score
// (the reader gives every entry a fresh id when it loads it).
struct Word {
  std::string text;  // UTF-8
  uint32_t word_id = 0;
  float score = 1.0f;
  uint16_t pos_id = 0;
};

// The file form of one state's word: the id (0 when no word ends in the state) and the f32 bit
// pattern of its score, kept as bits so that every value, NaN payloads included, is written
// unchanged.
struct NodeRecord {
  uint32_t word_id;
  uint32_t score_bits;
};

// A double-array block. State 0 is the root; state t is reached from state s on code point c
// when c is in `codepoints` at position i, t = base[s] + i + 1 and check[t] = s + 1. base, check
// and nodes have one entry per state; a slot no transition reaches has check 0 and an empty
// node record.
struct DoubleArray {
  std::vector<uint32_t> codepoints;  // the distinct code points of the words, ascending
  std::vector<uint32_t> base;
  std::vector<uint32_t> check;
  std::vector<NodeRecord> nodes;
  // The nodes of the trie the block encodes, the root included: the states in use. The
  // state count (base.size()) exceeds it by the slots the placement left free.
  uint64_t trie_nodes = 0;
};

// The largest state count the file format can express (state_count is a u32).
inline constexpr uint64_t max_state_count = UINT32_MAX;

// Builds the double-array of `words`. A word given more than once keeps the values of its last
// occurrence, as repeated insertion into the library's trie does; the empty word puts its values
// on the root. With no words the block is the root alone. Fails when a word is not well-formed
// UTF-8 or when the block would need more than `state_limit` states (at most max_state_count).
[[nodiscard]] Expected<DoubleArray> buildDoubleArray(std::span<const Word> words,
                                                     uint64_t state_limit = max_state_count);

// The bytes of a complete file: the block `dat` (an empty DoubleArray writes a block of zero
// states) followed by one entry record per element of `entries`, in order. Fails when a block
// array exceeds the u32 counts, when the arrays disagree in length, or when an entry is longer
// than 65535 bytes or not well-formed UTF-8.
[[nodiscard]] Expected<std::vector<uint8_t>> serializeDict(const DoubleArray& dat,
                                                           std::span<const Word> entries);

// The word lines of a text word list, in file order: one Word per word line with the ids 1, 2,
// 3, ... (wrapping from 4294967295 to 1), the line's score (1.0 when it has none or it is no
// number) and pos_id 0. Lines are the chunks fgets() reads into a 4096-byte buffer, so a
// physical line longer than 4095 bytes counts as several. Fails when the file cannot be opened
// or read, or when a word is not well-formed UTF-8 (the load of the text would fail there too).
[[nodiscard]] Expected<std::vector<Word>> readWordList(const char* path);

}  // namespace dict_writer
