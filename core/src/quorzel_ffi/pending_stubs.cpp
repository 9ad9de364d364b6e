// Temporary stand-in for dictionary loading, so that the engine links and its tests run before
// that work lands. To be removed when it does.
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {

Result<void> loadDictFile(QzEngine&, const char*, DictTarget) noexcept {
  return fail(Error::Io);
}

}  // namespace quorzel_ffi
