// The plugin host's loader: opening a plugin library, checking it, keeping its instance, and
// asking it for candidates for one segment.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "error.hpp"
#include "lattice/lattice.hpp"
#include "list.hpp"
#include "quorzel_plugin.h"
#include "types.hpp"

// One library opened through the dynamic loader (dlopen with RTLD_LAZY: lazy binding, local
// symbols). A plain handle: close() must be called exactly once.
class DynamicLibrary {
 public:
  [[nodiscard]] static std::optional<DynamicLibrary> open(const char* path) noexcept;
  // The entry point `name` as a function pointer of type Fn, or none.
  template <class Fn>
  [[nodiscard]] std::optional<Fn> lookup(const char* name) const noexcept {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
    void* address = lookupAddress(name);
    if (address == nullptr) return std::nullopt;
    return std::bit_cast<Fn>(address);
  }
  // The address dlsym gives for `name` in this library; null when it has none.
  [[nodiscard]] void* lookupAddress(const char* name) const noexcept;
  void close() noexcept;

  void* lib;  // never null
};

// One loaded and accepted plugin, in the engine's list in load order.
struct LoadedPlugin {
  DynamicLibrary lib;
  QzPlugin* instance;  // never null
  QzPluginFreeFn free_fn;
  QzPluginProvideCandidatesFn provide_candidates_fn;

  // The plugin's free entry point with the instance, then the library is closed. Once.
  void close() noexcept;
  // Asks the plugin for the candidates of one segment and adds the valid ones to the lattice.
  // Errors: PluginInputTooLarge, PluginProvideFailed, PluginCandidateInvalid.
  [[nodiscard]] Result<void> addCandidates(Bytes text, std::span<const QzChar> chars,
                                           Lattice& lattice) const noexcept;
};

// The state of one provide call; its address is the user data handed to the plugin.
struct CandidateCtx {
  std::span<const QzChar> chars;
  Lattice* lattice;
  size_t max_candidates;
  size_t count;
  bool invalid;
};

namespace loader {

// The lexical normal form of a plugin path: "." parts and empty parts (runs of "/", a leading
// or trailing "/") dropped, each ".." taking away the component before it; an absolute path
// cannot climb above "/", a relative one keeps its leading ".." run. The empty result is "."
// and an absolute path with nothing left is "/". Only the byte "/" is special; the file system
// is not consulted. Never longer than the path (or 1 byte). Fails only with OutOfMemory.
[[nodiscard]] Result<List<char>> normalizePath(std::string_view path) noexcept;

// The zero-terminated name handed to dlopen for a normal form. A form without "/" from a path
// that held one (for example "./libp.so", "dir/../libp.so") gets a "./" prefix, so the file is
// opened relative to the working directory as the host wrote it rather than searched for in the
// loader's library path, where a different library of the same name could be found and run. A
// path without any "/" keeps the loader's search. Fails only with OutOfMemory.
[[nodiscard]] Result<List<char>> dlopenName(std::span<const char> normal_form,
                                            bool path_had_slash) noexcept;

// Opens, checks and instantiates the plugin at path. Errors: PluginOpenFailed, OutOfMemory,
// PluginSymbolMissing, PluginInitFailed, PluginInfoFailed, PluginAbiMismatch,
// PluginKindMismatch. On failure nothing of the plugin stays open.
[[nodiscard]] Result<LoadedPlugin> load(const char* path, const char* config_json) noexcept;

// The candidate callback handed to every provide call: the only function of the library whose
// address is handed out.
void onCandidate(const QzPluginCandidate* candidate, void* user_data) noexcept;

// The number of callback calls a provide call may make for a segment of char_len characters:
// char_len * 64 + 1024, saturating at SIZE_MAX.
[[nodiscard]] size_t maxCandidateCount(size_t char_len) noexcept;

}  // namespace loader
