// An engine and token collection through the C interface, for the plugin tests.
#pragma once

#include <string_view>
#include <vector>

#include "quorzel.h"

namespace qzt {

// An engine for the length of a test (no dictionaries unless a configuration is given).
class Engine {
 public:
  explicit Engine(const QzConfig* config = nullptr) { status_ = qz_engine_new(config, &engine_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { qz_engine_free(engine_); }

  QzEngine* get() const { return engine_; }
  QzStatus status() const { return status_; }
  // Frees the engine now (its plugins are released); the destructor then does nothing.
  void free() {
    qz_engine_free(engine_);
    engine_ = nullptr;
  }

 private:
  QzEngine* engine_ = nullptr;
  QzStatus status_;
};

inline void collectToken(const QzToken* token, const char*, size_t, void* user_data) {
  static_cast<std::vector<QzToken>*>(user_data)->push_back(*token);
}

// qz_tokenize into `out`, which receives every token delivered.
inline QzStatus tokenize(QzEngine* engine, std::string_view text, int mode,
                         std::vector<QzToken>& out) {
  return qz_tokenize(engine, text.data(), text.size(), mode, collectToken, &out);
}

}  // namespace qzt
