// A batch with a plugin loaded: every text is tokenized on the calling thread, whatever thread
// count is asked for, and a text that a plugin fails does not stop the later ones from being
// tokenized (only from being delivered).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorzel.h"
#include "support/test_plugins.hpp"
#include "support/token_log.hpp"

namespace {

TEST(PluginBatch, RunsOnTheCallingThreadAndAsksForEveryText) {
  qzt::resetLog();
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  // (0, 3) fits texts of three or more characters and fails shorter ones.
  ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(),
                           qzt::config("cand=0:3:50:9").c_str()),
            QZ_STATUS_OK);

  struct Case {
    std::vector<std::string> texts;
    QzStatus status;
    uint32_t delivered_texts;
  };
  const Case cases[] = {
      {{"abc", "xyzw", "pqr", "abcde", "mno"}, QZ_STATUS_OK, 5},
      {{"abc", "ab", "abcd", "xyz"}, QZ_STATUS_PLUGIN, 1},
  };
  for (const Case& c : cases) {
    std::vector<const char*> texts;
    std::vector<size_t> lens;
    for (const std::string& t : c.texts) {
      texts.push_back(t.data());
      lens.push_back(t.size());
    }
    const qz_test::Tokenized want =
        qz_test::expectedBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE);
    qzt::resetLog();
    const qz_test::Tokenized got =
        qz_test::tokenizeBatch(engine.get(), texts, lens, QZ_MODE_ACCURATE, 8);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.tokens, want.tokens);
    EXPECT_EQ(got.wrong_text, 0u);

    // Every text was asked about, in order, on this thread, even after a failed one.
    const auto provides = qzt::events(QZT_PROVIDE);
    ASSERT_EQ(provides.size(), texts.size());
    for (size_t i = 0; i < provides.size(); ++i) {
      EXPECT_EQ(provides[i].text, texts[i]);
      EXPECT_EQ(provides[i].thread_id, static_cast<long>(gettid()));
    }
    // Each delivered text starts with the plugin's word.
    uint32_t starts = 0;
    for (const qz_test::Tok& token : got.tokens) {
      if (token.start_char != 0) continue;
      EXPECT_EQ(token.index, starts++);
      EXPECT_EQ(token.source, QZ_SOURCE_PLUGIN);
      EXPECT_EQ(token.flags, 9u);
    }
    EXPECT_EQ(starts, c.delivered_texts);
  }
}

}  // namespace
