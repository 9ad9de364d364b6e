// Plugins through libquorzel.so: qz_load_plugin, release at qz_engine_free, and the candidates
// that plugins add to qz_tokenize's results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "quorzel.h"
#include "support/test_plugins.hpp"
#include "support/token_log.hpp"

namespace {

// Drives the plugin side of the C interface with scripted test plugins: words in the configuration
// string set how a plugin behaves, and its calls are recorded as events in a log. A test loads
// plugins into an engine, tokenizes, then compares statuses, delivered tokens and events. The log
// is shared by all engines and outlives them, so it is reset before each fixture test and again
// wherever only later calls count. Tables whose cases load different plugins successfully make a
// new engine for each case.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    qzt::resetLog();
    ASSERT_EQ(engine_.status(), QZ_STATUS_OK);
  }

  QzStatus load(const std::string& words, const char* plugin = "qz_test_plugin") {
    // Both strings are temporaries that live until qz_load_plugin returns, so the configuration
    // address a plugin saw must not be read after this call.
    return qz_load_plugin(engine_.get(), qzt::pluginPath(plugin).c_str(),
                          qzt::config(words).c_str());
  }

  // Replaces tokens_ on each call, also when the status is a failure, so a test can look at what
  // was delivered before a segment failed.
  QzStatus tokenize(std::string_view text, int mode = QZ_MODE_ACCURATE) {
    qz_test::Tokenized result = qz_test::tokenize(engine_.get(), text, mode);
    EXPECT_EQ(result.wrong_text, 0u);
    tokens_ = std::move(result.tokens);
    return result.status;
  }

  qz_test::Engine engine_;
  std::vector<qz_test::Tok> tokens_;
};

// ---- loading -------------------------------------------------------------------------------

TEST_F(Plugins, LoadChecksEngineAndPathFirst) {
  const std::string path = qzt::pluginPath();
  const std::string config = qzt::config();
  EXPECT_EQ(qz_load_plugin(nullptr, path.c_str(), config.c_str()), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_load_plugin(nullptr, nullptr, nullptr), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_load_plugin(engine_.get(), nullptr, config.c_str()), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_load_plugin(engine_.get(), nullptr, nullptr), QZ_STATUS_INVALID_CONFIG);
  // An empty log and an unmapped library show that the refusals came before the plugin file was
  // opened.
  EXPECT_TRUE(qzt::kinds().empty());
  EXPECT_FALSE(qzt::isMapped(path));
}

TEST_F(Plugins, HandsTheConfigurationPointerThroughNullIncluded) {
  const std::string path = qzt::pluginPath();
  // A named string, because the test compares the address that the plugin received and not the
  // characters behind it.
  const std::string config = qzt::config();
  ASSERT_EQ(qz_load_plugin(engine_.get(), path.c_str(), config.c_str()), QZ_STATUS_OK);
  ASSERT_EQ(qzt::events(QZT_INIT).size(), 1u);
  EXPECT_EQ(qzt::events(QZT_INIT)[0].config, config.c_str());
  EXPECT_EQ(qzt::events(QZT_INIT)[0].thread_id, static_cast<long>(gettid()));

  // Without a configuration the plugin records into its own log.
  ASSERT_EQ(qz_load_plugin(engine_.get(), path.c_str(), nullptr), QZ_STATUS_OK);
  // RTLD_NOLOAD gives a handle only if the library is already mapped, so this finds the copy the
  // engine loaded. It still takes a reference, which the dlclose at the end gives back.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto own_log = reinterpret_cast<QztPluginLogFn>(dlsym(handle, "qzt_plugin_log"));
  ASSERT_NE(own_log, nullptr);
  const QztLog* log = own_log();
  // Two events, both from the second load: the first load had a configuration and so wrote to the
  // test's log.
  ASSERT_EQ(log->count, 2u);
  EXPECT_EQ(log->events[0].kind, QZT_INIT);
  EXPECT_EQ(log->events[0].config, nullptr);
  EXPECT_EQ(log->events[1].kind, QZT_GET_INFO);
  dlclose(handle);
}

