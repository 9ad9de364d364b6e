// Building UTF-8 test texts from code points, independently of the library's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types.hpp"

namespace qz_test {

// Appends the UTF-8 encoding of the scalar value cp.
inline void appendUtf8(std::string& out, uint32_t cp) {
  auto put = [&out](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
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
