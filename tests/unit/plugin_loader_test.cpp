// The plugin loader against the internal API: path normalisation, the load steps and their
// undo order with real plugin libraries, and the candidate callback's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/loader.hpp"
#include "support/segment_fixture.hpp"
#include "support/test_plugins.hpp"

namespace {

// The length comes from the list, so the bytes need no terminator.
std::string text(const List<char>& list) { return std::string(list.data(), list.size()); }

TEST(PluginPath, NormalisesLexicallyAndNamesRelativeFilesByPath) {
  struct Case {
    std::string_view path;
    std::string_view normal;  // the lexical normal form
    std::string_view opened;  // what dlopen receives
  };
  // A ".." removes the name before it without asking the file system. In "a/../../p.so" the first
  // one cancels "a" and the second has nothing left to cancel, so it stays; directly under the
  // root it is dropped instead. A normal form without "/" gets "./" in front if the given path had
  // one, because dlopen searches the library directories for a bare name.
  const Case cases[] = {
      {"./libp.so", "libp.so", "./libp.so"},
      {"plugins/../libp.so", "libp.so", "./libp.so"},
      {"a//b/./c.so", "a/b/c.so", "a/b/c.so"},
      {"a/b/../c.so", "a/c.so", "a/c.so"},
      {"a/..", ".", "./."},
      {"a/../../p.so", "../p.so", "../p.so"},
      {"../../p.so", "../../p.so", "../../p.so"},
      {"../..", "../..", "../.."},
      {"../a/../b", "../b", "../b"},
      {"a/../../..", "../..", "../.."},
      {"/../p.so", "/p.so", "/p.so"},
      {"/a/b/../../..", "/", "/"},
      {"//x//", "/x", "/x"},
      {"/", "/", "/"},
      {"p.so/", "p.so", "./p.so"},
      {"../", "..", "./.."},
      // Without any "/" the name is left to the loader's search.
      {"libp.so", "libp.so", "libp.so"},
      {"..", "..", ".."},
      {".", ".", "."},
      {"", ".", "."},
      // Only "/" is special: other bytes, whatever their encoding, are plain.
      {"a\\b/..\\c", "a\\b/..\\c", "a\\b/..\\c"},
      {"\xff\xfe/./\xe4\xb8\xad.so", "\xff\xfe/\xe4\xb8\xad.so", "\xff\xfe/\xe4\xb8\xad.so"},
      {"...", "...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    auto normal = loader::normalizePath(c.path);
    ASSERT_TRUE(normal.has_value());
    EXPECT_EQ(text(*normal), c.normal);
    // Normalising does not lengthen a path, except that the empty one becomes "." with one byte.
    EXPECT_LE(normal->size(), std::max<size_t>(c.path.size(), 1));
    // The flag has to come from the path as given: "plugins/../libp.so" has lost its slashes once
    // it is normalised.
    auto opened = loader::dlopenName(normal->items(), c.path.find('/') != c.path.npos);
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(opened->empty());
    EXPECT_EQ((*opened)[opened->size() - 1], '\0');
    // Reading up to the first NUL also shows that none stands before the end.
    EXPECT_EQ(std::string_view(opened->data()), c.opened);
  }
}

TEST(PluginLimit, SixtyFourPerCharacterPlus1024Saturating) {
  constexpr size_t max = std::numeric_limits<size_t>::max();
  // With a 64-bit size_t, the largest count that fits is 2^58 - 17, whose limit is 2^64 - 1088 +
  // 1024 = 2^64 - 64. One character more gives a product of 2^64 - 1024, which still fits, but
  // adding 1024 reaches 2^64. The sum must therefore be guarded as well as the product.
  const std::pair<size_t, size_t> cases[] = {
      {0, 1024},
      {1, 1088},
      {2, 2 * 64 + 1024},
      {512, 512 * 64 + 1024},
      {288230376151711727u, 288230376151711727u * 64 + 1024},  // the largest that fits
      {288230376151711728u, max},
      {max, max},
  };
  for (const auto& [chars, limit] : cases) {
    EXPECT_EQ(loader::maxCandidateCount(chars), limit) << chars;
  }
}

// ---- load ----------------------------------------------------------------------------------

class PluginLoad : public ::testing::Test {
 protected:
  // The event log outlives a single load, so calls from an earlier test would otherwise appear in
  // the expected lists.
  void SetUp() override { qzt::resetLog(); }
};

TEST_F(PluginLoad, AcceptsAValidPluginAndClosesItInstanceFirst) {
  const std::string path = qzt::pluginPath();
  const std::string config = qzt::config("tag=7 names=null");
  auto loaded = loader::load(path.c_str(), config.c_str());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(qzt::isMapped(path));
  ASSERT_EQ(qzt::kinds(), (std::vector<int>{QZT_INIT, QZT_GET_INFO}));
  // kinds() gives the order of the calls and events() the arguments of one kind, so the order is
  // asserted before the first entry is taken.
  const QztEvent init = qzt::events(QZT_INIT)[0];
  EXPECT_EQ(init.config, config.c_str());  // the host's pointer, unread and uncopied
  EXPECT_EQ(init.instance, loaded->instance);
  // The plugin is initialised on the thread that called load, not on a helper thread.
  EXPECT_EQ(init.thread_id, static_cast<long>(gettid()));

  loaded->close();
  EXPECT_EQ(qzt::kinds(), (std::vector<int>{QZT_INIT, QZT_GET_INFO, QZT_FREE, QZT_UNLOAD}));
  // The instance value can still be read from the handle after close, but here it serves only for
  // comparison, as what it refers to has been freed.
  EXPECT_EQ(qzt::events(QZT_FREE)[0].instance, loaded->instance);
  EXPECT_FALSE(qzt::isMapped(path));
}

TEST_F(PluginLoad, RefusesEachBrokenPluginAndUndoesItsSteps) {
  // These lists are named variables because Case holds a reference to them, so they must outlive
  // the table.
  const std::vector<int> untouched = {};
  const std::vector<int> init_only = {QZT_INIT, QZT_UNLOAD};
  // The same order as a normal close: a refusal after a successful init has to undo just as much.
  const std::vector<int> freed = {QZT_INIT, QZT_GET_INFO, QZT_FREE, QZT_UNLOAD};
  struct Case {
    const char* plugin;
    const char* words;
    Error error;
    const std::vector<int>& calls;
  };
  // The missing-symbol rows expect an empty log, so the symbols are looked up before a plugin
  // function is called. The row with both a wrong ABI and a wrong kind expects the ABI error,
  // which fixes the order of those two checks: the kind is judged only once the ABI matches.
  const Case cases[] = {
      {"qz_test_plugin_no_init", "", Error::PluginSymbolMissing, untouched},
      {"qz_test_plugin_no_free", "", Error::PluginSymbolMissing, untouched},
      {"qz_test_plugin_no_get_info", "", Error::PluginSymbolMissing, untouched},
      {"qz_test_plugin_no_provide", "", Error::PluginSymbolMissing, untouched},
      // A failed init made no instance to free, whatever it stored.
      {"qz_test_plugin", "init=fail", Error::PluginInitFailed, init_only},
      {"qz_test_plugin", "init=none", Error::PluginInitFailed, init_only},
      // After a successful init the instance is freed before the library is closed.
      {"qz_test_plugin", "info=fail", Error::PluginInfoFailed, freed},
      {"qz_test_plugin", "info=empty", Error::PluginAbiMismatch, freed},
      {"qz_test_plugin", "abi=2", Error::PluginAbiMismatch, freed},
      {"qz_test_plugin", "abi=2 kind=2", Error::PluginAbiMismatch, freed},
      {"qz_test_plugin", "abi=0", Error::PluginAbiMismatch, freed},
      {"qz_test_plugin", "kind=2", Error::PluginKindMismatch, freed},
      {"qz_test_plugin", "kind=0", Error::PluginKindMismatch, freed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.words);
    qzt::resetLog();
    const std::string path = qzt::pluginPath(c.plugin);
    // The temporary configuration string lives until the end of this statement, which is long
    // enough for the calls made during load.
    auto loaded = loader::load(path.c_str(), qzt::config(c.words).c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
    EXPECT_EQ(qzt::kinds(), c.calls);
    // The library must be unmapped on each failing path, also where it had been opened before the
    // refusal.
    EXPECT_FALSE(qzt::isMapped(path));
  }
}

TEST_F(PluginLoad, FailsToOpenWhatIsNoLibrary) {
  const std::string missing = qzt::pluginPath("no_such_plugin");
  const std::string source = std::string(QZ_SOURCE_DIR) + "/tests/plugins/test_plugin.c";
  const std::string directory = QZ_TEST_PLUGIN_DIR;
  // A missing file, a C source text, a directory and the empty path must give the same error. By
  // the path table above, the empty one normalises to ".".
  for (const std::string& path : {missing, source, directory, std::string()}) {
    SCOPED_TRACE(path);
    auto loaded = loader::load(path.c_str(), nullptr);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), Error::PluginOpenFailed);
  }
}

// ---- candidates ----------------------------------------------------------------------------

// One provide call's context over a fresh lattice of the text's characters.
struct Provide {
  // By default the limit is SIZE_MAX, so tests that are not about the limit cannot run into it.
  // The context starts with a count of 0 and no invalid mark.
  explicit Provide(std::string_view text, size_t max_candidates = SIZE_MAX)
      : chars(seg_test::scanText(text)),
        lattice(Lattice::init(static_cast<uint32_t>(chars.size()))),
        ctx{chars, &lattice, max_candidates, 0, false} {}

