// The strict UTF-8 decoder, the character classes and the scan.
//
// Besides the hand-picked cases, the decoder is checked against an oracle written here from the
// Unicode standard's table of well-formed byte sequences (Table 3-7) over every 1-, 2- and
// 3-byte buffer, the 4-byte leads, and every truncation of every scalar value's encoding; and
// against the public test vectors in the shared folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "scanner/utf8.hpp"
#include "support/utf8_text.hpp"

namespace {

using ByteVec = std::vector<uint8_t>;

std::string hex(const uint8_t* data, size_t size) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", data[i]);
    out += buf;
  }
  return out.empty() ? "(empty)" : out;
}
std::string hex(const ByteVec& bytes) { return hex(bytes.data(), bytes.size()); }

// ---- The oracle -------------------------------------------------------------------------------

// The length of the well-formed sequence at the start of s[0..n), or 0 when none starts there
// (including a sequence that the end of the buffer cuts off). Straight from Table 3-7.
size_t wellFormedLength(const uint8_t* s, size_t n) {
  struct Row {
    uint8_t first_lo, first_hi, second_lo, second_hi;
    size_t length;
  };
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  if (n == 0) return 0;
  for (const Row& row : kRows) {
    if (s[0] < row.first_lo || s[0] > row.first_hi) continue;
    if (n < row.length) return 0;
    if (row.length >= 2 && (s[1] < row.second_lo || s[1] > row.second_hi)) return 0;
    for (size_t k = 2; k < row.length; ++k) {
      if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

bool isScalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Collects disagreements between the decoder and the oracle, keeping the first few to show.
class Mismatches {
 public:
  void add(const uint8_t* data, size_t size, size_t at, const char* what) {
    if (++count_ <= 8) {
      examples_ += "\n  " + hex(data, size) + " at " + std::to_string(at) + ": " + what;
    }
  }
  // Decodes data[at..size) once and compares with the oracle: result, width, value and index.
  void check(const uint8_t* data, size_t size, size_t at) {
    const size_t expected = wellFormedLength(data + at, size - at);
    size_t index = at;
    const auto got = utf8::nextCodepoint(Bytes(data, size), index);
    if (!got) {
      if (got.error() != Error::InvalidUtf8) add(data, size, at, "wrong error");
      if (expected != 0) add(data, size, at, "rejected a well-formed sequence");
      if (index != at) add(data, size, at, "index moved on failure");
      return;
    }
    if (expected == 0) return add(data, size, at, "accepted an ill-formed sequence");
    if (got->width != expected) return add(data, size, at, "wrong width");
    if (index != at + expected) return add(data, size, at, "index not advanced by the width");
    // Encoding is a bijection onto the well-formed sequences, so the value is right exactly
    // when it encodes back to the bytes it came from.
    uint8_t encoded[4];
    if (!isScalar(got->codepoint) || qz_test::encodeUtf8(got->codepoint, encoded) != expected ||
        std::memcmp(encoded, data + at, expected) != 0) {
      add(data, size, at, "wrong code point");
    }
  }
  [[nodiscard]] size_t count() const { return count_; }
  [[nodiscard]] const std::string& examples() const { return examples_; }

 private:
  size_t count_ = 0;
  std::string examples_;
};

// ---- Decoding ---------------------------------------------------------------------------------

struct ValidCase {
  ByteVec bytes;
  uint32_t codepoint;
  QzCharClass char_class;
};

TEST(Utf8Decode, WellFormedSequencesGiveTheirValueWidthAndClass) {
  const ValidCase cases[] = {
      {{0x41}, 0x41, QzCharClass::latin},
      {{0x00}, 0x00, QzCharClass::other},
      {{0x7F}, 0x7F, QzCharClass::other},
      {{0xC2, 0x80}, 0x80, QzCharClass::other},
      {{0xC3, 0xA9}, 0xE9, QzCharClass::other},
      {{0xDF, 0xBF}, 0x7FF, QzCharClass::other},
      {{0xE0, 0xA0, 0x80}, 0x800, QzCharClass::other},
      {{0xE4, 0xB8, 0xAD}, 0x4E2D, QzCharClass::han},
      {{0xE3, 0x80, 0x80}, 0x3000, QzCharClass::punct},
      {{0xED, 0x9F, 0xBF}, 0xD7FF, QzCharClass::other},
      {{0xEE, 0x80, 0x80}, 0xE000, QzCharClass::other},
      {{0xEF, 0xBB, 0xBF}, 0xFEFF, QzCharClass::other},
      {{0xEF, 0xBF, 0xBF}, 0xFFFF, QzCharClass::other},
      {{0xF0, 0x90, 0x80, 0x80}, 0x10000, QzCharClass::other},
      {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, QzCharClass::emoji},
      {{0xF0, 0xA0, 0x80, 0x80}, 0x20000, QzCharClass::han},
      {{0xF0, 0xAE, 0xAF, 0xB0}, 0x2EBF0, QzCharClass::other},
      {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, QzCharClass::other},
  };
  for (const ValidCase& c : cases) {
    // Alone, and followed by a stray continuation byte that must not be consumed.
    for (const bool trailing : {false, true}) {
      ByteVec text = c.bytes;
      if (trailing) text.push_back(0x80);
      SCOPED_TRACE(hex(text));
      size_t index = 0;
      const auto got = utf8::nextCodepoint(Bytes(text), index);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->codepoint, c.codepoint);
      EXPECT_EQ(got->width, c.bytes.size());
      EXPECT_EQ(index, c.bytes.size());
      EXPECT_EQ(utf8::classify(got->codepoint), c.char_class);
    }
  }
}

TEST(Utf8Decode, IllFormedSequencesFailWithoutMovingTheIndex) {
  std::vector<ByteVec> cases = {
      {0xC0, 0x80},             {0xC1, 0xBF},             // overlong two-byte forms
      {0xE0, 0x80, 0x80},       {0xE0, 0x9F, 0xBF},       // overlong three-byte forms
      {0xF0, 0x8F, 0xBF, 0xBF}, {0xF0, 0x80, 0x80, 0x80}, // overlong four-byte forms
      {0xED, 0xA0, 0x80},       {0xED, 0xBF, 0xBF},       // surrogates
      {0xF4, 0x90, 0x80, 0x80}, {0xF7, 0xBF, 0xBF, 0xBF}, // above U+10FFFF
      {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80},
      {0x80},                   {0xBF},                   {0x80, 0x41},  // stray continuations
      {0xE4, 0xB8},             {0xC2},                   {0xF0, 0x9F, 0x98},  // truncated
      {0xE4, 0x41, 0x42},       {0xC2, 0x41},             {0xF0, 0x9F, 0x41, 0x80},
      {0xE4, 0xB8, 0xC0},       {0xF0, 0x9F, 0x98, 0xFF},
  };
  for (unsigned lead = 0xF5; lead <= 0xFF; ++lead) {
    cases.push_back({static_cast<uint8_t>(lead), 0x80, 0x80, 0x80});
    cases.push_back({static_cast<uint8_t>(lead)});
  }
  for (const ByteVec& bytes : cases) {
    // At the start of the text, and after a decoded character.
    for (const size_t at : {size_t{0}, size_t{1}}) {
      ByteVec text = bytes;
      if (at == 1) text.insert(text.begin(), 0x61);
      SCOPED_TRACE(hex(text) + " at " + std::to_string(at));
      size_t index = at;
      const auto got = utf8::nextCodepoint(Bytes(text), index);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), Error::InvalidUtf8);
      EXPECT_EQ(index, at);
    }
  }
}

