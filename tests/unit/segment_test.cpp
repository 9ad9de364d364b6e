// Cutting texts into segments, the status and mode mappings, and tokens from edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"

namespace {

using quorzel_ffi::QzStatus;
using quorzel_ffi::SegmentIter;

// The view borrows the string's storage, so the string must outlive the iterators and segments
// made from it.
Bytes bytesOf(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string repeat(std::string_view chunk, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += chunk;
  return out;
}

// A segment as (start_byte, byte length, start_char).
struct Cut {
  // The byte start and the character start are kept apart because they drift once a text holds
  // multibyte characters: the second segment of 1000 Han characters starts at byte 1536 but
  // character 512.
  uint32_t start_byte;
  size_t len;
  uint32_t start_char;
  bool operator==(const Cut&) const = default;
};

// Scans one segment as a text of its own, so positions count from the start of the segment.
// Comparing against this shows that the kept characters are relative to the segment too, not to
// the whole text.
std::vector<QzChar> scanned(Bytes bytes) {
  std::vector<QzChar> chars;
  // The sink reports success for every character, so a failed result can only come from the scan
  // itself.
  const auto result = utf8::scan(bytes, chars, [](std::vector<QzChar>& out, QzChar ch) noexcept {
    out.push_back(ch);
    return Result<void>{};
  });
  EXPECT_TRUE(result.has_value());
  return chars;
}

bool sameChars(std::span<const QzChar> a, std::span<const QzChar> b) {
  // The four-iterator form of std::equal compares the lengths too, so a missing or extra character
  // at the end is a mismatch and not a read past the shorter span.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const QzChar& x, const QzChar& y) {
    return x.codepoint == y.codepoint && x.start_byte == y.start_byte &&
           x.end_byte == y.end_byte && x.char_index == y.char_index &&
           x.char_class == y.char_class && x.flags == y.flags;
  });
}

// Every segment of a valid text. The cut that also keeps the characters cuts the same segments
// and keeps exactly what the scan of each segment gives.
std::vector<Cut> cutAll(std::string_view text) {
  std::vector<Cut> cuts;
  // Two iterators walk the same text in lockstep, so each pass of the loop compares the same
  // segment cut by the two overloads of next.
  SegmentIter iter = SegmentIter::init(bytesOf(text));
  SegmentIter keeping = SegmentIter::init(bytesOf(text));
  // One buffer serves all segments. Only the first count entries belong to the current one; the
  // rest may be left over from a longer segment before it.
  QzChar chars[quorzel_ffi::max_segment_chars];
  for (;;) {
    auto next = iter.next();
    uint32_t count = 0;
    auto kept = keeping.next(chars, count);
    EXPECT_TRUE(next.has_value());
    EXPECT_TRUE(kept.has_value());
    // EXPECT only records a failure and carries on, so this break keeps the dereferences below
    // away from a failed result. The cuts found so far are still returned.
    if (!next || !kept) break;
    EXPECT_EQ(next->has_value(), kept->has_value());
    // A successful result holding no segment marks the end of the text, which differs from the
    // failure handled above. If only one iterator has ended, the comparison above has already
    // reported it.
    if (!next->has_value() || !kept->has_value()) break;
    const quorzel_ffi::Segment& s = **next;
    // A view into the text, never a copy.
    EXPECT_EQ(reinterpret_cast<const char*>(s.bytes.data()), text.data() + s.start_byte);
    cuts.push_back({s.start_byte, s.bytes.size(), s.start_char});
    const quorzel_ffi::Segment& k = **kept;
    // The back of cuts is the segment the plain iterator has just given. The outer parentheses
    // keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((Cut{k.start_byte, k.bytes.size(), k.start_char}), cuts.back());
    EXPECT_TRUE(sameChars({chars, count}, scanned(s.bytes))) << "segment at " << s.start_byte;
  }
  return cuts;
}

