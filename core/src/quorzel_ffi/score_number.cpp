// The score grammar of text dictionaries and its value, correctly rounded to f32.
//
// One pass over the text checks the grammar and gathers what the value needs: for a decimal,
// the first 19 significant digits as an integer w, whether any later digit is nonzero, and the
// decimal exponent; for a hexadecimal, the first 16 significant digits and the binary exponent.
// All arithmetic is on integers, so the result depends neither on the process locale nor on the
// floating-point rounding mode, and nothing allocates.
//
// A hexadecimal value is exact binary: its leading 64 bits and a sticky bit round directly.
//
// A decimal value w·10^q is first bounded by an interval of two products with a 128-bit
// significand of 10^q (a table built at compile time). When both ends round to the same f32,
// that is the answer; this settles every input but those within about one part in 10^18 of a
// halfway point between two floats. The rest take the exact path: the first 120 significant
// digits as a big integer, divided by or multiplied with the exact power of ten, then rounded.
// Exponents too large or too small for any f32 saturate to infinity or zero before either path.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "error.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {
namespace {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kInfinityBits = 0x7F800000u;

constexpr uint64_t low64(U128 x) noexcept { return static_cast<uint64_t>(x); }
constexpr uint64_t high64(U128 x) noexcept { return static_cast<uint64_t>(x >> 64); }

// ---- Rounding ---------------------------------------------------------------------------------

// The bits of the f32 nearest to (m + d)·2^e2, ties to even, where m has bit 63 set and d is 0
// when `sticky` is false and otherwise some amount in (0, 2^39). Rounding drops at least 40 low
// bits of m, so such a d decides only whether the dropped part is exactly half, never more.
uint32_t roundToF32(uint64_t m, int64_t e2, bool sticky) noexcept {
  const int64_t top = e2 + 63;  // m·2^e2 lies in [2^top, 2^(top+1))
  if (top > 127) return kInfinityBits;
  if (top < -150) return 0;  // below 2^-150, half the smallest subnormal
  // The weight of the last kept bit: 2^(top-23) for a normal result, 2^-149 for a subnormal one.
  const int64_t ulp = top >= -126 ? top - 23 : -149;
  const int shift = static_cast<int>(ulp - e2);  // 40 .. 64
  const U128 wide = m;
  const uint64_t kept = low64(wide >> shift);
  const U128 rest = wide & ((U128{1} << shift) - 1);
  const U128 half = U128{1} << (shift - 1);
  const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
  const uint64_t q = kept + (up ? 1 : 0);
  // A normal q holds its leading bit, so adding it to the exponent field one below the true one
  // sets that field right, and a carry out of the significand (q = 2^24) moves into the exponent,
  // up to infinity. A subnormal q is the field itself; a carry to 2^23 is the smallest normal.
  const uint64_t bits = top >= -126 ? (static_cast<uint64_t>(top + 126) << 23) + q : q;
  return static_cast<uint32_t>(bits);
}

// A 192-bit unsigned integer, high·2^64 + low: the product of a 64-bit integer and a 128-bit
// significand. Plain scalars, so that the fast path stays in registers.
struct U192 {
  U128 high;
  uint64_t low;
};

U192 multiply(uint64_t a, U128 b) noexcept {
  const U128 p0 = static_cast<U128>(a) * low64(b);
  const U128 p1 = static_cast<U128>(a) * high64(b);
  return U192{p1 + high64(p0), low64(p0)};  // p1 <= (2^64 - 1)^2 leaves room for the carry
}

// x + y, or none when the sum needs more than 192 bits.
std::optional<U192> add(U192 x, U192 y) noexcept {
  U192 sum;
  const bool carry = __builtin_add_overflow(x.low, y.low, &sum.low);
  if (__builtin_add_overflow(x.high, y.high, &sum.high)) return std::nullopt;
  if (carry && ++sum.high == 0) return std::nullopt;
  return sum;
}

// x·2^s for s in [0, 63], where the result fits in 192 bits.
U192 shiftLeft(U192 x, int s) noexcept {
  if (s == 0) return x;
  return U192{(x.high << s) | (x.low >> (64 - s)), x.low << s};
}

// The f32 nearest to x·2^e2, where x has bit 191 or bit 190 set: its leading 64 bits with the
// rest as a sticky bit.
uint32_t roundToF32(U192 x, int64_t e2) noexcept {
  QZ_INVARIANT(x.high >> 126 != 0);
  if (x.high >> 127 != 0) return roundToF32(high64(x.high), e2 + 128, (low64(x.high) | x.low) != 0);
  return roundToF32(high64(x.high << 1), e2 + 127, ((low64(x.high) << 1) | x.low) != 0);
}

// ---- Powers of ten for the fast path ----------------------------------------------------------

// 10^q as m·2^exp2 with a 128-bit m whose bit 127 is set: 10^q lies in [m·2^exp2, (m+1)·2^exp2),
// at its lower end exactly when `exact`.
struct Power10 {
  U128 m;
  int exp2;
  bool exact;
};

// The decimal exponents the fast path meets: w has 1 to 19 digits and the value's decimal point
// position lies in [-45, 39] (outside that range the value saturates).
constexpr int kMinFastPower = -45 - 19;
constexpr int kMaxFastPower = 39 - 1;
constexpr int kPowerCount = kMaxFastPower - kMinFastPower + 1;

constexpr int leadingZeros(U128 x) noexcept {
  return high64(x) != 0 ? std::countl_zero(high64(x)) : 64 + std::countl_zero(low64(x));
}

// Positive powers are 5^q·2^q with 5^q below 2^89: exact. A negative power 10^-k = 2^-k / 5^k
// takes the leading 128 bits of floor(2^320 / 5^k), found by dividing 2^320 by 5 k times in a
// multi-word integer (the floor of a floor of a division is the floor of the whole division).
consteval std::array<Power10, kPowerCount> makePowers() {
  std::array<Power10, kPowerCount> table{};
  U128 five_q = 1;
  for (int q = 0; q <= kMaxFastPower; ++q) {
    const int lz = leadingZeros(five_q);
    table[static_cast<size_t>(q - kMinFastPower)] = Power10{five_q << lz, q - lz, true};
    five_q *= 5;
  }
  constexpr int kWords = 11;  // 2^320 needs 321 bits
  constexpr int kScale = 320;
  uint32_t r[kWords] = {};
  r[kWords - 1] = 1;  // 2^320
  for (int k = 1; k <= -kMinFastPower; ++k) {
    uint64_t rem = 0;
    for (int i = kWords - 1; i >= 0; --i) {
      const uint64_t cur = (rem << 32) | r[i];
      r[i] = static_cast<uint32_t>(cur / 5);
      rem = cur % 5;
    }
    int bits = kWords * 32;
    while (((r[(bits - 1) / 32] >> ((bits - 1) % 32)) & 1) == 0) --bits;
    U128 m = 0;
    for (int b = bits - 1; b >= bits - 128; --b) m = (m << 1) | ((r[b / 32] >> (b % 32)) & 1);
    table[static_cast<size_t>(-k - kMinFastPower)] = Power10{m, bits - 128 - kScale - k, false};
  }
  return table;
}

constexpr std::array<Power10, kPowerCount> kPowers = makePowers();

// The f32 of w·10^q (plus less than 10^q more when `dropped`), or none when the value lies too
// close to a rounding boundary for 128 bits of 10^q to tell. With w shifted left by s so that its
// top bit is set, the value lies in [low, low + width)·2^(exp2 - s), where low = (w·2^s)·m and
// width = (dropped·m + !exact·(w + dropped))·2^s; rounding is monotonic, so when both ends of that
// interval round alike, the value rounds the same.
std::optional<uint32_t> fastDecimal(uint64_t w, bool dropped, int q) noexcept {
  const Power10& p = kPowers[static_cast<size_t>(q - kMinFastPower)];
  const int s = std::countl_zero(w);
  const int64_t e2 = p.exp2 - s;
  const U192 low = multiply(w << s, p.m);  // at least 2^63 · 2^127
  const uint32_t bits = roundToF32(low, e2);
  if (p.exact && !dropped) return bits;
  U192 width{0, 0};
  if (dropped) width = U192{high64(p.m), low64(p.m)};
  if (!p.exact) width = *add(width, U192{0, w + (dropped ? 1 : 0)});  // below 2^129
  const std::optional<U192> high = add(low, shiftLeft(width, s));
  if (!high || roundToF32(*high, e2) != bits) return std::nullopt;
  return bits;
}

// ---- The exact path ---------------------------------------------------------------------------

// An unsigned integer of fixed capacity for the exact path. Its largest values (the numerator or
// the shifted denominator of the division below) stay under 2^620, inside the capacity; an
// operation beyond it is a broken invariant.
class BigUint {
 public:
  static BigUint one() noexcept {
    BigUint x;
    x.limb_[0] = 1;
    x.size_ = 1;
    return x;
  }

