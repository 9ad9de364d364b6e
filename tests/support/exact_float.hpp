// An exact reference for the score-number grammar: slow and plain on purpose.
//
// parse() checks the grammar by splitting the text into its parts (sign, mantissa, point,
// exponent) and checking each part on its own, then turns the number into an exact fraction of
// big integers, every digit included, and rounds that fraction to binary32 by long division. It
// shares no code with the library's parser and takes none of its shortcuts (no fast path, no cap
// on the digits, no sticky bit), so a test or a fuzz target can hold one against the other.
// Header-only and free of any test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exact_float {

// An unsigned integer of any size, least significant 32-bit limb first, without leading zero limbs.
class BigNat {
 public:
  BigNat() = default;
  explicit BigNat(uint64_t v) {
    while (v != 0) {
      limbs_.push_back(static_cast<uint32_t>(v));
      v >>= 32;
    }
  }

  bool isZero() const { return limbs_.empty(); }

  size_t bitLength() const {
    if (limbs_.empty()) return 0;
    uint32_t top = limbs_.back();
    size_t bits = 32 * (limbs_.size() - 1);
    while (top != 0) {
      ++bits;
      top >>= 1;
    }
    return bits;
  }

  BigNat& mulAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : limbs_) {
      const uint64_t cur = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
    trim();
    return *this;
  }

  BigNat& shiftLeft(size_t bits) {
    if (isZero()) return *this;
    std::vector<uint32_t> out(limbs_.size() + bits / 32 + 1, 0);
    const size_t skew = bits % 32;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      const uint64_t cur = uint64_t{limbs_[i]} << skew;
      out[i + bits / 32] |= static_cast<uint32_t>(cur);
      out[i + bits / 32 + 1] |= static_cast<uint32_t>(cur >> 32);
    }
    limbs_ = std::move(out);
    trim();
    return *this;
  }

  // this -= other; other must not exceed this.
  BigNat& subtract(const BigNat& other) {
    int64_t borrow = 0;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      int64_t cur =
          int64_t{limbs_[i]} - borrow - (i < other.limbs_.size() ? int64_t{other.limbs_[i]} : 0);
      borrow = cur < 0;
      limbs_[i] = static_cast<uint32_t>(cur + (borrow << 32));
    }
    trim();
    return *this;
  }

  BigNat& shiftRight(size_t bits) {
    const size_t words = bits / 32;
    const size_t skew = bits % 32;
    if (words >= limbs_.size()) {
      limbs_.clear();
      return *this;
    }
    for (size_t i = 0; i + words < limbs_.size(); ++i) {
      uint64_t cur = limbs_[i + words];
      if (i + words + 1 < limbs_.size()) cur |= uint64_t{limbs_[i + words + 1]} << 32;
      limbs_[i] = static_cast<uint32_t>(cur >> skew);
    }
    limbs_.resize(limbs_.size() - words);
    trim();
    return *this;
  }

  // Divides by a small divisor in place and returns the remainder.
  uint32_t divSmall(uint32_t divisor) {
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      const uint64_t cur = (rem << 32) | limbs_[i];
      limbs_[i] = static_cast<uint32_t>(cur / divisor);
      rem = cur % divisor;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }

  friend int compare(const BigNat& a, const BigNat& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // this · base^exponent, in steps of the largest power of the base below 2^32.
  BigNat& mulPow(uint32_t base, uint64_t exponent) {
    const auto [step, step_digits] = largestPowerInLimb(base);
    for (; exponent >= step_digits; exponent -= step_digits) mulAdd(step, 0);
    for (; exponent > 0; --exponent) mulAdd(base, 0);
    return *this;
  }

  // The integer that digits (values below base, most significant first) spell.
  static BigNat fromDigits(const std::vector<uint32_t>& digits, uint32_t base) {
    const auto [step, step_digits] = largestPowerInLimb(base);
    BigNat r;
    size_t i = 0;
    for (; i + step_digits <= digits.size(); i += step_digits) {
      uint32_t chunk = 0;
      for (size_t k = 0; k < step_digits; ++k) chunk = chunk * base + digits[i + k];
      r.mulAdd(step, chunk);
    }
    for (; i < digits.size(); ++i) r.mulAdd(base, digits[i]);
    return r;
  }

  // Decimal digits, most significant first ("0" for zero).
  std::string toDecimal() const {
    BigNat rest = *this;
    std::string out;
    while (!rest.isZero()) out.push_back(static_cast<char>('0' + rest.divSmall(10)));
    if (out.empty()) out = "0";
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  // base^k and k for the largest k with base^k below 2^32.
  static std::pair<uint32_t, size_t> largestPowerInLimb(uint32_t base) {
    uint64_t power = base;
    size_t k = 1;
    while (power * base < (uint64_t{1} << 32)) {
      power *= base;
      ++k;
    }
    return {static_cast<uint32_t>(power), k};
  }

  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

inline BigNat shifted(BigNat x, size_t bits) { return x.shiftLeft(bits); }

// ---- The grammar, part by part --------------------------------------------------------------

inline int digitOf(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digit groups joined by single underscores ("1_000"), or the empty text when allowed. The
// digits without the underscores, or none when the part breaks that rule.
inline std::optional<std::string> digitGroups(std::string_view part, int base, bool allow_empty) {
  if (part.empty()) return allow_empty ? std::optional<std::string>("") : std::nullopt;
  std::string digits;
  size_t start = 0;
  while (true) {
    const size_t underscore = part.find('_', start);
    const std::string_view group = part.substr(start, underscore - start);
    if (group.empty()) return std::nullopt;  // leading, trailing or doubled underscore
    for (char c : group) {
      if (digitOf(c, base) < 0) return std::nullopt;
    }
    digits += group;
    if (underscore == std::string_view::npos) return digits;
    start = underscore + 1;
  }
}

// A signed decimal exponent with at least one digit; its magnitude saturates near 10^18, which
// for any text shorter than that saturates the value as the exact exponent would.
inline std::optional<int64_t> exponentPart(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    part.remove_prefix(1);
  }
  const std::optional<std::string> digits = digitGroups(part, 10, false);
  if (!digits) return std::nullopt;
  int64_t value = 0;
  for (char c : *digits) {
    if (value < 100'000'000'000'000'000) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- Exact rounding ---------------------------------------------------------------------------

constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kQuietNan = 0x7FC00000u;

// The bits of the binary32 nearest to num / den (num > 0), ties to even.
inline uint32_t roundFraction(const BigNat& num, const BigNat& den) {
  // e with 2^e <= num/den < 2^(e+1).
  int64_t e = static_cast<int64_t>(num.bitLength()) - static_cast<int64_t>(den.bitLength());
  auto atLeastPowerOfTwo = [&](int64_t k) {  // num/den >= 2^k
    return k >= 0 ? compare(num, shifted(den, static_cast<size_t>(k))) >= 0
                  : compare(shifted(num, static_cast<size_t>(-k)), den) >= 0;
  };
  while (!atLeastPowerOfTwo(e)) --e;
  while (atLeastPowerOfTwo(e + 1)) ++e;
  if (e >= 128) return kInfinity;

  // The value in units of its last place: 24 significant bits for a normal number, a fixed
  // unit of 2^-149 below 2^-126.
  const int64_t unit = std::max<int64_t>(e - 23, -149);
  BigNat a = unit < 0 ? shifted(num, static_cast<size_t>(-unit)) : num;
  const BigNat b = unit > 0 ? shifted(den, static_cast<size_t>(unit)) : den;
  uint64_t q = 0;  // floor(a / b), below 2^25: one bit at a time, from bit 25 down
  BigNat step = shifted(b, 25);
  for (int bit = 25; bit >= 0; --bit, step.shiftRight(1)) {
    if (compare(a, step) >= 0) {
      a.subtract(step);
      q |= uint64_t{1} << bit;
    }
  }
  const int versus_half = compare(shifted(a, 1), b);  // twice the remainder against b
  if (versus_half > 0 || (versus_half == 0 && (q & 1) != 0)) ++q;

  int64_t exponent = unit;
  if (q == (uint64_t{1} << 24)) {  // rounded up to the next power of two
    q >>= 1;
    ++exponent;
  }
  if (q < (uint64_t{1} << 23)) return static_cast<uint32_t>(q);  // subnormal (or zero)
  const int64_t biased = exponent + 23 + 127;
  if (biased >= 255) return kInfinity;
  return static_cast<uint32_t>((biased << 23) | static_cast<int64_t>(q - (uint64_t{1} << 23)));
}

// The binary32 bits of a text by the score grammar, or none when the text is no number. NaN is
// always the quiet NaN 0x7FC00000; zero, infinity and finite values carry the sign.
inline std::optional<uint32_t> parse(std::string_view text) {
  uint32_t sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? 0x80000000u : 0;
    text.remove_prefix(1);
  }
  const std::string lower = lowerAscii(text);
  if (lower == "nan") return kQuietNan;
  if (lower == "inf" || lower == "infinity") return sign | kInfinity;

  const bool hex = lower.size() >= 2 && lower[0] == '0' && lower[1] == 'x';
  const int base = hex ? 16 : 10;
  std::string_view body = text.substr(hex ? 2 : 0);
  const size_t mark = std::string_view(lower).substr(hex ? 2 : 0).find(hex ? 'p' : 'e');
  int64_t exponent = 0;
  if (mark != std::string_view::npos) {
    const std::optional<int64_t> e = exponentPart(body.substr(mark + 1));
    if (!e) return std::nullopt;
    exponent = *e;
    body = body.substr(0, mark);
  }
  const size_t point = body.find('.');
  const std::string_view int_part = body.substr(0, point);
  const std::string_view frac_part =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  const std::optional<std::string> int_digits = digitGroups(int_part, base, true);
  const std::optional<std::string> frac_digits = digitGroups(frac_part, base, true);
  if (!int_digits || !frac_digits || int_digits->size() + frac_digits->size() == 0) {
    return std::nullopt;
  }

  // All digits as one integer n: the value is n · base^(-fraction digits) · (10 or 2)^exponent.
  std::string all = *int_digits + *frac_digits;
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  if (all.empty()) return sign;  // zero
  std::vector<uint32_t> values;
  for (char c : all) values.push_back(static_cast<uint32_t>(digitOf(c, base)));
  const BigNat n = BigNat::fromDigits(values, static_cast<uint32_t>(base));
  const int64_t length = static_cast<int64_t>(all.size());
  const int64_t frac_length = static_cast<int64_t>(frac_digits->size());

  BigNat num = n;
  BigNat den(1);
  if (!hex) {
    // value = n · 10^x with 10^(length-1) <= n < 10^length.
    const int64_t x = exponent - frac_length;
    if (length - 1 + x >= 39) return sign | kInfinity;  // at least 10^39 > 2^128
    if (length + x <= -46) return sign;                 // below 10^-46 < 2^-150
    if (x >= 0) {
      num.mulPow(10, static_cast<uint64_t>(x));
    } else {
      den.mulPow(10, static_cast<uint64_t>(-x));
    }
  } else {
    // value = n · 2^x with 2^(bits-1) <= n < 2^bits.
    const int64_t x = exponent - 4 * frac_length;
    const int64_t bits = static_cast<int64_t>(n.bitLength());
    if (bits - 1 + x >= 128) return sign | kInfinity;
    if (bits + x <= -151) return sign;  // below 2^-151 < 2^-150
    if (x >= 0) {
      num.shiftLeft(static_cast<size_t>(x));
    } else {
      den.shiftLeft(static_cast<size_t>(-x));
    }
  }
  return sign | roundFraction(num, den);
}

// ---- Exact decimal expansions, for building test inputs ----------------------------------------

// The exact decimal of mantissa · 2^exp2 as digits and a point position: the value is
// 0.<digits> · 10^point, with no leading or trailing zero digit. Empty digits for zero.
struct Decimal {
  std::string digits;
  int64_t point = 0;
};

inline Decimal exactDecimal(uint64_t mantissa, int64_t exp2) {
  if (mantissa == 0) return {};
  // mantissa · 2^-k = mantissa · 5^k / 10^k.
  BigNat n(mantissa);
  int64_t shift10 = 0;
  if (exp2 >= 0) {
    n.shiftLeft(static_cast<size_t>(exp2));
  } else {
    n.mulPow(5, static_cast<uint64_t>(-exp2));
    shift10 = exp2;
  }
  std::string digits = n.toDecimal();
  const int64_t point = static_cast<int64_t>(digits.size()) + shift10;
  digits.erase(digits.find_last_not_of('0') + 1);
  return {digits, point};
}

// The exact decimal of the binary32 with these bits (finite, sign ignored).
inline Decimal exactDecimalOfBits(uint32_t bits) {
  const uint32_t field = (bits >> 23) & 0xFF;
  const uint64_t fraction = bits & 0x7FFFFF;
  if (field == 0) return exactDecimal(fraction, -149);
  return exactDecimal(fraction | (1u << 23), static_cast<int64_t>(field) - 150);
}

// The exact decimal of the point halfway between the finite binary32 with these bits and the
// next one up in magnitude (2^128 above the largest float).
inline Decimal halfwayAbove(uint32_t bits) {
  const uint32_t field = (bits >> 23) & 0xFF;
  const uint64_t fraction = bits & 0x7FFFFF;
  const uint64_t m = field == 0 ? fraction : (fraction | (1u << 23));
  const int64_t unit = field == 0 ? -149 : static_cast<int64_t>(field) - 150;
  return exactDecimal(2 * m + 1, unit - 1);
}

}  // namespace exact_float