TEST_F(Plugins, RefusesBrokenPluginsAndLeavesTheEngineAsItWas) {
  struct Case {
    const char* plugin;
    const char* words;
    size_t frees;  // only an instance that a successful init made is freed
  };
  const Case cases[] = {
      {"qz_test_plugin_no_init", "", 0},    {"qz_test_plugin_no_free", "", 0},
      {"qz_test_plugin_no_get_info", "", 0}, {"qz_test_plugin_no_provide", "", 0},
      {"qz_test_plugin", "init=fail", 0},   {"qz_test_plugin", "init=none", 0},
      {"qz_test_plugin", "info=fail", 1},   {"qz_test_plugin", "info=empty", 1},
      {"qz_test_plugin", "abi=2", 1},       {"qz_test_plugin", "kind=2", 1},
      {"no_such_plugin", "", 0},
  };
  // The fixture's one engine takes every refusal in turn, so a plugin kept by mistake from any
  // case would be asked by the tokenization at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.words);
    qzt::resetLog();
    EXPECT_EQ(load(c.words, c.plugin), QZ_STATUS_PLUGIN);
    // A refused plugin must be unmapped again, even when its init succeeded and only its info was
    // rejected.
    EXPECT_FALSE(qzt::isMapped(qzt::pluginPath(c.plugin)));
    EXPECT_EQ(qzt::events(QZT_FREE).size(), c.frees);
  }
  // An empty path counts as a plugin that cannot be opened, unlike a null path, which is an
  // invalid argument.
  EXPECT_EQ(qz_load_plugin(engine_.get(), "", nullptr), QZ_STATUS_PLUGIN);
  // No plugin was kept: tokenizing asks nobody.
  qzt::resetLog();
  EXPECT_EQ(tokenize("ab"), QZ_STATUS_OK);
  EXPECT_TRUE(qzt::kinds().empty());
}

TEST_F(Plugins, AcceptsNullNameAndVersion) {
  EXPECT_EQ(load("names=null"), QZ_STATUS_OK);
}

// A relative path written with a "/" names a file relative to the working directory, also when
// its normal form has no "/" left; a bare file name is left to the loader's search path, which
// does not hold the test plugins.
TEST_F(Plugins, OpensRelativePathsFromTheWorkingDirectory) {
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(QZ_TEST_PLUGIN_DIR), 0);
  const std::string config = qzt::config();
  // The working directory belongs to the whole process. The four statuses are therefore only
  // stored here and checked after the change back, so that no assertion can leave the test in the
  // plugin directory.
  const QzStatus dot = qz_load_plugin(engine_.get(), "./qz_test_plugin.so", config.c_str());
  const QzStatus up = qz_load_plugin(engine_.get(), "sub/../qz_test_plugin.so", config.c_str());
  const QzStatus nested =
      qz_load_plugin(engine_.get(), "../plugins/./qz_test_plugin_b.so", config.c_str());
  const QzStatus bare = qz_load_plugin(engine_.get(), "qz_test_plugin.so", config.c_str());
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(dot, QZ_STATUS_OK);
  EXPECT_EQ(up, QZ_STATUS_OK);
  EXPECT_EQ(nested, QZ_STATUS_OK);
  EXPECT_EQ(bare, QZ_STATUS_PLUGIN);
  // Three inits for four loads: the bare name failed before any plugin code ran.
  EXPECT_EQ(qzt::events(QZT_INIT).size(), 3u);
}

