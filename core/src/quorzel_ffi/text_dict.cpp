// The text dictionary reader: one word per line, optionally followed by a score.
//
// The file is read with fgets into one 4096-byte buffer, so every chunk of at most 4095 bytes
// that ends after a line feed, at the 4095th byte or at the end of the file is one line; a longer
// physical line becomes several, cut without regard to UTF-8 (a cut inside a character makes
// that word ill-formed). A line's content ends at its first zero byte. After trimming " \t\r\n"
// a line that is empty or starts with '#' is skipped; otherwise the word runs to the first space
// or tab, and the score is the next blank-free text when it is a number (1.0 otherwise). Each
// word line draws one id and is inserted before the next line is read; the words of earlier
// lines stay when a later line fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quorzel_ffi/c_file.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {
namespace {

constexpr size_t line_buffer_size = 4096;
constexpr float default_score = 1.0f;

[[nodiscard]] constexpr bool isBlank(uint8_t b) noexcept { return b == ' ' || b == '\t'; }
[[nodiscard]] constexpr bool isLineSpace(uint8_t b) noexcept {
  return isBlank(b) || b == '\r' || b == '\n';
}

// `text` without the leading and trailing bytes for which `strip` holds.
template <class Strip>
[[nodiscard]] Bytes trim(Bytes text, Strip strip) noexcept {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.subspan(begin, end - begin);
}

// The length of the leading run of `text` that holds no space or tab.
[[nodiscard]] size_t untilBlank(Bytes text) noexcept {
  size_t n = 0;
  while (n < text.size() && !isBlank(text[n])) ++n;
  return n;
}

struct WordLine {
  Bytes word;
  float score;
};

// The word and score of one line's content, or false for a blank or comment line.
[[nodiscard]] bool parseLine(Bytes content, WordLine& out) noexcept {
  const Bytes line = trim(content, isLineSpace);
  if (line.empty() || line[0] == '#') return false;
  const size_t word_end = untilBlank(line);
  const Bytes rest = trim(line.subspan(word_end), isBlank);
  const Bytes score_text = rest.first(untilBlank(rest));
  out.word = line.first(word_end);
  out.score = score_text.empty() ? default_score
                                 : parseScoreNumber(score_text).value_or(default_score);
  return true;
}

}  // namespace

Result<void> loadTextDictFile(QzEngine& engine, const char* path, DictTarget target) noexcept {
  const CFile file = CFile::openForReading(path);
  if (!file) return fail(Error::Io);
  char buffer[line_buffer_size];
  while (std::fgets(buffer, static_cast<int>(sizeof buffer), file.get()) != nullptr) {
    const Bytes content(reinterpret_cast<const uint8_t*>(buffer), std::strlen(buffer));
    WordLine entry;
    if (!parseLine(content, entry)) continue;
    const uint32_t id = allocWordId(engine);
    QZ_TRY(target == DictTarget::base
               ? engine.tokenizer.addBaseWord(entry.word, id, entry.score, 0)
               : engine.tokenizer.addWord(entry.word, id, entry.score, 0));
  }
  // fgets answers null both at the end and on a read error (a directory opens but cannot be
  // read); only the end of the file is a successful load.
  if (std::ferror(file.get()) != 0) return fail(Error::Io);
  return {};
}

}  // namespace quorzel_ffi