  // The candidate is a local copy whose address is good only during the call, so the callback has
  // to take what it needs before it returns.
  void deliver(QzPluginCandidate candidate) { loader::onCandidate(&candidate, &ctx); }

  // The declaration order matters: members are initialised in this order, and ctx refers to both
  // chars and lattice. It also ties the object to its place, since a copied or moved Provide would
  // keep a context pointing into the old one.
  std::vector<QzChar> chars;
  Lattice lattice;
  CandidateCtx ctx;
};

// The two zeros are the source and the flags, which matter only to the test of the edge fields.
QzPluginCandidate candidate(uint32_t start, uint32_t end, float score = 1.0f) {
  return QzPluginCandidate{start, end, score, 0, 0};
}

TEST(PluginCandidate, AcceptsSpansInsideTheSegmentWithFiniteScores) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    QzPluginCandidate candidate;
    bool accepted;
  };
  // A span needs start < end <= 3 and the score must be finite. Very low scores such as -1e30 are
  // accepted, for the tombstone limit concerns user words and not plugin candidates. The
  // UINT32_MAX rows reach the far end of the index range from both sides.
  const Case cases[] = {
      {candidate(0, 3), true},
      {candidate(2, 3), true},
      {candidate(0, 1), true},
      {candidate(0, 0), false},
      {candidate(2, 1), false},
      {candidate(3, 3), false},
      {candidate(1, 4), false},
      {candidate(3, 4), false},
      {candidate(0, UINT32_MAX), false},
      {candidate(UINT32_MAX, 0), false},
      {candidate(0, 1, std::nanf("")), false},
      {candidate(0, 1, inf), false},
      {candidate(0, 1, -inf), false},
      {candidate(0, 1, -1e30f), true},
      {candidate(0, 1, -1000000.0f), true},
      {candidate(0, 1, std::numeric_limits<float>::max()), true},
      {candidate(0, 1, std::numeric_limits<float>::denorm_min()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.candidate.start_char << ".." << c.candidate.end_char
                                      << " score " << c.candidate.score);
    // Each case gets a new context, because the invalid mark stays set once a candidate has been
    // rejected.
    Provide p("abc");
    p.deliver(c.candidate);
    // A rejected candidate is counted like an accepted one.
    EXPECT_EQ(p.ctx.count, 1u);
    EXPECT_EQ(p.ctx.invalid, !c.accepted);
    EXPECT_EQ(p.lattice.edges().size(), c.accepted ? 1u : 0u);
  }
}