  // this = this·factor + addend.
  void mulAdd(uint32_t factor, uint32_t addend) noexcept {
    uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const uint64_t cur = static_cast<uint64_t>(limb_[i]) * factor + carry;
      limb_[i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) push(static_cast<uint32_t>(carry));
  }

  void mulPow10(int64_t e) noexcept {
    for (; e >= 9; e -= 9) mulAdd(1'000'000'000, 0);
    uint32_t rest = 1;
    for (; e > 0; --e) rest *= 10;
    mulAdd(rest, 0);
  }

  void shiftLeft(int64_t bits) noexcept {
    const int words = static_cast<int>(bits / 32);
    const int skew = static_cast<int>(bits % 32);
    if (size_ == 0) return;
    QZ_INVARIANT(size_ + words + 1 <= kCapacity);
    limb_[size_ + words] = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const uint64_t cur = static_cast<uint64_t>(limb_[i]) << skew;
      limb_[i + words + 1] |= static_cast<uint32_t>(cur >> 32);
      limb_[i + words] = static_cast<uint32_t>(cur);
    }
    for (int i = 0; i < words; ++i) limb_[i] = 0;
    size_ += words + 1;
    trim();
  }

  void shiftRightOne() noexcept {
    for (int i = 0; i < size_; ++i) {
      const uint32_t next = i + 1 < size_ ? limb_[i + 1] : 0;
      limb_[i] = (limb_[i] >> 1) | (next << 31);
    }
    trim();
  }