TEST(Utf8Decode, IsOverlongComparesWithTheSmallestValueOfEachWidth) {
  struct Case {
    uint32_t cp, width;
    bool overlong;
  };
  const Case cases[] = {
      {0x00, 1, false},  {0x7F, 2, true},       {0x80, 2, false},    {0x7FF, 3, true},
      {0x800, 3, false}, {0xFFFF, 4, true},     {0x10000, 4, false}, {0x00, 0, false},
      {0x00, 5, false},  {0x10FFFF, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::isOverlong(c.cp, c.width), c.overlong) << c.cp << " width " << c.width;
  }
}

// ---- The decoder against the oracle -----------------------------------------------------------

TEST(Utf8Oracle, EveryBufferOfUpToThreeBytes) {
  Mismatches bad;
  uint8_t buf[3];
  for (unsigned a = 0; a < 256; ++a) {
    buf[0] = static_cast<uint8_t>(a);
    bad.check(buf, 1, 0);
    for (unsigned b = 0; b < 256; ++b) {
      buf[1] = static_cast<uint8_t>(b);
      bad.check(buf, 2, 0);
      for (unsigned c = 0; c < 256; ++c) {
        buf[2] = static_cast<uint8_t>(c);
        bad.check(buf, 3, 0);
      }
    }
  }
  EXPECT_EQ(bad.count(), 0u) << bad.examples();
}