TEST(PluginCandidate, BuildsAPluginEdgeWithTheSegmentsByteOffsets) {
  // The literal is split because a hex escape takes in all hex digits that follow, and "a" is one
  // of them.
  Provide p("\xe4\xb8\xad\xe6\x96\x87" "a");  // 中文a
  // 中 and 文 take three bytes each, so the first span ends at byte 6 and the letter fills bytes 6
  // to 7.
  p.deliver(QzPluginCandidate{0, 2, -2.5f, 1, 0xFFFF});
  p.deliver(QzPluginCandidate{2, 3, 4.0f, 9, 0x0102});
  ASSERT_FALSE(p.ctx.invalid);
  const auto edges = p.lattice.edges();
  ASSERT_EQ(edges.size(), 2u);
  const QzEdge& han = edges[0];
  EXPECT_EQ(han.start_char, 0u);
  EXPECT_EQ(han.end_char, 2u);
  EXPECT_EQ(han.start_byte, 0u);
  EXPECT_EQ(han.end_byte, 6u);
  // No dictionary word stands behind a plugin edge, so its word id and part of speech are 0.
  EXPECT_EQ(han.word_id, 0u);
  EXPECT_EQ(han.pos_id, 0u);
  EXPECT_EQ(han.score, -2.5f);
  EXPECT_EQ(han.source, QzSource::plugin);  // the candidate's own source is not read
  EXPECT_EQ(han.flags, 0xFFFFu);
  EXPECT_EQ(edges[1].start_byte, 6u);
  EXPECT_EQ(edges[1].end_byte, 7u);
  EXPECT_EQ(edges[1].source, QzSource::plugin);
  EXPECT_EQ(edges[1].flags, 0x0102u);
}