  // this -= other, where other <= this.
  void subtract(const BigUint& other) noexcept {
    int64_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      int64_t cur = static_cast<int64_t>(limb_[i]) - borrow -
                    (i < other.size_ ? static_cast<int64_t>(other.limb_[i]) : 0);
      borrow = cur < 0 ? 1 : 0;
      limb_[i] = static_cast<uint32_t>(cur + (borrow << 32));
    }
    QZ_INVARIANT(borrow == 0);
    trim();
  }

  [[nodiscard]] int compare(const BigUint& other) const noexcept {
    if (size_ != other.size_) return size_ < other.size_ ? -1 : 1;
    for (int i = size_ - 1; i >= 0; --i) {
      if (limb_[i] != other.limb_[i]) return limb_[i] < other.limb_[i] ? -1 : 1;
    }
    return 0;
  }

  [[nodiscard]] int64_t bitLength() const noexcept {
    if (size_ == 0) return 0;
    return int64_t{32} * size_ - std::countl_zero(limb_[size_ - 1]);
  }

  [[nodiscard]] bool isZero() const noexcept { return size_ == 0; }

 private:
  static constexpr int kCapacity = 24;  // 768 bits

  void push(uint32_t limb) noexcept {
    QZ_INVARIANT(size_ < kCapacity);
    limb_[size_++] = limb;
  }
  void trim() noexcept {
    while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
  }

  uint32_t limb_[kCapacity] = {};
  int size_ = 0;
};

// The f32 nearest to num / den (both nonzero): the 64-bit quotient of the two after scaling by a
// power of two, with the remainder as a sticky bit.
uint32_t roundQuotient(BigUint num, BigUint den) noexcept {
  // With d the difference of their bit lengths, num/den lies in (2^(d-1), 2^(d+1)); scale it
  // by 2^shift into [2^63, 2^64).
  int64_t shift = 63 - (num.bitLength() - den.bitLength());
  if (shift >= 0) {
    num.shiftLeft(shift);
  } else {
    den.shiftLeft(-shift);
  }
  BigUint step = den;
  step.shiftLeft(63);
  if (num.compare(step) < 0) {
    num.shiftLeft(1);
    ++shift;
  }
  uint64_t q = 0;
  for (int bit = 63; bit >= 0; --bit) {
    if (num.compare(step) >= 0) {
      num.subtract(step);
      q |= uint64_t{1} << bit;
    }
    step.shiftRightOne();
  }
  return roundToF32(q, -shift, !num.isZero());
}

