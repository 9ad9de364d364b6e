// Text dictionaries: arbitrary files loaded as base dictionary, as user dictionary and by a
// reload, each followed by tokenization.
//
// The file's lines are read here a second time by the rules of the format (4095-byte chunks,
// the content before a zero byte, trimming, comments, word and score columns, the score by the
// exact reference parser), which says which words each load must store, with which ids and
// scores, where it must fail (the first ill-formed word), and which ids it spends. Every load
// returns ok or io; base and user loads agree; after a failed reload the words before the
// failing line stay and the engine still tokenizes.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "dict_oracle.hpp"
#include "fuzz_support.hpp"
#include "quorzel.h"
#include "support/exact_float.hpp"

namespace {

using qzfuzz::LoadOutcome;

constexpr size_t chunk_limit = 4095;  // what fgets reads into a 4096-byte buffer

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

template <class Strip>
std::string_view trim(std::string_view s, Strip strip) {
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view untilBlank(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && !isBlank(s[n])) ++n;
  return s.substr(0, n);
}

// The words a load of `file` into a fresh trie stores, drawing ids from `first_id` on.
LoadOutcome expectedLoad(std::string_view file, uint32_t first_id) {
  LoadOutcome out;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t len = 0;
    while (len < chunk_limit && pos + len < file.size()) {
      if (file[pos + len++] == '\n') break;
    }
    std::string_view chunk = file.substr(pos, len);
    pos += len;
    chunk = chunk.substr(0, chunk.find('\0'));
    const std::string_view line = trim(chunk, isLineSpace);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view word = untilBlank(line);
    const std::string_view score_text = untilBlank(trim(line.substr(word.size()), isBlank));
    uint32_t score_bits = std::bit_cast<uint32_t>(1.0f);
    if (!score_text.empty()) score_bits = exact_float::parse(score_text).value_or(score_bits);
    const uint32_t id = qzfuzz::idAfter(first_id, out.ids_drawn++);
    if (!qzfuzz::isValidUtf8(word)) {
      out.ok = false;
      return out;
    }
    out.words[std::string(word)] = {id, score_bits, 0};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qzfuzz::TempFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const char* path = file.write(bytes);
  // A file that opens with the binary magic goes to the binary reader: only the statuses are
  // checked here (the binary_dict target checks the rest).
  const bool text = !qzfuzz::startsWithMagic(bytes);
  const LoadOutcome want = expectedLoad(bytes, 1);
  const QzStatus want_status = want.ok ? QZ_STATUS_OK : QZ_STATUS_IO;
  const std::string words = qzfuzz::textOfWords(want);

  QzStatus base_status;
  if (QzEngine* engine = qzfuzz::engineWith(path, nullptr, base_status)) {
    if (text) {
      qzfuzz::checkWords(engine->tokenizer.trie, want);
      FUZZ_CHECK(engine->tokenizer.user_trie.nodeCount() == 1);
      FUZZ_CHECK(engine->next_word_id == qzfuzz::idAfter(1, want.ids_drawn));
    }
    qzfuzz::tokenizeAll(engine, words);
    qz_engine_free(engine);
  }
  QzStatus user_status;
  if (QzEngine* engine = qzfuzz::engineWith(nullptr, path, user_status)) {
    if (text) {
      qzfuzz::checkWords(engine->tokenizer.user_trie, want);
      FUZZ_CHECK(engine->tokenizer.isDictEmpty());
    }
    qzfuzz::tokenizeAll(engine, words);
    qz_engine_free(engine);
  }
  if (text) {
    FUZZ_CHECK(base_status == want_status);
    FUZZ_CHECK(user_status == want_status);
  }

  // A reload on top of a user word: the words read before a failure stay, the engine stays
  // usable, and a second reload draws the ids that follow.
  QzEngine* engine = nullptr;
  FUZZ_CHECK(qz_engine_new(nullptr, &engine) == QZ_STATUS_OK);
  FUZZ_CHECK(qz_add_word(engine, "\xE4\xB8\xAD", 3, 0, 2.0f, 9) == QZ_STATUS_OK);
  const QzStatus reloaded = qz_reload_user_dict(engine, path);
  FUZZ_CHECK(reloaded == QZ_STATUS_OK || reloaded == QZ_STATUS_IO);
  if (text) {
    FUZZ_CHECK(reloaded == want_status);
    const LoadOutcome again = expectedLoad(bytes, 2);
    qzfuzz::checkWords(engine->tokenizer.user_trie, again);
    FUZZ_CHECK(engine->next_word_id == qzfuzz::idAfter(2, again.ids_drawn));
    FUZZ_CHECK(qz_reload_user_dict(engine, path) == want_status);
    qzfuzz::checkWords(engine->tokenizer.user_trie,
                       expectedLoad(bytes, qzfuzz::idAfter(2, again.ids_drawn)));
  }
  qzfuzz::tokenizeAll(engine, words + "\xE4\xB8\xAD");
  qz_engine_free(engine);
  return 0;
}
