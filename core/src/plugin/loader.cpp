#include "plugin/loader.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

// ---- DynamicLibrary ----------------------------------------------------------------------------

std::optional<DynamicLibrary> DynamicLibrary::open(const char* path) noexcept {
  // Lazy binding and local scope: the plugin's symbols never become visible to other libraries.
  // The loader's error text is not fetched: no caller reports it.
  void* handle = ::dlopen(path, RTLD_LAZY);
  if (handle == nullptr) return std::nullopt;
  return DynamicLibrary{handle};
}

void* DynamicLibrary::lookupAddress(const char* name) const noexcept { return ::dlsym(lib, name); }

void DynamicLibrary::close() noexcept { ::dlclose(lib); }

// ---- LoadedPlugin ------------------------------------------------------------------------------

void LoadedPlugin::close() noexcept {
  // The instance's code lives in the library, so it is released while the library is mapped.
  free_fn(instance);
  lib.close();
}

Result<void> LoadedPlugin::addCandidates(Bytes text, std::span<const QzChar> chars,
                                         Lattice& lattice) const noexcept {
  if (chars.size() > UINT32_MAX) return fail(Error::PluginInputTooLarge);
  // Both records live on this stack frame: asking a plugin allocates nothing of its own.
  CandidateCtx ctx{
      .chars = chars,
      .lattice = &lattice,
      .max_candidates = loader::maxCandidateCount(chars.size()),
      .count = 0,
      .invalid = false,
  };
  const QzPluginInput input{
      .text = reinterpret_cast<const char*>(text.data()),
      .text_len = text.size(),
      .char_len = static_cast<uint32_t>(chars.size()),
  };
  if (provide_candidates_fn(instance, &input, &loader::onCandidate, &ctx) != 0) {
    return fail(Error::PluginProvideFailed);
  }
  if (ctx.invalid) return fail(Error::PluginCandidateInvalid);
  return {};
}

namespace loader {

namespace {

// Appends one path component, with a "/" before it unless it starts the result or follows the
// root.
void appendComponent(List<char>& out, std::string_view part) noexcept {
  if (!out.empty() && out[out.size() - 1] != '/') out.appendAssumeCapacity('/');
  for (char byte : part) out.appendAssumeCapacity(byte);
}

// The four entry points, all found.
struct EntryPoints {
  QzPluginInitFn init;
  QzPluginFreeFn free;
  QzPluginGetInfoFn get_info;
  QzPluginProvideCandidatesFn provide_candidates;
};

// Looks the entry points up in their fixed order and stops at the first missing one.
std::optional<EntryPoints> resolveEntryPoints(const DynamicLibrary& lib) noexcept {
  const auto init = lib.lookup<QzPluginInitFn>("qz_plugin_init");
  if (!init) return std::nullopt;
  const auto free_fn = lib.lookup<QzPluginFreeFn>("qz_plugin_free");
  if (!free_fn) return std::nullopt;
  const auto get_info = lib.lookup<QzPluginGetInfoFn>("qz_plugin_get_info");
  if (!get_info) return std::nullopt;
  const auto provide = lib.lookup<QzPluginProvideCandidatesFn>("qz_plugin_provide_candidates");
  if (!provide) return std::nullopt;
  return EntryPoints{*init, *free_fn, *get_info, *provide};
}

// Asks the instance for its info and checks it: the call's result first, then the ABI version,
// then the kind, so that each plugin is refused for the first thing that is wrong with it.
Result<void> checkInfo(QzPluginGetInfoFn get_info, QzPlugin* instance) noexcept {
  QzPluginInfo info;
  std::memset(&info, 0, sizeof info);  // padding included: the plugin sees only zero bytes
  if (get_info(instance, &info) != 0) return fail(Error::PluginInfoFailed);
  if (info.abi_version != QZ_PLUGIN_ABI_VERSION) return fail(Error::PluginAbiMismatch);
  if (info.kind != QZ_PLUGIN_KIND_CANDIDATES) return fail(Error::PluginKindMismatch);
  return {};
}

}  // namespace

Result<List<char>> normalizePath(std::string_view path) noexcept {
  // The result is built in place: every byte of it stands for a byte of the path (its parts in
  // order, one "/" between two of them), so it fits in the path's length; only "." for an empty
  // path needs the one byte more.
  List<char> out;
  QZ_TRY(out.reserve(path.empty() ? 1 : path.size()));
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out.appendAssumeCapacity('/');
  // The bytes that no ".." can take away: the root, or the leading run of ".." components.
  size_t floor = out.size();
  size_t retained = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      appendComponent(out, part);
      ++retained;
    } else if (retained > 0) {
      // Drop the last retained component with the "/" before it; the floor stays.
      size_t cut = out.size();
      while (cut > floor && out[cut - 1] != '/') --cut;
      out.truncate(cut > floor ? cut - 1 : floor);
      --retained;
    } else if (!absolute) {
      appendComponent(out, part);
      floor = out.size();
    }
  }
  if (out.empty()) out.appendAssumeCapacity('.');
  return out;
}

