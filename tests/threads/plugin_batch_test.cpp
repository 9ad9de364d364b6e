// A batch with a plugin loaded: every text is tokenized on the calling thread, whatever thread
// count is asked for, and a text that a plugin fails does not stop the later ones from being
// tokenized (only from being delivered).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "quorzel.h"
#include "support/plugin_host.hpp"
#include "support/test_plugins.hpp"

namespace {

struct Delivered {
  std::vector<std::pair<uint32_t, QzToken>> tokens;
};

void collect(uint32_t index, const QzToken* token, const char*, size_t, void* user_data) {
  static_cast<Delivered*>(user_data)->tokens.emplace_back(index, *token);
}

TEST(PluginBatch, RunsOnTheCallingThreadAndAsksForEveryText) {
  qzt::resetLog();
  qzt::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  // (0, 3) fits texts of three or more characters and fails shorter ones.
  ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(),
                           qzt::config("cand=0:3:50:9").c_str()),
            QZ_STATUS_OK);

  struct Case {
    std::vector<std::string> texts;
    QzStatus status;
    size_t delivered_texts;
  };
  const Case cases[] = {
      {{"abc", "xyzw", "pqr", "abcde", "mno"}, QZ_STATUS_OK, 5},
      {{"abc", "ab", "abcd", "xyz"}, QZ_STATUS_PLUGIN, 1},
  };
  for (const Case& c : cases) {
    qzt::resetLog();
    std::vector<const char*> texts;
    std::vector<size_t> lens;
    for (const std::string& t : c.texts) {
      texts.push_back(t.data());
      lens.push_back(t.size());
    }
    Delivered out;
    EXPECT_EQ(qz_tokenize_batch(engine.get(), texts.data(), lens.data(), texts.size(),
                                QZ_MODE_ACCURATE, 8, collect, &out),
              c.status);

    const auto provides = qzt::events(QZT_PROVIDE);
    ASSERT_EQ(provides.size(), texts.size());
    for (size_t i = 0; i < provides.size(); ++i) {
      EXPECT_EQ(provides[i].text, texts[i]);
      EXPECT_EQ(provides[i].thread_id, static_cast<long>(gettid()));
    }
    ASSERT_FALSE(out.tokens.empty());
    EXPECT_EQ(out.tokens.back().first + 1, c.delivered_texts);
    // Each delivered text starts with the plugin's word.
    uint32_t expected = 0;
    for (const auto& [index, token] : out.tokens) {
      if (token.start_char != 0) continue;
      EXPECT_EQ(index, expected++);
      EXPECT_EQ(token.source, QZ_SOURCE_PLUGIN);
      EXPECT_EQ(token.flags, 9u);
    }
    EXPECT_EQ(expected, c.delivered_texts);
  }
}

}  // namespace
