// qz_tokenize and qz_tokenize_batch on arbitrary bytes, with a small dictionary.
//
// Input: one byte that chooses the mode number (0, 1, 2 or a bad one) and the batch's thread
// count, one byte that separates the batch's texts, then the text. Checks:
// - a bad mode number gives invalid_config and no callback;
// - the status is ok for well-formed UTF-8 and invalid_utf8 otherwise, and after invalid_utf8
//   exactly the tokens of the whole segments before the ill-formed one were delivered (the same
//   tokens as for the text cut at that segment's start);
// - every token lies inside the text, is at least one character long, holds well-formed UTF-8,
//   and its character positions agree with its bytes;
// - accurate tokens follow each other without overlap and leave out only whitespace; full gives
//   exactly the accurate tokens; search tokens are sorted by position within their segment, hold
//   two or more characters, none unknown, and no text twice in a segment;
// - each segment tokenized alone gives the same tokens (the cut does not depend on what follows);
// - the batch delivers what single calls give, for any thread count.
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "token_checks.hpp"
#include "quorzel.h"
#include "support/token_log.hpp"

namespace {

using qz_test::Tok;
using qz_test::tokenText;
using qzfuzz::checkTokens;
using qzfuzz::Input;

constexpr int bad_modes[] = {3, -1, 7, INT_MIN};
constexpr uint32_t thread_counts[] = {0, 1, 2, 3, 4, 8, 16, 1};

// Base words (a text dictionary), then user words: one replaces a base word's score, one is a
// tombstone that hides a user word but not the base word of the same text, and some carry
// extreme scores.
constexpr const char* base_dict =
    "\xE4\xB8\xAD\xE6\x96\x87 5\n"                          // 中文
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D 8\n"  // 中文分词
    "\xE5\x88\x86\xE8\xAF\x8D 4\n"                          // 分词
    "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6 9\n"  // 北京大学
    "\xE5\x8C\x97\xE4\xBA\xAC 3\n"                          // 北京
    "\xE5\xA4\xA7\xE5\xAD\xA6 3\n"                          // 大学
    "C++ 2\nab 2\nqz-1 0x1p2\n\xF0\x9F\x98\x80\xF0\x9F\x98\x81 1e3\n"
    "\xE4\xB8\x80 -inf\n";                                   // 一

struct UserWord {
  const char* word;
  float score;
};
const UserWord user_words[] = {
    {"\xE5\x88\x86\xE8\xAF\x8D\xE5\x99\xA8", 6.0f},  // 分词器
    {"\xE5\xA4\xA7\xE5\xAD\xA6", -1000000.0f},      // 大学, a tombstone
    {"a b", 3.0f},
    {"\xE4\xBA\xAC\xE5\xA4\xA7", 1e38f},            // 京大
    {"x", -1e38f},
};

QzEngine* theEngine() {
  static QzEngine* engine = [] {
    static qzfuzz::TempFile dict;
    QzConfig config{};
    config.dict_path = dict.write(base_dict);
    QzEngine* made = nullptr;
    FUZZ_CHECK(qz_engine_new(&config, &made) == QZ_STATUS_OK);
    for (const UserWord& w : user_words) {
      FUZZ_CHECK(qz_add_word(made, w.word, std::strlen(w.word), 0, w.score, 3) == QZ_STATUS_OK);
    }
    return made;
  }();
  return engine;
}

// Accurate tokens: in order, without overlap, and whatever lies between them (and around them,
// up to `covered`, the end of the tokenized part) is whitespace.
void checkAccurate(std::string_view text, size_t covered, const std::vector<Tok>& tokens) {
  size_t pos = 0;
  const auto onlySpace = [&](size_t from, size_t to) {
    for (size_t i = from; i < to;) {
      const qzfuzz::CodePoint cp = qzfuzz::decodeAt(text, i);
      if (cp.width == 0 || !qzfuzz::isSpaceChar(cp.value)) return false;
      i += cp.width;
    }
    return true;
  };
  for (const Tok& t : tokens) {
    FUZZ_CHECK(t.start_byte >= pos);
    FUZZ_CHECK(onlySpace(pos, t.start_byte));
    FUZZ_CHECK(!onlySpace(t.start_byte, t.end_byte));
    pos = t.end_byte;
  }
  FUZZ_CHECK(pos <= covered);
  FUZZ_CHECK(onlySpace(pos, covered));
}

// Search tokens, segment by segment: sorted by start then end character, two characters or
// more, no unknown edge, each text once.
void checkSearch(std::string_view text, const qzfuzz::Segments& segments,
                 const std::vector<Tok>& tokens) {
  size_t next = 0;
  for (const qzfuzz::Segment& seg : segments.whole) {
    std::set<std::string_view> seen;
    const Tok* previous = nullptr;
    for (; next < tokens.size() && tokens[next].start_byte < seg.end_byte; ++next) {
      const Tok& t = tokens[next];
      FUZZ_CHECK(t.start_byte >= seg.start_byte && t.end_byte <= seg.end_byte);
      FUZZ_CHECK(t.end_char - t.start_char >= 2);
      FUZZ_CHECK(t.source != QZ_SOURCE_UNKNOWN);
      FUZZ_CHECK(seen.insert(tokenText(text, t)).second);
      if (previous != nullptr) {
        FUZZ_CHECK(previous->start_char < t.start_char ||
                   (previous->start_char == t.start_char && previous->end_char <= t.end_char));
      }
      previous = &t;
    }
  }
  FUZZ_CHECK(next == tokens.size());
}

// The tokens of each whole segment tokenized as a text of its own, moved to its place.
std::vector<Tok> segmentBySegment(QzEngine* engine, std::string_view text,
                                  const qzfuzz::Segments& segments, int mode) {
  std::vector<Tok> out;
  for (const qzfuzz::Segment& seg : segments.whole) {
    const auto one = qz_test::tokenize(
        engine, text.substr(seg.start_byte, seg.end_byte - seg.start_byte), mode);
    FUZZ_CHECK(one.status == QZ_STATUS_OK);
    for (Tok t : one.tokens) {
      t.start_byte += static_cast<uint32_t>(seg.start_byte);
      t.end_byte += static_cast<uint32_t>(seg.start_byte);
      t.start_char += seg.start_char;
      t.end_char += seg.start_char;
      out.push_back(t);
    }
  }
  return out;
}

void checkText(QzEngine* engine, std::string_view text, int mode) {
  const auto got = qz_test::tokenize(engine, text, mode);
  FUZZ_CHECK(got.wrong_text == 0);
  checkTokens(text, got.tokens);
  const qzfuzz::Segments segments = qzfuzz::cutSegments(text);
  const size_t covered = segments.failing_start.value_or(text.size());
  if (segments.failing_start) {
    FUZZ_CHECK(got.status == QZ_STATUS_INVALID_UTF8);
    // Only whole segments before the ill-formed one: exactly what the text cut there gives.
    const auto prefix = qz_test::tokenize(engine, text.substr(0, covered), mode);
    FUZZ_CHECK(prefix.status == QZ_STATUS_OK);
    FUZZ_CHECK(prefix.tokens == got.tokens);
  } else {
    FUZZ_CHECK(got.status == QZ_STATUS_OK);
  }
  FUZZ_CHECK(segmentBySegment(engine, text, segments, mode) == got.tokens);
  if (mode == QZ_MODE_SEARCH) {
    checkSearch(text, segments, got.tokens);
  } else {
    checkAccurate(text, covered, got.tokens);
    const int other = mode == QZ_MODE_ACCURATE ? QZ_MODE_FULL : QZ_MODE_ACCURATE;
    const auto same = qz_test::tokenize(engine, text, other);
    FUZZ_CHECK(same.status == got.status);
    FUZZ_CHECK(same.tokens == got.tokens);
  }
}

void onTokenNotExpected(const QzToken*, const char*, size_t, void* user_data) {
  ++*static_cast<size_t*>(user_data);
}
void onBatchTokenNotExpected(uint32_t, const QzToken*, const char*, size_t, void* user_data) {
  ++*static_cast<size_t*>(user_data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QzEngine* engine = theEngine();
  Input in(data, size);
  const uint8_t choice = in.u8();
  const char separator = static_cast<char>(in.u8());
  // A text that is never a null pointer, also when the input ends here.
  const std::string text(in.rest());
  const uint32_t threads = thread_counts[(choice >> 4) & 7];

  std::vector<std::string_view> parts;
  for (size_t start = 0; parts.size() < 8;) {
    const size_t cut = parts.size() == 7 ? std::string::npos : text.find(separator, start);
    parts.push_back(std::string_view(text).substr(start, cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  std::vector<const char*> texts;
  std::vector<size_t> lens;
  for (std::string_view part : parts) {
    texts.push_back(part.data());
    lens.push_back(part.size());
  }

  if ((choice & 3) == 3) {
    const int mode = bad_modes[(choice >> 2) & 3];
    size_t calls = 0;
    FUZZ_CHECK(qz_tokenize(engine, text.data(), text.size(), mode, onTokenNotExpected, &calls) ==
               QZ_STATUS_INVALID_CONFIG);
    FUZZ_CHECK(qz_tokenize_batch(engine, texts.data(), lens.data(), texts.size(), mode, threads,
                                 onBatchTokenNotExpected, &calls) == QZ_STATUS_INVALID_CONFIG);
    FUZZ_CHECK(calls == 0);
    return 0;
  }
  const int mode = choice & 3;
  checkText(engine, text, mode);
  if (parts.size() > 1) {
    for (std::string_view part : parts) checkText(engine, part, mode);
  }

  const auto batch = qz_test::tokenizeBatch(engine, texts, lens, mode, threads);
  const auto want = qz_test::expectedBatch(engine, texts, lens, mode);
  FUZZ_CHECK(batch.wrong_text == 0);
  FUZZ_CHECK(batch.status == want.status);
  FUZZ_CHECK(batch.tokens == want.tokens);
  return 0;
}
