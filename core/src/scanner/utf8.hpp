// Strict UTF-8 decoding, character classes and the scan of a text into QzChar records.
//
// nextCodepoint is the library's one decoder: the segment iterator (which takes an ASCII byte,
// always a whole character, by itself), the tokenizer's scan and the insertion of dictionary
// words all use it, so they accept exactly the same bytes: the well-formed UTF-8 of the Unicode
// standard. Nothing here allocates or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error.hpp"
#include "types.hpp"

namespace utf8 {

// Payload mask of a lead byte, indexed by the width of its sequence (entries 0 and 1 unused).
inline constexpr uint8_t masks[5] = {0x00, 0x00, 0x1F, 0x0F, 0x07};

struct Decoded {
  uint32_t codepoint;
  uint32_t width;  // 1 to 4 bytes
};

// True when `cp` is below the smallest code point that needs `width` bytes.
[[nodiscard]] constexpr bool isOverlong(uint32_t cp, uint32_t width) noexcept {
  switch (width) {
    case 2: return cp < 0x80;
    case 3: return cp < 0x800;
    case 4: return cp < 0x10000;
    default: return false;
  }
}

// Decodes the code point at text[index] (index < text.size()) and advances index past it. On
// ill-formed input fails with InvalidUtf8 and leaves index unchanged.
[[nodiscard]] inline Result<Decoded> nextCodepoint(Bytes text, size_t& index) noexcept {
  const uint32_t b0 = text[index];
  if (b0 < 0x80) {
    index += 1;
    return Decoded{b0, 1};
  }
  uint32_t width;
  if ((b0 & 0xE0) == 0xC0) {
    width = 2;
  } else if ((b0 & 0xF0) == 0xE0) {
    width = 3;
  } else if ((b0 & 0xF8) == 0xF0) {
    width = 4;
  } else {
    return fail(Error::InvalidUtf8);
  }
  if (width > text.size() - index) return fail(Error::InvalidUtf8);
  uint32_t cp = b0 & masks[width];
  for (uint32_t j = 1; j < width; ++j) {
    const uint32_t b = text[index + j];
    if ((b & 0xC0) != 0x80) return fail(Error::InvalidUtf8);
    cp = (cp << 6) | (b & 0x3F);
  }
  if (isOverlong(cp, width) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return fail(Error::InvalidUtf8);
  }
  index += width;
  return Decoded{cp, width};
}

// The class of a code point; the first matching range answers.
[[nodiscard]] constexpr QzCharClass classify(uint32_t cp) noexcept {
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
      (cp >= 0x20000 && cp <= 0x2EBEF)) {
    return QzCharClass::han;
  }
  if ((cp >= 0x41 && cp <= 0x5A) || (cp >= 0x61 && cp <= 0x7A)) return QzCharClass::latin;
  if (cp >= 0x30 && cp <= 0x39) return QzCharClass::digit;
  if (cp == 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D) return QzCharClass::space;
  if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x21 && cp <= 0x7E)) {
    // Letters and digits were answered above, so what is left of U+0021..U+007E is exactly the
    // ASCII punctuation.
    return QzCharClass::punct;
  }
  if (cp >= 0x1F300 && cp <= 0x1FAFF) return QzCharClass::emoji;
  return QzCharClass::other;
}

// Decodes the whole of `text` and calls emit(ctx, ch) once per character, in text order.
// emit is any function or function object taking (Ctx&, QzChar) and returning Result<void>.
// Returns the first error: InvalidUtf8 from the decoder, or emit's error unchanged. The text must
// be shorter than 2^32 bytes (its offsets are u32).
template <class Ctx, class Emit>
[[nodiscard]] Result<void> scan(Bytes text, Ctx& ctx, Emit emit) noexcept {
  size_t i = 0;
  uint32_t char_index = 0;
  while (i < text.size()) {
    const size_t start = i;
    QZ_TRY_ASSIGN(const Decoded decoded, nextCodepoint(text, i));
    const QzChar ch{
        .codepoint = decoded.codepoint,
        .start_byte = static_cast<uint32_t>(start),
        .end_byte = static_cast<uint32_t>(i),
        .char_index = char_index,
        .char_class = classify(decoded.codepoint),
        .flags = 0,
    };
    QZ_TRY(emit(ctx, ch));
    char_index += 1;
  }
  return {};
}

}  // namespace utf8
