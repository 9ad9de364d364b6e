// Error values and results shared by every module of the library.
//
// A failing operation returns one named Error through every layer; only the exported qz_*
// functions turn it into a QzStatus. The core is built without exceptions, so nothing can be
// thrown across the C interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>

enum class Error : uint8_t {
  InvalidUtf8,
  OutOfMemory,
  Io,
  NoPath,
  Plugin,
  PluginOpenFailed,
  PluginSymbolMissing,
  PluginInitFailed,
  PluginInfoFailed,
  PluginAbiMismatch,
  PluginKindMismatch,
  PluginProvideFailed,
  PluginCandidateInvalid,
  PluginInputTooLarge,
};

template <class T>
using Result = std::expected<T, Error>;

// The failure of a Result, for `return fail(Error::Io);`.
[[nodiscard]] inline std::unexpected<Error> fail(Error err) noexcept {
  return std::unexpected<Error>(err);
}

// Propagates the error of a Result<void> expression.
#define QZ_TRY(expr)                                      \
  do {                                                    \
    if (auto qz_try_result_ = (expr); !qz_try_result_)    \
      return ::std::unexpected(qz_try_result_.error());   \
  } while (0)

#define QZ_CONCAT_INNER_(a, b) a##b
#define QZ_CONCAT_(a, b) QZ_CONCAT_INNER_(a, b)

// Declares `decl` from the value of a Result expression, or propagates its error:
//   QZ_TRY_ASSIGN(auto lattice, lattice::buildCandidates(chars, trie, user_trie));
#define QZ_TRY_ASSIGN(decl, expr) QZ_TRY_ASSIGN_IMPL_(QZ_CONCAT_(qz_try_tmp_, __LINE__), decl, expr)
#define QZ_TRY_ASSIGN_IMPL_(tmp, decl, expr)               \
  auto tmp = (expr);                                       \
  if (!tmp) return ::std::unexpected(tmp.error());         \
  decl = ::std::move(*tmp)

// An internal invariant: checked in every build; a violation stops the process. No input from a
// host, a file or a plugin can reach one.
#define QZ_INVARIANT(cond)              \
  do {                                  \
    if (!(cond)) [[unlikely]] ::abort(); \
  } while (0)
