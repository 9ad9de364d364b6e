// The score-number parser: its grammar, its rounding against the exact reference and against the
// floats themselves, the public test vectors, and independence from the process locale.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorzel_ffi/ffi.hpp"
#include "support/exact_float.hpp"

namespace {

using namespace std::literals;

constexpr uint32_t kNan = exact_float::kQuietNan;
constexpr uint32_t kInf = 0x7F800000u;
constexpr uint32_t kNegInf = 0xFF800000u;
constexpr uint32_t kNegZero = 0x80000000u;
constexpr uint32_t kFltMax = 0x7F7FFFFFu;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The library's result as bits, with every quiet NaN as kNan (a signalling NaN keeps its bits, so
// it never compares equal to kNan).
std::optional<uint32_t> parsed(std::string_view text) {
  const std::optional<float> value = quorzel_ffi::parseScoreNumber(
      Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!value) return std::nullopt;
  const uint32_t bits = bitsOf(*value);
  if (std::isnan(*value) && (bits & 0x00400000u) != 0) return kNan;
  return bits;
}

std::string show(std::optional<uint32_t> bits) {
  if (!bits) return "no number";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", *bits);
  return buf;
}

std::string abbreviated(std::string_view text) {
  if (text.size() <= 120) return std::string(text);
  return std::string(text.substr(0, 60)) + "...(" + std::to_string(text.size()) + " bytes)..." +
         std::string(text.substr(text.size() - 40));
}

// Checks the library, and the reference with it, against bits known in advance.
void expectBits(std::string_view text, std::optional<uint32_t> expected) {
  EXPECT_EQ(show(parsed(text)), show(expected)) << "library, input: " << abbreviated(text);
  EXPECT_EQ(show(exact_float::parse(text)), show(expected))
      << "reference, input: " << abbreviated(text);
}

// A generated number (never a non-number, which would make the comparison vacuous): the library
// must give the reference's bits.
void expectReferenceBits(std::string_view text) {
  const std::optional<uint32_t> reference = exact_float::parse(text);
  ASSERT_TRUE(reference.has_value()) << "generated no number: " << abbreviated(text);
  EXPECT_EQ(show(parsed(text)), show(reference)) << "input: " << abbreviated(text);
}

struct Case {
  std::string_view text;
  std::optional<uint32_t> bits;
};

// Every form, sign and underscore rule of the grammar, numbers and non-numbers.
const Case kGrammar[] = {
    // Decimal forms.
    {"5", bitsOf(5.0f)},
    {"5.", bitsOf(5.0f)},
    {".5", bitsOf(0.5f)},
    {"05.50", bitsOf(5.5f)},
    {"2.5", bitsOf(2.5f)},
    {"-3", bitsOf(-3.0f)},
    {"+7", bitsOf(7.0f)},
    {"0", 0},
    {"-0", kNegZero},
    {"-0.000e5", kNegZero},
    {"00.00", 0},
    {"1e1", bitsOf(10.0f)},
    {"1E+2", bitsOf(100.0f)},
    {"25e-1", bitsOf(2.5f)},
    {"1.e5", bitsOf(1e5f)},
    {".5e1", bitsOf(5.0f)},
    {"+.5e-1", bitsOf(0.05f)},
    {"1e-0", bitsOf(1.0f)},
    {"1e40", kInf},
    {"-1e40", kNegInf},
    {"1e-50", 0},
    {"-1e-50", kNegZero},
    {".", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"1e", std::nullopt},
    {"1e+", std::nullopt},
    {"1e-", std::nullopt},
    {"e5", std::nullopt},
    {".e1", std::nullopt},
    {"1e5.", std::nullopt},
    {"1e1.5", std::nullopt},
    {"1..2", std::nullopt},
    {"1.2.3", std::nullopt},
    {"1e5e5", std::nullopt},
    {"1e++5", std::nullopt},
    {"++1", std::nullopt},
    {"+-1", std::nullopt},
    {"--1", std::nullopt},
    // Hexadecimal forms; "e" is a digit there, never retried as decimal.
    {"0x10", bitsOf(16.0f)},
    {"0X10", bitsOf(16.0f)},
    {"0x1.8", bitsOf(1.5f)},
    {"0x1p-2", bitsOf(0.25f)},
    {"0X1P3", bitsOf(8.0f)},
    {"0x1.8p1", bitsOf(3.0f)},
    {"0x.1", bitsOf(0.0625f)},
    {"0xA.", bitsOf(10.0f)},
    {"0x1e", bitsOf(30.0f)},
    {"0x1e5", bitsOf(485.0f)},
    {"0x1.8e", bitsOf(1.5546875f)},
    {"-0x1p+1", bitsOf(-2.0f)},
    {"0x0", 0},
    {"-0x0.0p0", kNegZero},
    {"0x1p128", kInf},
    {"0x1p-150", 0},
    {"0x1.000002p-150", 1},
    {"0x", std::nullopt},
    {"-0x", std::nullopt},
    {"0x.", std::nullopt},
    {"0x.p0", std::nullopt},
    {"0xp1", std::nullopt},
    {"0x1p", std::nullopt},
    {"0x1p+", std::nullopt},
    {"0x1pa", std::nullopt},
    {"0x1p0x1", std::nullopt},
    {"0x1e+5", std::nullopt},
    {"0x-1", std::nullopt},
    {"0xg", std::nullopt},
    {"0xnan", std::nullopt},
    {"0xinf", std::nullopt},
    {"0x0x1", std::nullopt},
    {"1p2", std::nullopt},
    {"x1", std::nullopt},
    // Infinity and NaN, in any case; NaN whatever the sign.
    {"inf", kInf},
    {"INF", kInf},
    {"iNf", kInf},
    {"-inf", kNegInf},
    {"+Inf", kInf},
    {"infinity", kInf},
    {"-InFiNiTy", kNegInf},
    {"nan", kNan},
    {"NaN", kNan},
    {"+nan", kNan},
    {"-NAN", kNan},
    {"infinit", std::nullopt},
    {"infinityy", std::nullopt},
    {"in", std::nullopt},
    {"nana", std::nullopt},
    {"snan", std::nullopt},
    {"nan1", std::nullopt},
    {"inf_", std::nullopt},
    {"--inf", std::nullopt},
    {"+-nan", std::nullopt},
    {"i nf", std::nullopt},
    // Underscores: only between two digits of the form's base.
    {"1_000", bitsOf(1000.0f)},
    {"1_000.000_5", bitsOf(1000.0005f)},
    {"1_2_3", bitsOf(123.0f)},
    {"1e1_0", bitsOf(1e10f)},
    {"0x1_f", bitsOf(31.0f)},
    {"0x1_e", bitsOf(30.0f)},
    {"0x1p1_0", bitsOf(1024.0f)},
    {"-1_0.2_5e-0_1", bitsOf(-1.025f)},
    {"_1", std::nullopt},
    {"1_", std::nullopt},
    {"1__0", std::nullopt},
    {"1_.5", std::nullopt},
    {"1._5", std::nullopt},
    {"1.5_", std::nullopt},
    {"._5", std::nullopt},
    {"_.5", std::nullopt},
    {"1_e5", std::nullopt},
    {"1e_5", std::nullopt},
    {"1e+_5", std::nullopt},
    {"1e_+5", std::nullopt},
    {"1e5_", std::nullopt},
    {"+_1", std::nullopt},
    {"-_1", std::nullopt},
    {"_", std::nullopt},
    {"0x_1", std::nullopt},
    {"0x1_", std::nullopt},
    {"0x1__0", std::nullopt},
    {"0x1_.8", std::nullopt},
    {"0x1._8", std::nullopt},
    {"0x1_p1", std::nullopt},
    {"0x1p_1", std::nullopt},
    {"0x1p1_", std::nullopt},
    {"0_x1", std::nullopt},
    {"0x1_g", std::nullopt},
    {"1_a", std::nullopt},
    // No other character: separators, blanks, suffixes, other digits, zero bytes.
    {"1,5", std::nullopt},
    {"1 000", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1\t", std::nullopt},
    {"1f", std::nullopt},
    {"1.5f", std::nullopt},
    {"abc", std::nullopt},
    {"1'000", std::nullopt},
    {"1\0"sv, std::nullopt},
    {"1\0.2"sv, std::nullopt},
    {"\xD9\xA1", std::nullopt},      // ARABIC-INDIC DIGIT ONE
    {"\xEF\xBC\x91", std::nullopt},  // FULLWIDTH DIGIT ONE
    {"0x1p\xEF\xBC\x90", std::nullopt},
};

TEST(ScoreNumber, GrammarTable) {
  for (const Case& c : kGrammar) expectBits(c.text, c.bits);
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Exponents of any length, digit counts that cancel huge exponents, and the edges of the range.
TEST(ScoreNumber, ExponentsOfAnyLengthAndTheEdgesOfTheRange) {
  const std::string zeros = repeat("0", 2000);
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"1e999999999999", kInf},
      {"-1e999999999999", kNegInf},
      {"1e-999999999999", 0},
      {"-1e-999999999999", kNegZero},
      {"0e999999999999", 0},
      {"0x1p999999999999", kInf},
      {"-0x1p-999999999999", kNegZero},
      {"1e" + repeat("9", 40), kInf},
      {"1e-" + repeat("9", 40), 0},
      {"0x0p" + repeat("9", 40), 0},
      {"1e0000000000000000000000000038", bitsOf(1e38f)},
      {"1e-0000000000000000000000000045", 1},
      {"0x1p-0000000000000000000149", 1},
      {"1e1_000_000_000_000", kInf},
      // Digits that shift the point as far as the exponent does the other way.
      {"0." + zeros + "1e2001", bitsOf(1.0f)},
      {"1" + zeros + "e-2000", bitsOf(1.0f)},
      {"1" + zeros + "e-2039", bitsOf(1e-39f)},
      {"0." + zeros + "34e2039", bitsOf(3.4e38f)},
      {"0." + zeros + "35e2039", kInf},
      {"0x0." + zeros + "1p8004", bitsOf(1.0f)},
      {"0x1" + zeros + "p-8000", bitsOf(1.0f)},
      // Overflow: the largest float, the halfway point to 2^128 (ties to even: up) and 2^128.
      {"340282346638528859811704183484516925440", kFltMax},
      {"340282356779733661637539395458142568447", kFltMax},
      {"340282356779733661637539395458142568448", kInf},
      {"3.40282356779733661637539395458142568447" + repeat("9", 200) + "e38", kFltMax},
      {"0x1.ffffffp127", kInf},
      {"0x1.fffffe" + repeat("f", 200) + "p127", kFltMax},
      {"0x1p127", 0x7F000000u},
      // Underflow: half the smallest subnormal ties to zero; anything above it does not.
      {"0x1p-149", 1},
      {"0x1p-150", 0},
      {"0x1." + repeat("0", 300) + "1p-150", 1},
      {"0x1.8p-149", 2},
      {"0x1.7fffffp-149", 1},
      {"0x0.fffffe" + repeat("0", 100) + "p-126", 0x007FFFFFu},
      {"0x0.ffffff" + repeat("0", 100) + "p-126", 0x00800000u},
      {"1.4e-45", 1},
      {"7e-46", 0},
      {"7.1e-46", 1},
      // Hexadecimal mantissas beyond 64 bits: ties to even, and the digit that breaks the tie.
      {"0x1.000001p0", bitsOf(1.0f)},
      {"0x1.000003p0", 0x3F800002u},
      {"0x1.000001" + repeat("0", 300) + "1p0", 0x3F800001u},
      {"0x" + repeat("0", 300) + "1" + repeat("0", 30) + "p-120", bitsOf(1.0f)},
      {"0x" + repeat("f", 300), kInf},
      {"0x" + repeat("f", 32) + "p-128", bitsOf(1.0f)},
      {"0x" + repeat("f", 6) + "7" + repeat("f", 25) + "p-128", bitsOf(0x1.fffffep-1f)},
      {"0x" + repeat("1_0", 20) + "p-156", 0x3F808081u},
  };
  for (const auto& [text, bits] : cases) expectBits(text, bits);
}

// ---- Generated inputs ----------------------------------------------------------------------

using exact_float::Decimal;

// Ways to write 0.<digits> · 10^point.
std::string writeDecimal(const Decimal& d, int notation) {
  const int64_t n = static_cast<int64_t>(d.digits.size());
  switch (notation % 5) {
    case 0:
      return "0." + d.digits + "e" + std::to_string(d.point);
    case 1:
      return d.digits.substr(0, 1) + "." + d.digits.substr(1) + "E" + std::to_string(d.point - 1);
    case 2:
      return d.digits + "e" + std::to_string(d.point - n);
    case 3: {  // no exponent
      if (d.point <= 0) return "0." + std::string(static_cast<size_t>(-d.point), '0') + d.digits;
      if (d.point >= n) return d.digits + std::string(static_cast<size_t>(d.point - n), '0');
      return d.digits.substr(0, static_cast<size_t>(d.point)) + "." +
             d.digits.substr(static_cast<size_t>(d.point));
    }
    default: {  // digits grouped by underscores, exponent with leading zeros
      std::string grouped;
      for (size_t i = 0; i < d.digits.size(); ++i) {
        if (i != 0 && i % 3 == 0) grouped += '_';
        grouped += d.digits[i];
      }
      const int64_t e = d.point - n;
      return grouped + (e < 0 ? "e-000" : "e+000") + std::to_string(e < 0 ? -e : e);
    }
  }
}

Decimal withDigits(Decimal d, std::string digits) {
  d.digits = std::move(digits);
  return d;
}

// The decimal one unit higher in its last digit.
Decimal nextInLastDigit(Decimal d) {
  size_t i = d.digits.size();
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(d.digits.begin(), '1');
    ++d.point;
  } else {
    ++d.digits[i - 1];
  }
  return d;
}