TEST(PluginRelease, FreesEachPluginThenClosesItFirstLoadedFirst) {
  // This test does not use the fixture, so it has to clear the log itself.
  qzt::resetLog();
  QzConfig config{};  // enable_plugins 0 does not keep plugins from loading
  qz_test::Engine engine(&config);
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  const std::string a = qzt::pluginPath("qz_test_plugin");
  const std::string b = qzt::pluginPath("qz_test_plugin_b");
  ASSERT_EQ(qz_load_plugin(engine.get(), a.c_str(), qzt::config("tag=1").c_str()), QZ_STATUS_OK);
  ASSERT_EQ(qz_load_plugin(engine.get(), b.c_str(), qzt::config("tag=2").c_str()), QZ_STATUS_OK);
  // Drops the events of loading, so that the log below holds nothing but the release.
  qzt::resetLog();
  engine.free();
  std::vector<std::pair<int, int>> calls;
  for (const QztEvent& e : qzt::events()) calls.emplace_back(e.kind, e.tag);
  // The tags set at load time tell the plugins apart. Each one is freed and unloaded before the
  // next is touched; freeing both first and then unloading both would fail here.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{
                       {QZT_FREE, 1}, {QZT_UNLOAD, 1}, {QZT_FREE, 2}, {QZT_UNLOAD, 2}}));
  EXPECT_EQ(qzt::events()[0].thread_id, static_cast<long>(gettid()));
  EXPECT_FALSE(qzt::isMapped(a));
  EXPECT_FALSE(qzt::isMapped(b));
}

TEST_F(Plugins, OnePathLoadedTwiceGivesTwoInstances) {
  ASSERT_EQ(load("tag=1"), QZ_STATUS_OK);
  ASSERT_EQ(load("tag=2"), QZ_STATUS_OK);
  // Taken before the log is reset, since these instance pointers are compared with the provide
  // calls and later with the free calls.
  const auto inits = qzt::events(QZT_INIT);
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_NE(inits[0].instance, inits[1].instance);

  ASSERT_EQ(tokenize("ab"), QZ_STATUS_OK);
  const auto provides = qzt::events(QZT_PROVIDE);
  // "ab" is one segment, so each instance is asked once, in load order.
  ASSERT_EQ(provides.size(), 2u);
  EXPECT_EQ(provides[0].instance, inits[0].instance);
  EXPECT_EQ(provides[1].instance, inits[1].instance);

  qzt::resetLog();
  engine_.free();
  // Both instances are freed in load order; the one mapping goes with the second close.
  const auto calls = qzt::events();
  ASSERT_EQ(qzt::kinds(), (std::vector<int>{QZT_FREE, QZT_FREE, QZT_UNLOAD}));
  EXPECT_EQ(calls[0].instance, inits[0].instance);
  EXPECT_EQ(calls[1].instance, inits[1].instance);
}

// ---- candidates ----------------------------------------------------------------------------

TEST_F(Plugins, ChecksEveryCandidateOfASegment) {
  // "中文字": three characters.
  const std::string_view text = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";
  struct Case {
    const char* words;
    QzStatus status;
  };
  // A cand word gives start:end:score in characters. In a text of three characters 2:3 is the last
  // one, 0:0 is empty, 2:1 is reversed and 1:4 ends one past the text. A score only has to be
  // finite: -1e30 passes, while nan and both infinities fail.
  const Case cases[] = {
      {"cand=0:3:1", QZ_STATUS_OK},
      {"cand=2:3:1", QZ_STATUS_OK},
      {"cand=0:0:1", QZ_STATUS_PLUGIN},
      {"cand=2:1:1", QZ_STATUS_PLUGIN},
      {"cand=1:4:1", QZ_STATUS_PLUGIN},
      {"cand=0:1:nan", QZ_STATUS_PLUGIN},
      {"cand=0:1:inf", QZ_STATUS_PLUGIN},
      {"cand=0:1:-inf", QZ_STATUS_PLUGIN},
      {"cand=0:1:-1e30", QZ_STATUS_OK},
      {"cand=0:1:-1000000.0", QZ_STATUS_OK},
      // Calls without the host's user data are ignored, even with an invalid candidate.
      {"nullud=3", QZ_STATUS_OK},
      {"nullcand", QZ_STATUS_PLUGIN},
      // A provide call that fails, fails the segment whatever it delivered.
      {"cand=0:3:1 rc=1", QZ_STATUS_PLUGIN},
      {"cand=0:0:1 rc=1", QZ_STATUS_PLUGIN},
      // A rejected candidate does not stop the later ones from being examined.
      {"cand=1:4:1 cand=0:3:1", QZ_STATUS_PLUGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Plugins add up in an engine, so a shared one would let a failing plugin spoil every later
    // case.
    qz_test::Engine engine;
    ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(), qzt::config(c.words).c_str()),
              QZ_STATUS_OK);
    const qz_test::Tokenized result = qz_test::tokenize(engine.get(), text, QZ_MODE_ACCURATE);
    EXPECT_EQ(result.status, c.status);
    // One bad candidate costs the whole segment, and as the text is a single segment, nothing at
    // all is delivered.
    if (c.status != QZ_STATUS_OK) {
      EXPECT_TRUE(result.tokens.empty());
    }
  }
}