TEST(Utf8Oracle, FourByteLeadsWithBoundaryContinuationsAndARandomSample) {
  // The values on both sides of every range limit of the table's continuation bytes.
  static constexpr uint8_t kEdges[] = {0x00, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                                       0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xFF};
  Mismatches bad;
  uint8_t buf[4];
  for (unsigned lead = 0xF0; lead <= 0xFF; ++lead) {
    buf[0] = static_cast<uint8_t>(lead);
    for (unsigned second = 0; second < 256; ++second) {
      buf[1] = static_cast<uint8_t>(second);
      for (const uint8_t third : kEdges) {
        buf[2] = third;
        for (const uint8_t fourth : kEdges) {
          buf[3] = fourth;
          bad.check(buf, 4, 0);
        }
      }
    }
  }
  // Random buffers, biased towards four-byte leads and continuation bytes so that most of them
  // get past the first tests.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> byte(0, 255), lead(0xF0, 0xF4), cont(0x80, 0xBF), coin(0, 1);
  for (int n = 0; n < 1'000'000; ++n) {
    buf[0] = static_cast<uint8_t>(coin(rng) ? lead(rng) : byte(rng));
    for (int k = 1; k < 4; ++k) buf[k] = static_cast<uint8_t>(coin(rng) ? cont(rng) : byte(rng));
    bad.check(buf, 4, 0);
  }
  EXPECT_EQ(bad.count(), 0u) << bad.examples();
}

TEST(Utf8Oracle, EveryScalarValueAndEveryTruncationOfIt) {
  Mismatches bad;
  uint8_t buf[5] = {0x61};
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!isScalar(cp)) continue;
    const size_t width = qz_test::encodeUtf8(cp, buf + 1);
    // The whole sequence, then every prefix cut off by the end of the text, both at the start of
    // the text and after a character.
    for (size_t len = width; len >= 1; --len) {
      bad.check(buf + 1, len, 0);
      bad.check(buf, len + 1, 1);
    }
  }
  EXPECT_EQ(bad.count(), 0u) << bad.examples();
}

// ---- Public test vectors ----------------------------------------------------------------------