// A boundary belongs to the segment it closes. In the mixed-width case the characters take 4 * 1 +
// 3 + 4 + 2 + 3 + 1 + 1 = 18 bytes over 10 code points, so "x" starts at byte 18 and character 10.
// When the 512th code point is itself a boundary, cap and boundary make one cut, with no empty
// segment between.
TEST(SegmentIter, CutsAfterBoundariesAndAfter512CodePoints) {
  const std::string han = "\xE4\xB8\xAD";
  // One letter short of the cap, so the next character appended is the 512th and the one after it
  // opens a new segment.
  const std::string a511 = repeat("a", 511);
  const struct {
    const char* name;
    std::string text;
    std::vector<Cut> cuts;
  } cases[] = {
      {"empty", "", {}},
      {"a!b", "a!b", {{0, 2, 0}, {2, 1, 2}}},
      {"CR LF", "a\r\nb", {{0, 2, 0}, {2, 1, 2}, {3, 1, 3}}},
      {"ends with a boundary", "ab?", {{0, 3, 0}}},
      {"two boundaries", "!!", {{0, 1, 0}, {1, 1, 1}}},
      {"U+3002", han + "\xE3\x80\x82" + "b", {{0, 6, 0}, {6, 1, 2}}},
      {"every width and class", "a1 \t" + han + "\xF0\x9F\x98\x80\xC3\xA9\xE3\x80\x80,!x",
       {{0, 18, 0}, {18, 1, 10}}},
      {"1000 Han characters", repeat(han, 1000), {{0, 1536, 0}, {1536, 1464, 512}}},
      {"exactly 512", repeat("a", 512), {{0, 512, 0}}},
      {"a boundary as the 512th code point", a511 + "!b", {{0, 512, 0}, {512, 1, 512}}},
      {"a boundary as the 513th code point", a511 + "a!b",
       {{0, 512, 0}, {512, 1, 512}, {513, 1, 513}}},
      {"1025 code points", repeat("a", 1025), {{0, 512, 0}, {512, 512, 512}, {1024, 1, 1024}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutAll(c.text), c.cuts);
  }
}

// The boundaries take one or three bytes but count as one character. For U+3002 the cuts are (0,
// 4, 0) and (4, 1, 2): the byte start moves with the width while the character start stays 2.
TEST(SegmentIter, EachOfTheNineBoundariesClosesASegmentAndNothingElseDoes) {
  const char* const boundaries[] = {"\n", "\r", "!", "?", ";", "\xE3\x80\x82",
                                    "\xEF\xBC\x81", "\xEF\xBC\x9F", "\xEF\xBC\x9B"};
  for (const char* b : boundaries) {
    SCOPED_TRACE(b);
    const std::string text = std::string("x") + b + "y";
    EXPECT_EQ(cutAll(text), (std::vector<Cut>{{0, 1 + std::strlen(b), 0},
                                               {static_cast<uint32_t>(1 + std::strlen(b)), 1, 2}}));
  }
  // Near misses: common punctuation and blanks, full-width forms of the comma and colon, and the
  // Unicode line breaks U+0085, U+2028 and U+2029. Each must leave the text as one segment.
  const char* const others[] = {".", ",", ":", " ", "\t", "\v", "\f", "\xE3\x80\x81",
                                "\xEF\xBC\x8C", "\xEF\xBC\x9A", "\xC2\x85", "\xE2\x80\xA8",
                                "\xE2\x80\xA9", "\xE3\x80\x80"};
  for (const char* o : others) {
    SCOPED_TRACE(o);
    const std::string text = std::string("x") + o + "y";
    EXPECT_EQ(cutAll(text), (std::vector<Cut>{{0, text.size(), 0}}));
  }
  // Over every code point, exactly the nine answer true.
  size_t count = 0;
  // Each true adds 1. The range takes in the surrogates too, although valid UTF-8 can't produce
  // them.
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) count += quorzel_ffi::isSegmentBoundary(cp);
  EXPECT_EQ(count, 9u);
}

// A segment is given whole or not at all. In "ab\x80!c" the two good letters before the bad byte
// are not handed out, and the position stays at 0 instead of moving to the bad byte.
TEST(SegmentIter, IllFormedUtf8FailsTheWholeSegmentAndKeepsThePosition) {
  const struct {
    const char* name;
    // One literal below is split after \x80 because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    std::string text;
    size_t good_segments;  // cut before the failure
    // The start of the failing segment, not the offending byte. In "a!b!cd\x80e" two segments use
    // up bytes 0 to 3, so the position stays at 4 although the bad byte is at 6.
    size_t fail_byte_pos;
    uint32_t fail_char_pos;
  } cases[] = {
      {"stray continuation in segment 1", "ab\x80!c", 0, 0, 0},
      {"stray continuation in segment 3", "a!b!cd\x80" "e", 2, 4, 4},
      {"truncated at the end", "ab!\xE4\xB8", 1, 3, 3},
      {"after the 512 cap", repeat("a", 512) + "\xFF", 1, 512, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentIter iter = SegmentIter::init(bytesOf(c.text));
    for (size_t i = 0; i < c.good_segments; ++i) {
      auto next = iter.next();
      ASSERT_TRUE(next.has_value());
      ASSERT_TRUE(next->has_value());
    }
    // The second attempt must fail in the same way at the same place: a caller that asks again
    // neither skips the bad bytes nor reaches the end of the text.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto next = iter.next();
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error(), Error::InvalidUtf8);
      EXPECT_EQ(iter.byte_pos, c.fail_byte_pos);
      EXPECT_EQ(iter.char_pos, c.fail_char_pos);
    }
  }
}

