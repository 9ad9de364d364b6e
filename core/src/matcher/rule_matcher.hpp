// The ASCII term matcher: maximal runs of ASCII letters, digits and . - _ + # / that hold at
// least one letter or digit, each one edge of score 3.0 and source rule.
//
// Only whole runs become edges, so edges never overlap and come by start character ascending.
// Nothing is allocated and no state is kept.
#pragma once

#include <cstdint>
#include <span>

#include "error.hpp"
#include "types.hpp"

namespace rule_matcher {

inline constexpr float term_score = 3.0f;

// An ASCII letter or digit (the classes latin and digit hold nothing else).
[[nodiscard]] constexpr bool isAlnum(const QzChar& ch) noexcept {
  return ch.char_class == QzCharClass::latin || ch.char_class == QzCharClass::digit;
}

// A character that may stand in an ASCII term.
[[nodiscard]] constexpr bool isAsciiTermChar(const QzChar& ch) noexcept {
  if (isAlnum(ch)) return true;
  switch (ch.codepoint) {
    case '.':
    case '-':
    case '_':
    case '+':
    case '#':
    case '/':
      return true;
    default:
      return false;
  }
}

// The edge of the ASCII term over characters [start, end) of chars.
[[nodiscard]] inline QzEdge termEdge(std::span<const QzChar> chars, uint32_t start,
                                     uint32_t end) noexcept {
  return QzEdge{
      .start_char = start,
      .end_char = end,
      .start_byte = chars[start].start_byte,
      .end_byte = chars[end - 1].end_byte,
      .word_id = 0,
      .score = term_score,
      .pos_id = 0,
      .source = QzSource::rule,
      .flags = 0,
  };
}

// Calls emit(ctx, edge) once per ASCII term of `chars`, in text order. emit takes
// (Ctx&, const QzEdge&) and returns Result<void>; its first error stops the matcher and is
// returned unchanged. chars.size() must fit in u32.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> matchAll(std::span<const QzChar> chars, Ctx& ctx, Emit emit) noexcept {
  const auto n = static_cast<uint32_t>(chars.size());
  uint32_t i = 0;
  while (i < n) {
    if (!isAsciiTermChar(chars[i])) {
      ++i;
      continue;
    }
    uint32_t j = i;
    bool has_alnum = false;
    while (j < n && isAsciiTermChar(chars[j])) {
      if (!has_alnum) has_alnum = isAlnum(chars[j]);
      ++j;
    }
    if (has_alnum) QZ_TRY(emit(ctx, termEdge(chars, i, j)));
    // The whole run is consumed, whether or not it made an edge.
    i = j;
  }
  return {};
}

}  // namespace rule_matcher