bool parseHex(const std::string& text, ByteVec& out) {
  out.clear();
  if (text == "-") return true;  // the empty string
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Whether every character of the text decodes, one nextCodepoint call after another.
bool decodesWhole(const ByteVec& text, size_t& chars) {
  chars = 0;
  for (size_t i = 0; i < text.size(); ++chars) {
    if (!utf8::nextCodepoint(Bytes(text), i)) return false;
  }
  return true;
}

bool oracleAcceptsWhole(const ByteVec& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = wellFormedLength(text.data() + i, text.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

TEST(Utf8Vectors, ValidExactlyWhenEveryCharacterDecodes) {
  std::ifstream file(QZ_SHARED_DIR "/testdata/utf8-vectors.tsv");
  if (!file) GTEST_SKIP() << "no " QZ_SHARED_DIR "/testdata/utf8-vectors.tsv";
  std::string line;
  size_t line_no = 0, cases = 0;
  while (std::getline(file, line)) {
    ++line_no;
    // hex bytes <TAB> 1|0 <TAB> source <TAB> label
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    ByteVec bytes;
    ASSERT_TRUE(tab2 != std::string::npos && parseHex(line.substr(0, tab1), bytes))
        << "line " << line_no << " is malformed";
    const std::string validity = line.substr(tab1 + 1, tab2 - tab1 - 1);
    ASSERT_TRUE(validity == "0" || validity == "1") << "line " << line_no;
    const bool valid = validity == "1";
    const std::string where = "line " + std::to_string(line_no) + " (" + line.substr(tab2 + 1) +
                              "): " + hex(bytes).substr(0, 60);

    size_t decoded_chars = 0;
    EXPECT_EQ(decodesWhole(bytes, decoded_chars), valid) << where;
    EXPECT_EQ(oracleAcceptsWhole(bytes), valid) << "the oracle disagrees on " << where;

    // The scan accepts the same texts and emits one character per decoded code point.
    size_t emitted = 0;
    const auto scanned = utf8::scan(Bytes(bytes), emitted, [](size_t& n, QzChar) -> Result<void> {
      ++n;
      return {};
    });
    EXPECT_EQ(scanned.has_value(), valid) << "scan: " << where;
    if (valid) {
      EXPECT_EQ(emitted, decoded_chars) << "scan: " << where;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0u);
}

// ---- Classes ----------------------------------------------------------------------------------

TEST(Utf8Classify, RangeLimitsAndListedExamples) {
  struct Case {
    uint32_t cp;
    QzCharClass char_class;
  };
  using C = QzCharClass;
  const Case cases[] = {
      // han, and the code points just outside its three ranges
      {0x33FF, C::other}, {0x3400, C::han}, {0x4DBF, C::han}, {0x4DC0, C::other},
      {0x4DFF, C::other}, {0x4E00, C::han}, {0x9FFF, C::han}, {0xA000, C::other},
      {0x1FFFF, C::other}, {0x20000, C::han}, {0x2EBEF, C::han}, {0x2EBF0, C::other},
      // ASCII letters, digits and the punctuation between them
      {0x2F, C::punct}, {0x30, C::digit}, {0x39, C::digit}, {0x3A, C::punct},
      {0x40, C::punct}, {0x41, C::latin}, {0x5A, C::latin}, {0x5B, C::punct},
      {0x60, C::punct}, {0x61, C::latin}, {0x7A, C::latin}, {0x7B, C::punct},
      {0x21, C::punct}, {0x23, C::punct}, {0x5F, C::punct}, {0x7E, C::punct},
      // the four spaces; the other controls are other
      {0x20, C::space}, {0x09, C::space}, {0x0A, C::space}, {0x0D, C::space},
      {0x00, C::other}, {0x08, C::other}, {0x0B, C::other}, {0x0C, C::other},
      {0x0E, C::other}, {0x1F, C::other}, {0x7F, C::other},
      // CJK punctuation, with U+3000 (ideographic space) in it
      {0x2FFF, C::other}, {0x3000, C::punct}, {0x303F, C::punct}, {0x3040, C::other},
      // emoji
      {0x1F2FF, C::other}, {0x1F300, C::emoji}, {0x1F600, C::emoji}, {0x1FAFF, C::emoji},
      {0x1FB00, C::other},
      // non-ASCII letters, punctuation and symbols, fullwidth forms, Hangul, the last value
      {0x80, C::other}, {0xA0, C::other}, {0xE9, C::other}, {0x2014, C::other},
      {0x201C, C::other}, {0x2600, C::other}, {0x27BF, C::other}, {0x3042, C::other},
      {0xAC00, C::other}, {0xE000, C::other}, {0xFEFF, C::other}, {0xFF01, C::other},
      {0xFF0C, C::other}, {0xFF1B, C::other}, {0xFF1F, C::other}, {0x1F1E6, C::other},
      {0x10FFFF, C::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::classify(c.cp), c.char_class) << std::hex << "U+" << c.cp;
  }
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_NE(utf8::classify(cp), C::symbol) << std::hex << "U+" << cp;
  }
}

// ---- Scanning ---------------------------------------------------------------------------------

struct Sink {
  std::vector<QzChar> chars;
  size_t calls = 0;
  size_t fail_at_call = 0;  // 0: never fail
};

Result<void> collect(Sink& sink, QzChar ch) {
  if (++sink.calls == sink.fail_at_call) return fail(Error::OutOfMemory);
  sink.chars.push_back(ch);
  return {};
}

struct Expected {
  uint32_t codepoint, start_byte, end_byte;
  QzCharClass char_class;
};

TEST(Utf8Scan, EmitsEveryCharacterWithItsOffsetsIndexAndClass) {
  struct Case {
    const char* name;
    ByteVec text;
    std::vector<Expected> chars;
  };
  using C = QzCharClass;
  const Case cases[] = {
      {"empty", {}, {}},
      {"a U+4E2D b",
       {0x61, 0xE4, 0xB8, 0xAD, 0x62},
       {{0x61, 0, 1, C::latin}, {0x4E2D, 1, 4, C::han}, {0x62, 4, 5, C::latin}}},
      {"CR LF", {0x0D, 0x0A}, {{0x0D, 0, 1, C::space}, {0x0A, 1, 2, C::space}}},
      {"byte-order mark first",
       {0xEF, 0xBB, 0xBF, 0x61},
       {{0xFEFF, 0, 3, C::other}, {0x61, 3, 4, C::latin}}},
      {"NUL, two- and four-byte characters",
       {0x00, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x31},
       {{0x00, 0, 1, C::other}, {0xE9, 1, 3, C::other}, {0x1F600, 3, 7, C::emoji},
        {0x31, 7, 8, C::digit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    ASSERT_TRUE(utf8::scan(Bytes(c.text), sink, collect).has_value());
    ASSERT_EQ(sink.chars.size(), c.chars.size());
    for (size_t i = 0; i < c.chars.size(); ++i) {
      const QzChar& got = sink.chars[i];
      EXPECT_EQ(got.codepoint, c.chars[i].codepoint) << i;
      EXPECT_EQ(got.start_byte, c.chars[i].start_byte) << i;
      EXPECT_EQ(got.end_byte, c.chars[i].end_byte) << i;
      EXPECT_EQ(got.char_index, i);
      EXPECT_EQ(got.char_class, c.chars[i].char_class) << i;
      EXPECT_EQ(got.flags, 0u) << i;
    }
  }
}

TEST(Utf8Scan, StopsAtTheFirstErrorAndReturnsItUnchanged) {
  struct Case {
    const char* name;
    ByteVec text;
    size_t fail_at_call;
    Error error;
    size_t calls;  // emit calls made, the failing one included
    size_t kept;   // characters the sink kept
  };
  const Case cases[] = {
      {"61 FF", {0x61, 0xFF}, 0, Error::InvalidUtf8, 1, 1},
      {"text cut inside a character", {0x61, 0xE4, 0xB8}, 0, Error::InvalidUtf8, 1, 1},
      {"bad first byte", {0x80, 0x61}, 0, Error::InvalidUtf8, 0, 0},
      {"emit fails on the second character", {0x61, 0x62, 0x63}, 2, Error::OutOfMemory, 2, 1},
      {"emit fails before a bad byte", {0x61, 0xFF}, 1, Error::OutOfMemory, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    sink.fail_at_call = c.fail_at_call;
    const auto result = utf8::scan(Bytes(c.text), sink, collect);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(sink.chars.size(), c.kept);
  }
}

}  // namespace