// Several errors share a status: the plugin errors all become plugin, while Io and NoPath both
// become internal. The failing value is printed as a number to tell such rows apart.
TEST(StatusFromError, MapsEveryErrorValue) {
  const struct {
    Error err;
    QzStatus status;
  } cases[] = {
      {Error::InvalidUtf8, QzStatus::invalid_utf8},
      {Error::OutOfMemory, QzStatus::out_of_memory},
      {Error::Io, QzStatus::internal},
      {Error::NoPath, QzStatus::internal},
      {Error::Plugin, QzStatus::plugin},
      {Error::PluginOpenFailed, QzStatus::plugin},
      {Error::PluginSymbolMissing, QzStatus::plugin},
      {Error::PluginInitFailed, QzStatus::plugin},
      {Error::PluginInfoFailed, QzStatus::plugin},
      {Error::PluginAbiMismatch, QzStatus::plugin},
      {Error::PluginKindMismatch, QzStatus::plugin},
      {Error::PluginProvideFailed, QzStatus::plugin},
      {Error::PluginCandidateInvalid, QzStatus::plugin},
      {Error::PluginInputTooLarge, QzStatus::plugin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quorzel_ffi::statusFromError(c.err), c.status) << static_cast<int>(c.err);
  }
}

TEST(ModeFromAbi, OnlyZeroOneTwoAreModes) {
  EXPECT_EQ(quorzel_ffi::modeFromAbi(0), Mode::accurate);
  EXPECT_EQ(quorzel_ffi::modeFromAbi(1), Mode::full);
  EXPECT_EQ(quorzel_ffi::modeFromAbi(2), Mode::search);
  // 256 is here because narrowing to a byte before the check would turn it into 0, a valid mode.
  for (int bad : {3, -1, 7, 256, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(quorzel_ffi::modeFromAbi(bad).has_value()) << bad;
  }
}

TEST(ToAbiToken, AddsTheSegmentBasesAndCopiesTheRest) {
  // The values differ from field to field, so a swapped pair of fields shows up in the checks
  // below.
  const QzEdge edge{.start_char = 2,
                    .end_char = 5,
                    .start_byte = 4,
                    .end_byte = 13,
                    .word_id = 77,
                    .score = -2.5f,
                    .pos_id = 9,
                    .source = QzSource::plugin,
                    .flags = 0xBEEF};
  // The byte base comes before the character base. With 1000 and 512, bytes 4..13 become
  // 1004..1013 and characters 2..5 become 514..517, so exchanged bases can't go unnoticed.
  const QzToken t = quorzel_ffi::toAbiToken(edge, 1000, 512);
  EXPECT_EQ(t.start_byte, 1004u);
  EXPECT_EQ(t.end_byte, 1013u);
  EXPECT_EQ(t.start_char, 514u);
  EXPECT_EQ(t.end_char, 517u);
  EXPECT_EQ(t.word_id, 77u);
  EXPECT_EQ(t.pos_id, 9u);
  EXPECT_EQ(t.source, QZ_SOURCE_PLUGIN);
  EXPECT_EQ(t.flags, 0xBEEFu);
  EXPECT_EQ(t.score, -2.5f);
}

}  // namespace

namespace {

// Copies the token, so nothing depends on the pointer once the callback returns. The user data
// must be the vector of tokens passed to qz_tokenize.
void collect(const QzToken* token, const char*, size_t, void* user_data) {
  static_cast<std::vector<QzToken>*>(user_data)->push_back(*token);
}

TEST(TokenizeSegmented, NoDictionaryWordSpansThe512Cut) {
  QzEngine* engine = nullptr;
  ASSERT_EQ(qz_engine_new(nullptr, &engine), QZ_STATUS_OK);
  const std::string han = "\xE4\xB8\xAD";
  ASSERT_TRUE(engine->tokenizer.addWord(bytesOf(repeat(han, 3)), 7, 50.0f, 0).has_value());
  // This text holds no boundary character, so the cap alone decides where it is cut.
  const std::string text = repeat(han, 1000);
  std::vector<QzToken> tokens;
  ASSERT_EQ(qz_tokenize(engine, text.data(), text.size(), QZ_MODE_ACCURATE, collect, &tokens),
            QZ_STATUS_OK);
  // 512 = 170 * 3 + 2 and 488 = 162 * 3 + 2: the segments hold 332 words in all, where the
  // uncut text would hold 333.
  uint32_t next = 0;
  size_t words = 0;
  for (const QzToken& t : tokens) {
    EXPECT_EQ(t.start_char, next);
    // Every character takes three bytes, so this holds in the second segment only if both of its
    // bases were added.
    EXPECT_EQ(t.start_byte, 3 * t.start_char);
    // A token may end or start at 512, but must not lie across it.
    EXPECT_FALSE(t.start_char < 512 && t.end_char > 512) << t.start_char << ".." << t.end_char;
    words += t.word_id == 7;
    next = t.end_char;
  }
  // Tokens that merely join up could still stop early; this shows that they reach the end.
  EXPECT_EQ(next, 1000u);
  EXPECT_EQ(words, 332u);
  qz_engine_free(engine);
}

}  // namespace