// The positive finite floats whose neighbourhoods the rounding tests visit: the edges of the
// subnormal and normal ranges, powers of two, the largest float, and two random floats of every
// binary exponent.
std::vector<uint32_t> interestingFloats() {
  std::vector<uint32_t> out = {0,          1,          2,          3,          0x007FFFFE,
                               0x007FFFFF, 0x00800000, 0x00800001, 0x00FFFFFF, 0x01000000,
                               0x3F7FFFFF, 0x3F800000, 0x3F800001, 0x4B7FFFFF, 0x4B800000,
                               0x4B800001, 0x7F000000, 0x7F7FFFFE, kFltMax};
  std::mt19937 rng(20240601);
  for (uint32_t field = 0; field < 255; ++field) {
    for (int i = 0; i < 2; ++i) out.push_back(field << 23 | (rng() & 0x7FFFFF));
  }
  return out;
}

// Around every halfway point between a float f and its upper neighbour g: the halfway point
// itself (ties to the even one), a hair below or above it (f or g), written five ways; the exact
// value of f (f); and the halfway point one unit lower or higher in its last digit (against the
// reference, since that unit may exceed half an ulp for an integer halfway point).
TEST(ScoreNumber, HalfwayPointsRoundToTheirNeighbours) {
  const std::string hair_nines = repeat("9", 9);
  const std::string hair_zeros = repeat("0", 9) + "1";
  int notation = 0;
  for (const uint32_t f : interestingFloats()) {
    const uint32_t g = f + 1;  // for the largest float, the bits of infinity
    const uint32_t even = (f & 1) == 0 ? f : g;
    const Decimal half = exact_float::halfwayAbove(f);
    std::string below = half.digits;
    --below.back();  // the last digit of a halfway point is never 0
    const std::string above = half.digits + hair_zeros;

    for (int way = 0; way < 5; ++way) {
      expectBits(writeDecimal(half, way), even);
      expectBits("-" + writeDecimal(half, way), even | kNegZero);
    }
    expectBits(writeDecimal(withDigits(half, below + hair_nines), notation++), f);
    expectBits(writeDecimal(withDigits(half, above), notation++), g);
    if (f != 0) expectBits(writeDecimal(exact_float::exactDecimalOfBits(f), notation++), f);

    for (const Decimal& d : {withDigits(half, below), nextInLastDigit(half)}) {
      expectReferenceBits(writeDecimal(d, notation++));
    }
  }
}

