// The checks that every token a tokenize call delivers must pass, whatever the dictionaries.
#pragma once

#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quorzel.h"
#include "support/token_log.hpp"

namespace qzfuzz {

inline void checkTokens(std::string_view text, const std::vector<qz_test::Tok>& tokens) {
  using qz_test::tokenText;
  for (const qz_test::Tok& t : tokens) {
    FUZZ_CHECK(t.start_byte < t.end_byte);
    FUZZ_CHECK(t.end_byte <= text.size());
    FUZZ_CHECK(t.start_char < t.end_char);
    const std::string_view bytes = tokenText(text, t);
    FUZZ_CHECK(isValidUtf8(bytes));
    FUZZ_CHECK(countCodePoints(bytes) == t.end_char - t.start_char);
    FUZZ_CHECK(isValidUtf8(text.substr(0, t.start_byte)));
    FUZZ_CHECK(countCodePoints(text.substr(0, t.start_byte)) == t.start_char);
    FUZZ_CHECK(t.source >= QZ_SOURCE_BASE_DICT && t.source <= QZ_SOURCE_PLUGIN &&
               t.source != QZ_SOURCE_DOMAIN_DICT);
    // Only a plugin's candidates carry flags (their own); unknown and plugin tokens have no
    // part of speech (a search-mode piece has that of the word it was cut from).
    FUZZ_CHECK(t.flags == 0 || t.source == QZ_SOURCE_PLUGIN);
    FUZZ_CHECK(t.pos_id == 0 || (t.source != QZ_SOURCE_UNKNOWN && t.source != QZ_SOURCE_PLUGIN));
    FUZZ_CHECK((t.word_id != 0) ==
               (t.source == QZ_SOURCE_BASE_DICT || t.source == QZ_SOURCE_USER_DICT));
  }
}

}  // namespace qzfuzz