TEST(PluginCandidate, CountsEveryCallWithItsContextAgainstTheLimit) {
  // The limit of 3 is reached exactly by the next three calls, of which two add an edge.
  Provide p("ab", 3);
  p.deliver(candidate(0, 1));
  p.deliver(candidate(0, 0));  // invalid, but counted
  p.deliver(candidate(1, 2));  // still examined and added after a rejection
  EXPECT_EQ(p.lattice.edges().size(), 2u);
  EXPECT_EQ(p.ctx.count, 3u);
  p.deliver(candidate(0, 2));  // the fourth call is one too many
  EXPECT_EQ(p.ctx.count, 4u);
  EXPECT_TRUE(p.ctx.invalid);
  // The second call had already set the invalid mark, so the unchanged edge count is what shows
  // that the fourth candidate, a valid span, was turned away.
  EXPECT_EQ(p.lattice.edges().size(), 2u);
}

TEST(PluginCandidate, IgnoresCallsWithoutContextAndRejectsANullCandidate) {
  Provide p("ab", 1);
  QzPluginCandidate bad = candidate(0, 0);
  // Without a context there is nowhere to count or to record a rejection, so such a call must
  // leave p as it was, whether the candidate is null or not.
  loader::onCandidate(&bad, nullptr);
  loader::onCandidate(nullptr, nullptr);
  EXPECT_EQ(p.ctx.count, 0u);
  EXPECT_FALSE(p.ctx.invalid);

  // With a limit of 1 this first call is still within it, so the invalid mark comes from the null
  // candidate and not from the count.
  loader::onCandidate(nullptr, &p.ctx);
  EXPECT_EQ(p.ctx.count, 1u);
  EXPECT_TRUE(p.ctx.invalid);
  EXPECT_TRUE(p.lattice.edges().empty());
}

// addCandidates with a real plugin: what reaches it, and which error a provide call ends with.
TEST_F(PluginLoad, AsksThePluginAboutOneSegment) {
  struct Case {
    const char* words;
    std::optional<Error> error;
    // Edges accepted before or after a bad candidate stay in the lattice even when the call ends
    // in an error.
    size_t edges;
  };
  // A non-zero return code of either sign wins over a rejected candidate: the row with the empty
  // span 0 to 0 and rc=-1 reports the failed provide. For three characters the limit is 3 * 64 +
  // 1024 = 1216. One candidate more turns the call into an error, yet the 1216 edges remain.
  const Case cases[] = {
      {"cand=0:2:1 cand=1:3:2", std::nullopt, 2},
      {"cand=0:2:1 cand=0:9:1 cand=1:3:2", Error::PluginCandidateInvalid, 2},
      {"cand=0:2:1 rc=1", Error::PluginProvideFailed, 1},
      {"cand=0:0:1 rc=-1", Error::PluginProvideFailed, 0},
      {"nullud=5000 cand=0:1:1", std::nullopt, 1},
      {"nullcand cand=0:1:1", Error::PluginCandidateInvalid, 1},
      {"fill=limit", std::nullopt, 3 * 64 + 1024},
      {"fill=limit+1", Error::PluginCandidateInvalid, 3 * 64 + 1024},
  };
  const std::string path = qzt::pluginPath();
  // Split for the same reason as above, as "b" is a hex digit too. The text has 1 + 3 + 1 = 5
  // bytes and three characters.
  const std::string_view text = "a\xe4\xb8\xad" "b";
  const std::vector<QzChar> chars = seg_test::scanText(text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    qzt::resetLog();
    // The words are passed as configuration at load time, so each case needs its own load.
    auto plugin = loader::load(path.c_str(), qzt::config(c.words).c_str());
    ASSERT_TRUE(plugin.has_value());
    Lattice lattice = Lattice::init(static_cast<uint32_t>(chars.size()));
    auto result = plugin->addCandidates(seg_test::bytesOf(text), chars, lattice);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(lattice.edges().size(), c.edges);
    const auto provides = qzt::events(QZT_PROVIDE);
    // One addCandidates call must reach the plugin exactly once, whatever error it ends with.
    ASSERT_EQ(provides.size(), 1u);
    // The addresses are compared, so the plugin must see the caller's buffer itself and not a
    // copy.
    EXPECT_EQ(provides[0].text, text.data());
    EXPECT_EQ(provides[0].text_len, 5u);
    EXPECT_EQ(provides[0].char_len, 3u);
    // Closing in each round unloads the library, so the next case starts with a newly loaded one.
    plugin->close();
  }
}

}  // namespace
