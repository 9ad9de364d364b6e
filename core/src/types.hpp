// The records the segmentation engine works on: decoded characters and candidate edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A view of bytes: a segment, a word, a file's contents. Never a copy.
using Bytes = std::span<const uint8_t>;

// The class of one character, as utf8::classify assigns it.
enum class QzCharClass : uint16_t {
  han = 1,
  latin = 2,
  digit = 3,
  space = 4,
  punct = 5,
  symbol = 6,  // never assigned
  emoji = 7,
  other = 255,
};

// Which producer made an edge; reaches the host unchanged as QzToken.source.
enum class QzSource : uint16_t {
  base_dict = 1,
  user_dict = 2,
  domain_dict = 3,  // never produced
  rule = 4,
  unknown = 5,
  plugin = 6,
};

// One decoded character of a scanned text. Offsets are relative to the scanned text.
struct QzChar {
  uint32_t codepoint;
  uint32_t start_byte;
  uint32_t end_byte;  // exclusive
  uint32_t char_index;
  QzCharClass char_class;
  uint16_t flags;  // always 0
};

// One candidate word over the characters start_char .. end_char - 1 of a segment.
struct QzEdge {
  uint32_t start_char;
  uint32_t end_char;  // exclusive
  uint32_t start_byte;
  uint32_t end_byte;  // exclusive
  uint32_t word_id;   // 0: not a dictionary word
  float score;
  uint16_t pos_id;
  QzSource source;
  uint16_t flags;  // 0, except the flags a plugin gave its candidate
};
