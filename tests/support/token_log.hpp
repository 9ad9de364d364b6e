// Recording the callbacks of qz_tokenize and qz_tokenize_batch, for tests through the C
// interface. Header-only; depends only on quorzel.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorzel.h"

namespace qz_test {

// A token as a comparable value (the record's padding bytes are not part of it).
struct Tok {
  uint32_t index;  // the text index of a batch call; 0 for qz_tokenize
  uint32_t start_byte, end_byte, start_char, end_char;
  uint32_t word_id;
  uint16_t pos_id, source, flags;
  float score;

  static Tok of(uint32_t index, const QzToken& t) {
    return Tok{index,     t.start_byte, t.end_byte, t.start_char, t.end_char,
               t.word_id, t.pos_id,     t.source,   t.flags,      t.score};
  }
  auto key() const {
    return std::tie(index, start_byte, end_byte, start_char, end_char, word_id, pos_id, source,
                    flags, score);
  }
  bool operator==(const Tok& other) const { return key() == other.key(); }
};

// Collects every callback call; `wrong_text` counts calls whose text pointer or length differs
// from what the host passed for that text.
struct TokenLog {
  std::vector<Tok> tokens;
  size_t wrong_text = 0;
  // For qz_tokenize: the one text. For qz_tokenize_batch: the arrays.
  const char* text = nullptr;
  size_t text_len = 0;
  const char* const* texts = nullptr;
  const size_t* lens = nullptr;

  static void onToken(const QzToken* token, const char* text, size_t text_len, void* user_data) {
    auto* log = static_cast<TokenLog*>(user_data);
    if (text != log->text || text_len != log->text_len) ++log->wrong_text;
    log->tokens.push_back(Tok::of(0, *token));
  }

  static void onBatchToken(uint32_t index, const QzToken* token, const char* text,
                           size_t text_len, void* user_data) {
    auto* log = static_cast<TokenLog*>(user_data);
    if (text != log->texts[index] || text_len != log->lens[index]) ++log->wrong_text;
    log->tokens.push_back(Tok::of(index, *token));
  }
};

// The tokens and status of qz_tokenize over `text`.
struct Tokenized {
  QzStatus status;
  std::vector<Tok> tokens;
  size_t wrong_text;
};

inline Tokenized tokenize(QzEngine* engine, std::string_view text, int mode) {
  TokenLog log;
  log.text = text.data();
  log.text_len = text.size();
  const QzStatus status =
      qz_tokenize(engine, text.data(), text.size(), mode, TokenLog::onToken, &log);
  return Tokenized{status, std::move(log.tokens), log.wrong_text};
}

// The tokens and status of qz_tokenize_batch; a null view entry (data() == nullptr) is passed as
// a null text.
inline Tokenized tokenizeBatch(QzEngine* engine, const std::vector<const char*>& texts,
                               const std::vector<size_t>& lens, int mode, uint32_t threads) {
  TokenLog log;
  log.texts = texts.data();
  log.lens = lens.data();
  const QzStatus status = qz_tokenize_batch(engine, texts.data(), lens.data(), texts.size(), mode,
                                            threads, TokenLog::onBatchToken, &log);
  return Tokenized{status, std::move(log.tokens), log.wrong_text};
}

// What qz_tokenize_batch must deliver, built from qz_tokenize: the tokens of each text in index
// order up to the first null or failing text, whose status is the batch's.
inline Tokenized expectedBatch(QzEngine* engine, const std::vector<const char*>& texts,
                               const std::vector<size_t>& lens, int mode) {
  Tokenized want{QZ_STATUS_OK, {}, 0};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == nullptr) {
      want.status = QZ_STATUS_INVALID_CONFIG;
      return want;
    }
    const Tokenized one = tokenize(engine, std::string_view(texts[i], lens[i]), mode);
    if (one.status != QZ_STATUS_OK) {
      want.status = one.status;
      return want;
    }
    for (Tok t : one.tokens) {
      t.index = static_cast<uint32_t>(i);
      want.tokens.push_back(t);
    }
  }
  return want;
}

// The bytes a token covers in its text.
inline std::string_view tokenText(std::string_view text, const Tok& t) {
  return text.substr(t.start_byte, t.end_byte - t.start_byte);
}

// An engine (without dictionaries unless a configuration names them), freed at the end of the
// scope.
class Engine {
 public:
  explicit Engine(const QzConfig* config = nullptr) { status_ = qz_engine_new(config, &engine_); }
  ~Engine() { qz_engine_free(engine_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  QzEngine* get() const { return engine_; }
  QzStatus status() const { return status_; }
  // Frees the engine now; the destructor then has nothing left to free.
  void free() {
    qz_engine_free(engine_);
    engine_ = nullptr;
  }

 private:
  QzEngine* engine_ = nullptr;
  QzStatus status_;
};

}  // namespace qz_test
