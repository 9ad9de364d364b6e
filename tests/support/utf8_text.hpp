// Building UTF-8 test texts from code points, independently of the library's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "types.hpp"

namespace qz_test {

// Writes the UTF-8 encoding of the scalar value cp to out; returns its length, 1 to 4.
inline size_t encodeUtf8(uint32_t cp, uint8_t out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

inline void appendUtf8(std::string& out, uint32_t cp) {
  uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), encodeUtf8(cp, bytes));
}

inline std::string utf8(std::u32string_view codepoints) {
  std::string out;
  for (const char32_t cp : codepoints) appendUtf8(out, static_cast<uint32_t>(cp));
  return out;
}

inline Bytes bytesOf(std::string_view text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace qz_test