TEST_F(Plugins, AllowsSixtyFourCandidatesPerCharacterAnd1024More) {
  // The last row makes 2000 calls without user data and then 1152 valid ones. It passes only if
  // the ignored calls do not count towards the limit.
  const struct {
    const char* words;
    QzStatus status;
  } cases[] = {
      {"fill=1152", QZ_STATUS_OK},  // 2 * 64 + 1024 for "ab"
      {"fill=1153", QZ_STATUS_PLUGIN},
      {"nullud=2000 fill=1152", QZ_STATUS_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    qz_test::Engine engine;
    ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(), qzt::config(c.words).c_str()),
              QZ_STATUS_OK);
    EXPECT_EQ(qz_test::tokenize(engine.get(), "ab", QZ_MODE_SEARCH).status, c.status);
  }
  // A full segment of 512 characters has its own, larger limit.
  std::string long_text(600, 'x');
  // Gives "x x x ...", where no run of letters is longer than one character. The 600 characters
  // exceed one segment, so the first is cut at 512, where the limit is 512 * 64 + 1024 = 33792.
  for (size_t i = 1; i < long_text.size(); i += 2) long_text[i] = ' ';
  for (const char* words : {"fill=limit", "fill=limit+1"}) {
    SCOPED_TRACE(words);
    qz_test::Engine engine;
    ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(), qzt::config(words).c_str()),
              QZ_STATUS_OK);
    EXPECT_EQ(qz_test::tokenize(engine.get(), long_text, QZ_MODE_ACCURATE).status,
              std::string_view(words) == "fill=limit" ? QZ_STATUS_OK : QZ_STATUS_PLUGIN);
  }
}

TEST_F(Plugins, CandidatesBecomePluginTokensInEveryMode) {
  // 中文a: E4 B8 AD E6 96 87 61. The plugin's source (1) is not read; its flags are kept.
  ASSERT_EQ(load("cand=0:2:5:0xFFFF:1 cand=2:3:10:7"), QZ_STATUS_OK);
  // The literal is split before "a" because a is a hex digit and would otherwise be read as part
  // of the \x87 escape.
  const std::string_view text = "\xe4\xb8\xad\xe6\x96\x87" "a";
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(tokenize(text, mode), QZ_STATUS_OK);
    ASSERT_EQ(tokens_.size(), 2u);
    const qz_test::Tok& han = tokens_[0];
    // The candidate counts characters and the token carries both units: characters 0 to 2 are two
    // Han characters of three bytes each, hence bytes 0 to 6.
    EXPECT_EQ(han.start_byte, 0u);
    EXPECT_EQ(han.end_byte, 6u);
    EXPECT_EQ(han.start_char, 0u);
    EXPECT_EQ(han.end_char, 2u);
    // A candidate record has no field for a word id or a part of speech, so both are zero.
    EXPECT_EQ(han.word_id, 0u);
    EXPECT_EQ(han.pos_id, 0u);
    EXPECT_EQ(han.source, QZ_SOURCE_PLUGIN);
    EXPECT_EQ(han.flags, 0xFFFFu);
    EXPECT_EQ(han.score, 5.0f);
    const qz_test::Tok& latin = tokens_[1];
    // Candidate 2:3 is the third character, which starts after the six Han bytes.
    EXPECT_EQ(latin.start_byte, 6u);
    EXPECT_EQ(latin.end_byte, 7u);
    EXPECT_EQ(latin.source, QZ_SOURCE_PLUGIN);
    EXPECT_EQ(latin.flags, 7u);
  }
  // Search lists the plugin's two-character candidate like any other.
  ASSERT_EQ(tokenize(text, QZ_MODE_SEARCH), QZ_STATUS_OK);
  // The candidate for "a" is one character long, and search mode drops those.
  ASSERT_EQ(tokens_.size(), 1u);
  EXPECT_EQ(tokens_[0].start_char, 0u);
  EXPECT_EQ(tokens_[0].end_char, 2u);
  EXPECT_EQ(tokens_[0].source, QZ_SOURCE_PLUGIN);
  EXPECT_EQ(tokens_[0].flags, 0xFFFFu);
}

