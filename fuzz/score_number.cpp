// The score grammar of text dictionaries against the exact reference parser of the tests: for
// every text, both say "no number", or both give the same binary32 bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_support.hpp"
#include "quorzel_ffi/ffi.hpp"
#include "support/exact_float.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Long digit strings make the reference slow (it is quadratic) without reaching new code.
  if (size > 512) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<float> got = quorzel_ffi::parseScoreNumber(Bytes(data, size));
  const std::optional<uint32_t> want = exact_float::parse(text);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) {
    // Every NaN of the grammar is the one quiet NaN, like the reference's.
    FUZZ_CHECK(std::bit_cast<uint32_t>(*got) == *want);
  }
  return 0;
}
