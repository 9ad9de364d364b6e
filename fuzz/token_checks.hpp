// The checks that every token a tokenize call delivers must pass, whatever the dictionaries.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quorzel.h"
#include "support/token_log.hpp"

namespace qzfuzz {

inline void checkTokens(std::string_view text, const std::vector<qz_test::Tok>& tokens) {
  using qz_test::tokenText;
  // The character position of every byte offset that starts a character (or ends the
  // well-formed prefix); UINT32_MAX elsewhere.
  std::vector<uint32_t> char_at(text.size() + 1, UINT32_MAX);
  uint32_t chars = 0;
  for (size_t pos = 0; pos < text.size(); ++chars) {
    char_at[pos] = chars;
    const CodePoint cp = decodeAt(text, pos);
    if (cp.width == 0) break;
    pos += cp.width;
    if (pos == text.size()) char_at[pos] = chars + 1;
  }
  for (const qz_test::Tok& t : tokens) {
    FUZZ_CHECK(t.start_byte < t.end_byte);
    FUZZ_CHECK(t.end_byte <= text.size());
    FUZZ_CHECK(t.start_char < t.end_char);
    FUZZ_CHECK(isValidUtf8(tokenText(text, t)));
    FUZZ_CHECK(char_at[t.start_byte] == t.start_char);
    FUZZ_CHECK(char_at[t.end_byte] == t.end_char);
    FUZZ_CHECK(t.source >= QZ_SOURCE_BASE_DICT && t.source <= QZ_SOURCE_PLUGIN &&
               t.source != QZ_SOURCE_DOMAIN_DICT);
    // Only a plugin's candidates carry flags (their own); unknown and plugin tokens have no
    // part of speech (a search-mode n-gram has that of the word it was cut from).
    FUZZ_CHECK(t.flags == 0 || t.source == QZ_SOURCE_PLUGIN);
    FUZZ_CHECK(t.pos_id == 0 || (t.source != QZ_SOURCE_UNKNOWN && t.source != QZ_SOURCE_PLUGIN));
    FUZZ_CHECK((t.word_id != 0) ==
               (t.source == QZ_SOURCE_BASE_DICT || t.source == QZ_SOURCE_USER_DICT));
  }
}

}  // namespace qzfuzz
