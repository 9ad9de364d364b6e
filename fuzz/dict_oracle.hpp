// What loading a dictionary file must leave in an engine, worked out from the two file formats
// directly (not with the library's readers), the checks of an engine against it, and the steps
// both dictionary targets share.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "support/test_engine.hpp"
#include "support/token_log.hpp"
#include "token_checks.hpp"

namespace qzfuzz {

struct StoredValues {
  uint32_t word_id;
  uint32_t score_bits;
  uint16_t pos_id;
};

// The outcome of one load into a trie: the words it stored (the last values of each), whether
// it succeeded, and how many ids it drew.
struct LoadOutcome {
  std::map<std::string, StoredValues> words;
  bool ok = true;
  uint32_t ids_drawn = 0;
};

inline bool startsWithMagic(std::string_view file) {
  return file.size() >= 8 && std::memcmp(file.data(), quorzel_ffi::dict_magic_v4, 8) == 0;
}

// The id the counter hands out after `drawn` allocations from `first`, wrapping past 2^32 - 1
// to 1 (never 0).
inline uint32_t idAfter(uint32_t first, uint64_t drawn) {
  return static_cast<uint32_t>((uint64_t{first} - 1 + drawn) % UINT32_MAX) + 1;
}

// Every expected word is stored with its values in `trie`.
inline void checkWords(const TempTrie& trie, const LoadOutcome& outcome) {
  for (const auto& [word, want] : outcome.words) {
    if (word.empty()) continue;  // the root's values, which no lookup reports
    const std::optional<qztest::StoredWord> got = qztest::findWord(trie, word);
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(got->word_id == want.word_id);
    FUZZ_CHECK(std::bit_cast<uint32_t>(got->score) == want.score_bits);
    FUZZ_CHECK(got->pos_id == want.pos_id);
  }
}

// A short text made of the stored words, for a tokenization that must succeed.
inline std::string textOfWords(const LoadOutcome& outcome) {
  std::string text;
  for (const auto& entry : outcome.words) {
    if (text.size() + entry.first.size() <= 160) text += entry.first;
  }
  return text;
}

// Whatever its dictionaries hold, an engine tokenizes a well-formed text.
inline void tokenizeAll(QzEngine* engine, const std::string& text) {
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_SEARCH}) {
    const auto got = qz_test::tokenize(engine, text, mode);
    FUZZ_CHECK(got.status == QZ_STATUS_OK);
    checkTokens(text, got.tokens);
  }
}

// An engine made with these dictionary paths, or null: creation gives ok or io, and the host's
// variable holds the engine exactly on ok.
inline QzEngine* engineWith(const char* base, const char* user, QzStatus& status) {
  QzConfig config{};
  config.dict_path = base;
  config.user_dict_path = user;
  QzEngine* engine = reinterpret_cast<QzEngine*>(&config);  // must be overwritten
  status = qz_engine_new(&config, &engine);
  FUZZ_CHECK(status == QZ_STATUS_OK || status == QZ_STATUS_IO);
  FUZZ_CHECK((status == QZ_STATUS_OK) == (engine != nullptr));
  return engine;
}

}  // namespace qzfuzz