TEST_F(Plugins, AreAskedOncePerSegmentWithTheHostsBytes) {
  ASSERT_EQ(load("cand=0:2:5"), QZ_STATUS_OK);
  // "!" ends a segment and belongs to it, which gives "ab!" and "cd".
  const std::string text = "ab!cd";
  ASSERT_EQ(tokenize(text), QZ_STATUS_OK);
  const auto provides = qzt::events(QZT_PROVIDE);
  ASSERT_EQ(provides.size(), 2u);
  // Compares addresses: the plugin reads the host's own buffer, and the second segment starts
  // three bytes into it.
  EXPECT_EQ(provides[0].text, text.data());
  EXPECT_EQ(provides[0].text_len, 3u);
  EXPECT_EQ(provides[0].char_len, 3u);
  EXPECT_EQ(provides[1].text, text.data() + 3);
  EXPECT_EQ(provides[1].text_len, 2u);
  EXPECT_EQ(provides[1].char_len, 2u);
  for (const QztEvent& e : provides) EXPECT_EQ(e.thread_id, static_cast<long>(gettid()));
  // The second segment's plugin token carries whole-text offsets.
  ASSERT_FALSE(tokens_.empty());
  EXPECT_EQ(tokens_.back().source, QZ_SOURCE_PLUGIN);
  // Candidate 0:2 counts from the start of its segment. In "cd" that is bytes 0 to 2, moved by the
  // 3 bytes of "ab!" to 3 to 5.
  EXPECT_EQ(tokens_.back().start_byte, 3u);
  EXPECT_EQ(tokens_.back().end_byte, 5u);
}

TEST_F(Plugins, TheFirstFailingPluginEndsTheSegment) {
  // (0, 3) fits "abc!" (4 characters) but not "de".
  ASSERT_EQ(load("tag=1 cand=0:3:1"), QZ_STATUS_OK);
  ASSERT_EQ(load("tag=2 cand=0:2:1", "qz_test_plugin_b"), QZ_STATUS_OK);
  ASSERT_EQ(tokenize("abc!de"), QZ_STATUS_PLUGIN);
  std::vector<std::pair<int, size_t>> asked;  // (tag, segment length)
  for (const QztEvent& e : qzt::events(QZT_PROVIDE)) asked.emplace_back(e.tag, e.text_len);
  // Both plugins are asked about "abc!" and accepted. On "de" the first plugin's end of 3 exceeds
  // the 2 characters, so the second is not asked.
  EXPECT_EQ(asked, (std::vector<std::pair<int, size_t>>{{1, 4}, {2, 4}, {1, 2}}));
  // The first segment was delivered before the second failed.
  ASSERT_FALSE(tokens_.empty());
  EXPECT_LE(tokens_.back().end_byte, 4u);

  // Nothing of a failed plugin is closed: the next call asks both again.
  qzt::resetLog();
  // "abc" has three characters, enough for both candidates, so the call succeeds this time.
  ASSERT_EQ(tokenize("abc"), QZ_STATUS_OK);
  EXPECT_EQ(qzt::events(QZT_PROVIDE).size(), 2u);
}

}  // namespace