std::string randomDigits(std::mt19937_64& rng, size_t n, std::string_view alphabet) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
  return out;
}

// Long mantissas of random digits (hundreds of them, and halfway points with random tails) at
// random scales in and around the range of f32, against the reference.
TEST(ScoreNumber, LongMantissasMatchTheReference) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1500; ++i) {
    Decimal d;
    d.digits = randomDigits(rng, 1, "123456789") +
               randomDigits(rng, 1 + rng() % (i % 3 == 0 ? 800 : 60), "0123456789");
    d.point = static_cast<int64_t>(rng() % 100) - 55;
    const std::string text = writeDecimal(d, i);
    expectReferenceBits(text);
  }
  // Tails after a halfway point decide the rounding: zeros keep the tie, any nonzero digit
  // however far away breaks it.
  const std::vector<uint32_t> floats = interestingFloats();
  for (size_t i = 0; i < floats.size(); i += 3) {
    Decimal d = exact_float::halfwayAbove(floats[i]);
    d.digits += repeat("0", rng() % 400) + randomDigits(rng, 1 + rng() % 20, "0123456789");
    const std::string text = writeDecimal(d, static_cast<int>(i));
    expectReferenceBits(text);
  }
}

// Hexadecimal mantissas of up to 40 digits with the point anywhere and binary exponents across
// and beyond the range, against the reference.
TEST(ScoreNumber, HexadecimalMatchesTheReference) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const std::string digits =
        randomDigits(rng, 1 + rng() % 40, i % 2 == 0 ? "0123456789abcdefABCDEF" : "0f18");
    const size_t point = rng() % (digits.size() + 1);
    const int exponent = static_cast<int>(rng() % 600) - 300;
    const std::string text = (i % 5 == 0 ? "-0x" : "0x") + digits.substr(0, point) + "." +
                             digits.substr(point) + "p" + std::to_string(exponent);
    expectReferenceBits(text);
  }
}

