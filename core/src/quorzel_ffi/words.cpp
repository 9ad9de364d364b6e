// Word ids, the two exported dictionary calls and the choice between the two file readers.
//
// Every word id the engine hands out comes from allocWordId. An id is drawn before the word it
// is for is inserted, so a failed insert has still spent its id; nothing ever gives one back.
// Ids are not unique: an explicit id does not move the counter, and a word stored again keeps
// only its latest id.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quorzel_ffi/c_file.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {

uint32_t allocWordId(QzEngine& engine) noexcept {
  const uint32_t id = engine.next_word_id;
  // 0 marks "no word" in every trie, so the counter skips it when it wraps.
  engine.next_word_id = id == UINT32_MAX ? 1 : id + 1;
  return id;
}

Result<bool> isBinaryDict(const char* path) noexcept {
  const CFile file = CFile::openForReading(path);
  if (!file) return fail(Error::Io);
  uint8_t header[sizeof dict_magic_v4];
  const size_t n = std::fread(header, 1, sizeof header, file.get());
  // A short, empty or unreadable file is no binary dictionary; the text reader gets it.
  return n == sizeof header && std::memcmp(header, dict_magic_v4, sizeof header) == 0;
}

Result<void> loadDictFile(QzEngine& engine, const char* path, DictTarget target) noexcept {
  QZ_TRY_ASSIGN(const bool binary, isBinaryDict(path));
  return binary ? loadBinaryDictFile(engine, path, target)
                : loadTextDictFile(engine, path, target);
}

}  // namespace quorzel_ffi

// The library's own status type; the C one, ::QzStatus, is what the functions return.
using Status = quorzel_ffi::QzStatus;

extern "C" QZ_API ::QzStatus qz_add_word(QzEngine* engine, const char* word, size_t word_len,
                                         uint32_t word_id, float score, uint16_t pos_id) {
  if (engine == nullptr || word == nullptr) return quorzel_ffi::toAbi(Status::invalid_config);
  const uint32_t id = word_id != 0 ? word_id : quorzel_ffi::allocWordId(*engine);
  const Bytes bytes(reinterpret_cast<const uint8_t*>(word), word_len);
  if (auto added = engine->tokenizer.addWord(bytes, id, score, pos_id); !added) {
    return quorzel_ffi::toAbi(quorzel_ffi::statusFromError(added.error()));
  }
  return quorzel_ffi::toAbi(Status::ok);
}

extern "C" QZ_API ::QzStatus qz_reload_user_dict(QzEngine* engine, const char* user_dict_path) {
  if (engine == nullptr || user_dict_path == nullptr) {
    return quorzel_ffi::toAbi(Status::invalid_config);
  }
  // Adds on top of the user trie: words read before a failure stay, and every id drawn stays
  // spent, so the failure itself is the only thing to report.
  if (!quorzel_ffi::loadDictFile(*engine, user_dict_path, quorzel_ffi::DictTarget::user)) {
    return quorzel_ffi::toAbi(Status::io);
  }
  return quorzel_ffi::toAbi(Status::ok);
}