Result<List<char>> dlopenName(std::span<const char> normal_form, bool path_had_slash) noexcept {
  const bool prefixed =
      path_had_slash && std::memchr(normal_form.data(), '/', normal_form.size()) == nullptr;
  List<char> name;
  QZ_TRY(name.reserve(normal_form.size() + (prefixed ? 2 : 0) + 1));
  if (prefixed) {
    name.appendAssumeCapacity('.');
    name.appendAssumeCapacity('/');
  }
  for (char byte : normal_form) name.appendAssumeCapacity(byte);
  name.appendAssumeCapacity('\0');
  return name;
}

Result<LoadedPlugin> load(const char* path, const char* config_json) noexcept {
  // Each failure undoes the earlier steps newest first: the instance is freed before its library
  // is closed, and the two strings go last (they are released when this frame ends).
  const std::string_view given(path);
  const Result<List<char>> normal_form = normalizePath(given);
  if (!normal_form) return fail(Error::PluginOpenFailed);
  const Result<List<char>> name =
      dlopenName(normal_form->items(), given.find('/') != std::string_view::npos);
  if (!name) return fail(Error::OutOfMemory);

  std::optional<DynamicLibrary> lib = DynamicLibrary::open(name->data());
  if (!lib) return fail(Error::PluginOpenFailed);

  const std::optional<EntryPoints> entry = resolveEntryPoints(*lib);
  if (!entry) {
    lib->close();
    return fail(Error::PluginSymbolMissing);
  }

  QzPlugin* instance = nullptr;
  if (entry->init(config_json, &instance) != 0 || instance == nullptr) {
    // A failed init made no instance the library may release.
    lib->close();
    return fail(Error::PluginInitFailed);
  }

  if (const Result<void> accepted = checkInfo(entry->get_info, instance); !accepted) {
    entry->free(instance);
    lib->close();
    return fail(accepted.error());
  }

  return LoadedPlugin{
      .lib = *lib,
      .instance = instance,
      .free_fn = entry->free,
      .provide_candidates_fn = entry->provide_candidates,
  };
}

void onCandidate(const QzPluginCandidate* candidate, void* user_data) noexcept {
  // A call without the context handed out cannot be attributed to any provide call.
  if (user_data == nullptr) return;
  CandidateCtx& ctx = *static_cast<CandidateCtx*>(user_data);
  // Every call counts, valid or not, so a plugin cannot grow the lattice without bound; the
  // limit saturates at SIZE_MAX, which the count never passes.
  ++ctx.count;
  if (ctx.count > ctx.max_candidates || candidate == nullptr) {
    ctx.invalid = true;
    return;
  }
  const uint32_t start = candidate->start_char;
  const uint32_t end = candidate->end_char;
  if (start >= end || end > ctx.chars.size() || !std::isfinite(candidate->score)) {
    ctx.invalid = true;
    return;
  }
  // The candidate's own source is not read: every plugin edge is a plugin edge.
  const QzEdge edge{
      .start_char = start,
      .end_char = end,
      .start_byte = ctx.chars[start].start_byte,
      .end_byte = ctx.chars[end - 1].end_byte,
      .word_id = 0,
      .score = candidate->score,
      .pos_id = 0,
      .source = QzSource::plugin,
      .flags = candidate->flags,
  };
  // The callback cannot report a failure, so a lattice that cannot grow fails the call.
  if (!ctx.lattice->addEdge(edge)) ctx.invalid = true;
}

size_t maxCandidateCount(size_t char_len) noexcept {
  constexpr size_t per_char = 64;
  constexpr size_t per_segment = 1024;
  if (char_len > (SIZE_MAX - per_segment) / per_char) return SIZE_MAX;
  return char_len * per_char + per_segment;
}

}  // namespace loader
