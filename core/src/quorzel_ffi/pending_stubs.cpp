// Temporary stand-ins for dictionary loading and the plugin hook, so that the engine links and
// its tests run before that work lands. To be removed when it does.
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {

Result<void> loadDictFile(QzEngine&, const char*, DictTarget) noexcept {
  return fail(Error::Io);
}

Result<void> addPluginCandidates(void*, Bytes, std::span<const QzChar>, Lattice&) noexcept {
  return {};
}

}  // namespace quorzel_ffi

void LoadedPlugin::close() noexcept {}
