// Plugins with allocations that fail: each allocation of a load, and of the provide path, made to
// fail in turn until a run needs no failure.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alloc.hpp"
#include "plugin/loader.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "support/segment_fixture.hpp"
#include "support/test_plugins.hpp"
#include "support/token_log.hpp"

namespace {

class PluginFaults : public ::testing::Test {
 protected:
  void SetUp() override { qzt::resetLog(); }
  void TearDown() override { alloc::fault::disarm(); }
};

// The loader allocates two strings; each failure reads as its own error and leaves nothing of
// the plugin behind, before any entry point is called.
TEST_F(PluginFaults, LoaderStrings) {
  const std::string path = qzt::pluginPath();
  const std::string config = qzt::config();
  const Error expected[] = {Error::PluginOpenFailed, Error::OutOfMemory};
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    qzt::resetLog();
    alloc::fault::failAt(n);
    auto loaded = loader::load(path.c_str(), config.c_str());
    const bool fired = alloc::fault::fired();
    alloc::fault::disarm();
    if (!fired) {
      ASSERT_TRUE(loaded.has_value());
      loaded->close();
      EXPECT_EQ(n, 3u);
      break;
    }
    ASSERT_LE(n, 2u);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), expected[n - 1]);
    EXPECT_TRUE(qzt::kinds().empty());
    EXPECT_FALSE(qzt::isMapped(path));
  }
}

// Through qz_load_plugin: a failing string gives `plugin`; a plugin list that cannot grow gives
// `out_of_memory` after the new plugin was freed and closed. Either way the engine keeps exactly
// the plugins it had and works on. Run on an empty list and on a full one, so that the list
// must grow in both.
TEST_F(PluginFaults, LoadPlugin) {
  const std::string path = qzt::pluginPath();
  const std::string kept = qzt::pluginPath("qz_test_plugin_b");
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full list" : "empty list");
    std::set<QzStatus> seen;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      qz_test::Engine engine;
      ASSERT_EQ(engine.status(), QZ_STATUS_OK);
      const List<LoadedPlugin>& plugins = engine.get()->plugins;
      while (full && (plugins.empty() || plugins.size() < plugins.capacity())) {
        ASSERT_EQ(qz_load_plugin(engine.get(), kept.c_str(), qzt::config("tag=1").c_str()),
                  QZ_STATUS_OK);
      }
      const size_t before = plugins.size();
      qzt::resetLog();
      const std::string config = qzt::config("tag=2");
      alloc::fault::failAt(n);
      const QzStatus status = qz_load_plugin(engine.get(), path.c_str(), config.c_str());
      const bool fired = alloc::fault::fired();
      alloc::fault::disarm();
      if (!fired) {
        EXPECT_EQ(status, QZ_STATUS_OK);
        EXPECT_EQ(plugins.size(), before + 1);
        break;
      }
      seen.insert(status);
      if (status == QZ_STATUS_OUT_OF_MEMORY) {
        EXPECT_EQ(qzt::kinds(),
                  (std::vector<int>{QZT_INIT, QZT_GET_INFO, QZT_FREE, QZT_UNLOAD}));
      } else {
        EXPECT_EQ(status, QZ_STATUS_PLUGIN);
        EXPECT_TRUE(qzt::kinds().empty());
      }
      EXPECT_FALSE(qzt::isMapped(path));
      EXPECT_EQ(plugins.size(), before);
      qzt::resetLog();
      EXPECT_EQ(qz_test::tokenize(engine.get(), "ab", QZ_MODE_ACCURATE).status, QZ_STATUS_OK);
      const auto provides = qzt::events(QZT_PROVIDE);
      EXPECT_EQ(provides.size(), before);
      for (const QztEvent& e : provides) EXPECT_EQ(e.tag, 1);
    }
    EXPECT_EQ(seen, (std::set<QzStatus>{QZ_STATUS_PLUGIN, QZ_STATUS_OUT_OF_MEMORY}));
  }
}

// Asking a plugin allocates nothing but the lattice's own growth, and a lattice that cannot grow
// fails the call as an invalid candidate.
TEST_F(PluginFaults, ProvideAllocatesOnlyLatticeEdges) {
  const std::string_view text = "\xe4\xb8\xad\xe6\x96\x87";  // 中文
  const Bytes bytes = seg_test::bytesOf(text);
  const std::vector<QzChar> chars = seg_test::scanText(text);
  const std::string path = qzt::pluginPath();

  for (const char* words : {"", "nullud=4 cand=0:0:1 cand=0:9:1 nullcand rc=1"}) {
    SCOPED_TRACE(words);
    auto plugin = loader::load(path.c_str(), qzt::config(words).c_str());
    ASSERT_TRUE(plugin.has_value());
    Lattice lattice = Lattice::init(2);
    const uint64_t before = alloc::fault::count();
    (void)plugin->addCandidates(bytes, chars, lattice);
    EXPECT_EQ(alloc::fault::count(), before);
    plugin->close();
  }

  auto plugin = loader::load(path.c_str(), qzt::config("cand=0:2:1 cand=1:2:1").c_str());
  ASSERT_TRUE(plugin.has_value());
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Lattice lattice = Lattice::init(2);
    alloc::fault::failAt(n);
    auto result = plugin->addCandidates(bytes, chars, lattice);
    const bool fired = alloc::fault::fired();
    alloc::fault::disarm();
    if (!fired) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(lattice.edges().size(), 2u);
      break;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::PluginCandidateInvalid);
  }
  plugin->close();
}

// Through qz_tokenize: a failure while a plugin edge is added reads as `plugin`, any other as
// `out_of_memory`; nothing of the failing segment reaches the host.
TEST_F(PluginFaults, Tokenize) {
  qz_test::Engine engine;
  ASSERT_EQ(engine.status(), QZ_STATUS_OK);
  // Han text with empty dictionaries: the plugin's edges are the first in each lattice.
  ASSERT_EQ(qz_load_plugin(engine.get(), qzt::pluginPath().c_str(),
                           qzt::config("cand=0:2:1").c_str()),
            QZ_STATUS_OK);
  const std::string_view text = "\xe4\xb8\xad\xe6\x96\x87";
  std::set<QzStatus> seen;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    alloc::fault::failAt(n);
    const qz_test::Tokenized result = qz_test::tokenize(engine.get(), text, QZ_MODE_ACCURATE);
    const bool fired = alloc::fault::fired();
    alloc::fault::disarm();
    if (!fired) {
      EXPECT_EQ(result.status, QZ_STATUS_OK);
      ASSERT_EQ(result.tokens.size(), 1u);
      EXPECT_EQ(result.tokens[0].source, QZ_SOURCE_PLUGIN);
      break;
    }
    seen.insert(result.status);
    EXPECT_TRUE(result.status == QZ_STATUS_PLUGIN || result.status == QZ_STATUS_OUT_OF_MEMORY)
        << result.status;
    EXPECT_TRUE(result.tokens.empty());
  }
  EXPECT_EQ(seen, (std::set<QzStatus>{QZ_STATUS_PLUGIN, QZ_STATUS_OUT_OF_MEMORY}));
}

}  // namespace