// Every rounding boundary of f32 (a halfway point between neighbours, also between the largest
// float and 2^128 and between 0 and the smallest subnormal) is an integer below 2^128 or an odd
// multiple of 2^-n with n <= 150 and an odd factor below 2^25, so it has at most 113 significant
// digits. Past the first kExactDigits digits of a text, all that can matter is whether any later
// digit is nonzero: the value then lies strictly between two multiples of the last kept digit's
// weight, with no boundary in between, and a digit 5 appended in their place rounds the same.
constexpr int kExactDigits = 120;

// ---- The grammar ------------------------------------------------------------------------------

template <unsigned Base>
int digitValue(uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if constexpr (Base == 16) {
    const uint8_t lower = c | 0x20;
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  }
  return -1;
}

// Reads the digits of Base from text[pos] on, calling onDigit for each, where an underscore may
// stand only between two digits; stops at the first other byte. False when an underscore is out of
// place.
template <unsigned Base, class OnDigit>
bool scanDigits(Bytes text, size_t& pos, OnDigit&& onDigit) noexcept {
  bool after_digit = false;
  while (pos < text.size()) {
    const uint8_t c = text[pos];
    const int d = digitValue<Base>(c);
    if (d >= 0) {
      onDigit(static_cast<unsigned>(d));
      after_digit = true;
    } else if (c == '_') {
      if (!after_digit || pos + 1 == text.size() || digitValue<Base>(text[pos + 1]) < 0) {
        return false;
      }
      after_digit = false;
    } else {
      break;
    }
    ++pos;
  }
  return true;
}

// Exponent magnitudes saturate here: beyond the length of any text, so the sum of an exponent and
// a digit count is exact wherever it decides the result.
constexpr I128 kExponentCap = static_cast<I128>(uint64_t{10'000'000'000'000'000'000u}) * 10;

// What one pass over a decimal or hexadecimal form gathers. The significant digits are read with
// leading zeros skipped: the first Capacity of them in `value`, later ones only noted when
// nonzero. The number is 0.d1d2d3... · Base^point · radix^exponent, where the radix is 10 for a
// decimal and 2 for a hexadecimal.
struct Form {
  uint64_t value = 0;
  int taken = 0;
  bool dropped = false;  // a nonzero digit beyond the taken ones
  bool nonzero = false;  // a significant digit was seen
  int64_t point = 0;     // at most the text's length in magnitude
  I128 exponent = 0;
  // The digits before and after the point, for a second pass.
  size_t int_begin = 0, int_end = 0, frac_begin = 0, frac_end = 0;
};

// The form from text[pos] to the end: digits, optionally "." and more digits, at least one digit
// in all, then optionally the exponent mark, an optional sign and at least one decimal digit.
// False when the text breaks the grammar.
template <unsigned Base, int Capacity>
bool scanForm(Bytes text, size_t pos, uint8_t exponent_mark, Form& form) noexcept {
  // Locals rather than the fields of `form`, so that the digit loops keep them in registers.
  uint64_t value = 0;
  int taken = 0;
  bool dropped = false;
  bool nonzero = false;
  int64_t point = 0;
  auto take = [&](unsigned d) {
    if (taken < Capacity) {
      value = value * Base + d;
      ++taken;
    } else if (d != 0) {
      dropped = true;
    }
  };
  form.int_begin = pos;
  const bool int_ok = scanDigits<Base>(text, pos, [&](unsigned d) {
    if (!nonzero && d == 0) return;
    nonzero = true;
    ++point;
    take(d);
  });
  if (!int_ok) return false;
  form.int_end = form.frac_begin = form.frac_end = pos;
  if (pos < text.size() && text[pos] == '.') {
    form.frac_begin = ++pos;
    const bool frac_ok = scanDigits<Base>(text, pos, [&](unsigned d) {
      if (!nonzero && d == 0) {
        --point;
        return;
      }
      nonzero = true;
      take(d);
    });
    if (!frac_ok) return false;
    form.frac_end = pos;
  }
  if (form.int_end == form.int_begin && form.frac_end == form.frac_begin) return false;

  I128 exponent = 0;
  if (pos < text.size() && (text[pos] | 0x20) == exponent_mark) {
    bool negative = false;
    if (++pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      ++pos;
    }
    const size_t digits_begin = pos;
    const bool ok = scanDigits<10>(text, pos, [&](unsigned d) {
      if (exponent < kExponentCap) exponent = exponent * 10 + d;
    });
    if (!ok || pos == digits_begin) return false;
    if (negative) exponent = -exponent;
  }
  if (pos != text.size()) return false;
  form.value = value;
  form.taken = taken;
  form.dropped = dropped;
  form.nonzero = nonzero;
  form.point = point;
  form.exponent = exponent;
  return true;
}

