// The engine's life at the C interface and the two mappings every exported call shares: internal
// error values to statuses, and C mode numbers to modes.
#include <new>
#include <utility>

#include "alloc.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {

QzStatus statusFromError(Error err) noexcept {
  switch (err) {
    case Error::InvalidUtf8:
      return QzStatus::invalid_utf8;
    case Error::OutOfMemory:
      return QzStatus::out_of_memory;
    case Error::Plugin:
    case Error::PluginOpenFailed:
    case Error::PluginSymbolMissing:
    case Error::PluginInitFailed:
    case Error::PluginInfoFailed:
    case Error::PluginAbiMismatch:
    case Error::PluginKindMismatch:
    case Error::PluginProvideFailed:
    case Error::PluginCandidateInvalid:
    case Error::PluginInputTooLarge:
      return QzStatus::plugin;
    case Error::Io:
    case Error::NoPath:
      return QzStatus::internal;
  }
  // Not reachable with a valid enumerator; a value from nowhere is an internal failure.
  return QzStatus::internal;
}

std::optional<Mode> modeFromAbi(int mode) noexcept {
  switch (mode) {
    case QZ_MODE_ACCURATE:
      return Mode::accurate;
    case QZ_MODE_FULL:
      return Mode::full;
    case QZ_MODE_SEARCH:
      return Mode::search;
    default:
      return std::nullopt;
  }
}

namespace {

// Releases an engine, whole or partly built: every plugin in load order (its free entry point,
// then its library), then the plugin list's storage, then the tokenizer (user trie, then base
// trie), then the engine's memory. The members' destructors run in reverse declaration order,
// which is exactly that order after the plugins.
void releaseEngine(QzEngine* engine) noexcept {
  for (LoadedPlugin& plugin : engine->plugins) plugin.close();
  engine->~QzEngine();
  alloc::release(engine);
}

// One named array per text: each status has one address for the life of the process.
constexpr char text_ok[] = "ok";
constexpr char text_invalid_utf8[] = "invalid utf-8";
constexpr char text_out_of_memory[] = "out of memory";
constexpr char text_invalid_config[] = "invalid config";
constexpr char text_io[] = "io error";
constexpr char text_plugin[] = "plugin error";
constexpr char text_internal[] = "internal error";
constexpr char text_unknown[] = "unknown status";

// qz_engine_new, in the library's own status type.
QzStatus engineNew(const QzConfig* config, QzEngine** out_engine) noexcept {
  if (out_engine == nullptr) return QzStatus::invalid_config;
  *out_engine = nullptr;

  void* memory = alloc::allocate(sizeof(QzEngine));
  if (memory == nullptr) return statusFromError(Error::OutOfMemory);
  auto tokenizer = Tokenizer::init();
  if (!tokenizer) {
    alloc::release(memory);
    return statusFromError(tokenizer.error());
  }
  QzEngine* engine = ::new (memory) QzEngine{
      .tokenizer = std::move(*tokenizer),
      .plugins = List<LoadedPlugin>(),
      .next_word_id = 1,
  };

  // A dictionary that fails to load, for whatever reason, is an io failure of the creation, and
  // nothing of the engine survives it (a base dictionary already loaded included).
  if (config != nullptr) {
    if (config->dict_path != nullptr &&
        !loadDictFile(*engine, config->dict_path, DictTarget::base)) {
      releaseEngine(engine);
      return QzStatus::io;
    }
    if (config->user_dict_path != nullptr &&
        !loadDictFile(*engine, config->user_dict_path, DictTarget::user)) {
      releaseEngine(engine);
      return QzStatus::io;
    }
  }

  *out_engine = engine;
  return QzStatus::ok;
}

const char* statusMessage(::QzStatus status) noexcept {
  switch (status) {
    case QZ_STATUS_OK:
      return text_ok;
    case QZ_STATUS_INVALID_UTF8:
      return text_invalid_utf8;
    case QZ_STATUS_OUT_OF_MEMORY:
      return text_out_of_memory;
    case QZ_STATUS_INVALID_CONFIG:
      return text_invalid_config;
    case QZ_STATUS_IO:
      return text_io;
    case QZ_STATUS_PLUGIN:
      return text_plugin;
    case QZ_STATUS_INTERNAL:
      return text_internal;
    default:
      return text_unknown;
  }
}

}  // namespace

}  // namespace quorzel_ffi

extern "C" QZ_API ::QzStatus qz_engine_new(const QzConfig* config, QzEngine** out_engine) {
  return quorzel_ffi::toAbi(quorzel_ffi::engineNew(config, out_engine));
}

extern "C" QZ_API void qz_engine_free(QzEngine* engine) {
  if (engine == nullptr) return;
  quorzel_ffi::releaseEngine(engine);
}

extern "C" QZ_API const char* qz_status_message(::QzStatus status) {
  return quorzel_ffi::statusMessage(status);
}
