// qz_load_plugin and the engine's candidate hook, which asks the loaded plugins for candidates.
#include "quorzel_ffi/ffi.hpp"

extern "C" ::QzStatus qz_load_plugin(QzEngine* engine, const char* plugin_path,
                                     const char* config_json) {
  using quorzel_ffi::QzStatus;
  using quorzel_ffi::toAbi;
  if (engine == nullptr || plugin_path == nullptr) return toAbi(QzStatus::invalid_config);
  // Every loader error, its own lack of memory included, reads as a plugin that cannot be
  // loaded; the loader has already closed whatever it opened.
  Result<LoadedPlugin> loaded = loader::load(plugin_path, config_json);
  if (!loaded) return toAbi(QzStatus::plugin);
  // The plugin works, but the engine cannot keep it: release it rather than leak it open.
  if (!engine->plugins.append(*loaded)) {
    loaded->close();
    return toAbi(quorzel_ffi::statusFromError(Error::OutOfMemory));
  }
  return toAbi(QzStatus::ok);
}

namespace quorzel_ffi {

Result<void> addPluginCandidates(void* engine, Bytes text, std::span<const QzChar> chars,
                                 Lattice& lattice) noexcept {
  // Load order; the first failing plugin ends the segment, so the ones after it are not asked.
  const QzEngine& owner = *static_cast<const QzEngine*>(engine);
  for (const LoadedPlugin& plugin : owner.plugins.items()) {
    QZ_TRY(plugin.addCandidates(text, chars, lattice));
  }
  return {};
}

}  // namespace quorzel_ffi