// The exact value of a decimal whose point position lies in [-45, 39], from its digits.
uint32_t exactDecimal(Bytes text, const Form& form, int point) noexcept {
  BigUint digits;
  int count = 0;
  bool dropped = false;
  uint32_t chunk = 0;
  uint32_t chunk_scale = 1;
  auto onDigit = [&](unsigned d) {
    if (count == 0 && d == 0) return;
    if (count == kExactDigits) {
      dropped |= d != 0;
      return;
    }
    ++count;
    chunk = chunk * 10 + d;
    chunk_scale *= 10;
    if (chunk_scale == 1'000'000'000) {
      digits.mulAdd(chunk_scale, chunk);
      chunk = 0;
      chunk_scale = 1;
    }
  };
  size_t pos = form.int_begin;
  (void)scanDigits<10>(text.first(form.int_end), pos, onDigit);
  pos = form.frac_begin;
  (void)scanDigits<10>(text.first(form.frac_end), pos, onDigit);
  digits.mulAdd(chunk_scale, chunk);
  if (dropped) {
    digits.mulAdd(10, 5);
    ++count;
  }
  // The value is digits · 10^(point - count).
  const int64_t e = point - count;
  BigUint den = BigUint::one();
  if (e >= 0) {
    digits.mulPow10(e);
  } else {
    den.mulPow10(-e);
  }
  return roundQuotient(digits, den);
}

std::optional<uint32_t> parseDecimal(Bytes text, size_t pos) noexcept {
  constexpr int kFastDigits = 19;  // 10^19 - 1 and 10^19 fit in 64 bits
  Form form;
  if (!scanForm<10, kFastDigits>(text, pos, 'e', form)) return std::nullopt;
  if (!form.nonzero) return 0u;
  // The value is 0.d1d2... · 10^point: at least 10^(point-1), below 10^point.
  const I128 point = form.point + form.exponent;
  if (point > 39) return kInfinityBits;  // at least 10^39, above 2^128
  if (point < -45) return 0u;            // below 10^-46, under half the smallest subnormal
  const int p = static_cast<int>(point);
  if (const std::optional<uint32_t> fast = fastDecimal(form.value, form.dropped, p - form.taken)) {
    return fast;
  }
  return exactDecimal(text, form, p);
}

std::optional<uint32_t> parseHexadecimal(Bytes text, size_t pos) noexcept {
  constexpr int kHexDigits = 16;  // 64 bits
  Form form;
  if (!scanForm<16, kHexDigits>(text, pos, 'p', form)) return std::nullopt;
  if (!form.nonzero) return 0u;
  // The value is (value + dropped part) · 2^e2 with value below 2^64; normalise it so that bit 63
  // is set. value has at least 61 bits whenever digits were dropped, so the shift is at most 3.
  const int lz = std::countl_zero(form.value);
  I128 e2 = (static_cast<I128>(form.point) - form.taken) * 4 + form.exponent - lz;
  // Beyond this range the value saturates either way; it keeps roundToF32's arithmetic small.
  if (e2 > 1000) e2 = 1000;
  if (e2 < -1000) e2 = -1000;
  return roundToF32(form.value << lz, static_cast<int64_t>(e2), form.dropped);
}

bool equalsIgnoringCase(Bytes text, const char* word) noexcept {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i == text.size() || (text[i] | 0x20) != static_cast<uint8_t>(word[i])) return false;
  }
  return i == text.size();
}

}  // namespace

std::optional<float> parseScoreNumber(Bytes text) noexcept {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const Bytes rest = text.subspan(pos);
  const uint8_t lead = rest.empty() ? 0 : rest[0] | 0x20;  // a lower-case letter, if a letter
  std::optional<uint32_t> bits;
  if (lead == 'i' || lead == 'n') {
    if (equalsIgnoringCase(rest, "nan")) return std::numeric_limits<float>::quiet_NaN();
    if (!equalsIgnoringCase(rest, "inf") && !equalsIgnoringCase(rest, "infinity")) {
      return std::nullopt;
    }
    bits = kInfinityBits;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x') {
    bits = parseHexadecimal(text, pos + 2);
  } else {
    bits = parseDecimal(text, pos);
  }
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits | (negative ? kSignBit : 0u));
}

}  // namespace quorzel_ffi