// ---- The public vectors ----------------------------------------------------------------------

// The bytes of a JSON string literal (with its quotes), or none when it is malformed.
std::optional<std::string> decodeJsonString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  auto hex4 = [&](size_t at) -> std::optional<uint32_t> {
    if (at + 4 > s.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int d = exact_float::digitOf(s[k], 16);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    // Each one-character escape followed by the byte it stands for.
    constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
    if (s[i] != 'u') {
      const size_t at = kEscapes.find(s[i]);
      if (at == std::string_view::npos || at % 2 != 0) return std::nullopt;
      out += kEscapes[at + 1];
      continue;
    }
    std::optional<uint32_t> cp = hex4(i + 1);
    if (!cp) return std::nullopt;
    i += 4;
    if (*cp >= 0xD800 && *cp < 0xDC00 && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
      const std::optional<uint32_t> low = hex4(i + 3);
      if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
      cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
      i += 6;
    }
    const uint32_t c = *cp;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(ScoreNumber, PublicVectors) {
  std::ifstream file(QZ_SHARED_DIR "/testdata/f32-vectors.tsv");
  if (!file) GTEST_SKIP() << "no " QZ_SHARED_DIR "/testdata/f32-vectors.tsv";
  size_t lines = 0;
  size_t failures = 0;
  size_t reference_failures = 0;
  std::string line;
  while (std::getline(file, line)) {
    ++lines;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << "line " << lines;
    const std::string expected_text = line.substr(0, tab1);
    const std::optional<std::string> input =
        decodeJsonString(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1));
    ASSERT_TRUE(input.has_value()) << "line " << lines;
    std::optional<uint32_t> expected;
    if (expected_text != "invalid") {
      expected = static_cast<uint32_t>(std::stoul(expected_text, nullptr, 16));
      if ((*expected & 0x7FFFFFFFu) > kInf) expected = kNan;  // any NaN is right
    }
    const std::optional<uint32_t> got = parsed(*input);
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "line " << lines << ": " << abbreviated(*input) << " gave " << show(got)
                    << ", expected " << show(expected);
    }
    // The reference must earn the trust the other tests (and fuzzing) place in it.
    const std::optional<uint32_t> reference = exact_float::parse(*input);
    if (reference != expected) {
      ++reference_failures;
      ADD_FAILURE() << "line " << lines << ": the reference gave " << show(reference) << " for "
                    << abbreviated(*input) << ", expected " << show(expected);
    }
  }
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(failures, 0u) << "of " << lines << " vectors";
  EXPECT_EQ(reference_failures, 0u) << "of " << lines << " vectors";
  RecordProperty("vectors", static_cast<int>(lines));
  RecordProperty("failures", static_cast<int>(failures));
}

// ---- The process locale ----------------------------------------------------------------------

// A host may switch the C locale to one whose decimal separator is ","; results stay the same.
TEST(ScoreNumber, IgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* comma_locale = nullptr;
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8",
        "es_ES.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8", "pt_BR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point == ","sv) {
      comma_locale = name;
      break;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";

  std::vector<std::optional<uint32_t>> before;
  const std::string_view extra[] = {"-12.345678901234567", "1,5", "3,25e2", "0x1,8p1",
                                    "1.00000005960464477539062500000001"};
  for (const Case& c : kGrammar) before.push_back(parsed(c.text));
  for (std::string_view text : extra) before.push_back(parsed(text));

  ASSERT_NE(std::setlocale(LC_ALL, comma_locale), nullptr);
  size_t i = 0;
  for (const Case& c : kGrammar) EXPECT_EQ(show(parsed(c.text)), show(before[i++])) << c.text;
  for (std::string_view text : extra) EXPECT_EQ(show(parsed(text)), show(before[i++])) << text;
  EXPECT_EQ(parsed("1,5"), std::nullopt);
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
