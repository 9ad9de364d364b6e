/*
 * Runs texts through the tokenizer and checks the edges that come back, mostly reduced to spans
 * with their source. Small dictionaries are built for each test, and a recording hook is passed in
 * where the candidate step matters. The hook sees the lattice after the dictionary and rule edges
 * are in, may add plugin edges or fail, and the tokenizer then picks the result for the mode.
 * Other tests cover the dictionary writers, the loading of a prepared trie and the check that a
 * path covers its segment without gaps.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <string_view>
#include <vector>

#include "support/segment_fixture.hpp"
#include "tokenizer.hpp"

namespace {

using namespace seg_test;

// For behaviour that must not depend on the mode, such as when the hook runs and how failures come
// back.
constexpr Mode kAllModes[] = {Mode::accurate, Mode::full, Mode::search};

// A candidate hook that records what it saw and adds the given spans as plugin edges.
struct Hook {
  // Only start and end are used; the edges always get the plugin source, whatever the span says.
  std::vector<Span> add{};
  float score = -10.0f;
  // When set, the hook fails with this error and adds no edges.
  std::optional<Error> error{};

  // Adds up over calls, while the records below hold the latest call only.
  int calls = 0;
  size_t text_size = 0;
  size_t char_count = 0;
  uint32_t char_len = 0;
  std::vector<Span> seen{};

  // A static function with an untyped context, so it can be passed as a plain callback. The
  // context must point to a Hook that outlives the call.
  static Result<void> run(void* ctx, Bytes text, std::span<const QzChar> chars,
                          Lattice& lattice) noexcept {
    Hook& hook = *static_cast<Hook*>(ctx);
    ++hook.calls;
    hook.text_size = text.size();
    hook.char_count = chars.size();
    hook.char_len = lattice.charLen();
    // Taken before the hook adds its own edges, so it shows only what earlier steps put into the
    // lattice.
    hook.seen = spansOf(lattice.edges());
    // Checked after recording, so a failing hook still shows that it was called.
    if (hook.error) return fail(*hook.error);
    for (const Span& s : hook.add) {
      QZ_TRY(lattice.addEdge(edgeOver(chars, s.start, s.end, hook.score, kPlugin)));
    }
    return {};
  }
};

Result<List<QzEdge>> tokenize(const Tokenizer& tok, std::string_view text, Mode mode,
                              Hook* hook = nullptr) {
  // Without a hook the plain entry point is used, so tests that run both ways cover both
  // functions.
  if (hook == nullptr) return tok.tokenizeMode(bytesOf(text), mode);
  return tok.tokenizeModeWithCandidates(bytesOf(text), mode, hook, Hook::run);
}

std::vector<Span> spansIn(const Tokenizer& tok, std::string_view text, Mode mode,
                          Hook* hook = nullptr) {
  Result<List<QzEdge>> edges = tokenize(tok, text, mode, hook);
  EXPECT_TRUE(edges.has_value());
  // A failure is reported above and then gives an empty list, so the caller's comparison runs
  // without touching a missing value.
  return edges ? spansOf(edges->items()) : std::vector<Span>{};
}

// Dropping goes by whole tokens: one made up of dropped blanks disappears, while a user word such
// as "a b" keeps its inner space. Only space, tab, CR and LF are dropped here; vertical tab, form
// feed, U+00A0 and U+3000 come back as unknown tokens.
TEST(TokenizerPipeline, AccurateAndFullDropWhitespaceTokens) {
  struct Case {
    const char* name;
    std::string_view text;
    // Only refers to its array, which lives as long as the cases because the list is
    // brace-initialized in place.
    std::initializer_list<Word> user;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"space between terms", "a b", {}, {{0, 1, kRule}, {2, 3, kRule}}},
      {"only whitespace", " \t\r\n \n", {}, {}},
      {"ideographic space is kept", "中　文", {},
       {{0, 1, kUnknown}, {1, 2, kUnknown}, {2, 3, kUnknown}}},
      {"space dropped", "中 文", {}, {{0, 1, kUnknown}, {2, 3, kUnknown}}},
      {"other blanks are kept", "a\v\f\u00A0b",
       {}, {{0, 1, kRule}, {1, 2, kUnknown}, {2, 3, kUnknown}, {3, 4, kUnknown}, {4, 5, kRule}}},
      {"two-space word dropped whole", "a  b", {{"  ", 1, 5.0f}}, {{0, 1, kRule}, {3, 4, kRule}}},
      {"word holding a space kept whole", "a b", {{"a b", 1, 1.0f}}, {{0, 3, kUser}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tokenizer with_words = tokenizerOf(c.user, {});
    const std::vector<Span> accurate = spansIn(with_words, c.text, Mode::accurate);
    EXPECT_EQ(accurate, c.expected);
    // Compared with the accurate result and not the expected list, so a failure here means that
    // the two modes disagree.
    EXPECT_EQ(spansIn(with_words, c.text, Mode::full), accurate);
  }
}

TEST(TokenizerPipeline, FullEqualsAccurateFieldByField) {
  // The words overlap on purpose: the base word "北京天" competes with "北京" followed by "天安门", and
  // "北京" is in both dictionaries. The modes must settle these conflicts alike.
  const Tokenizer tok = tokenizerOf({{"北京", 10, 4.0f, 2}, {"天安门", 11, 6.0f, 3}},
                                    {{"我", 20, 1.0f}, {"爱", 21, 1.0f}, {"北京天", 22, 4.5f},
                                     {"安门", 23, 1.0f}, {"北京", 24, 4.0f}});
  // The hook's edge (0, 2) scores high enough to lie on the path.
  Hook hook{.add = {{0, 2, kPlugin}}, .score = 7.0f};
  // Each text needs at least two characters, because the hook's edge covers characters 0 to 2; "\t
  // " has exactly two.
  for (std::string_view text :
       {"我爱北京天安门 ok", "a b", "x++ 1,000 -5", "中　文\n", "\t ", "北京北京 foo bar"}) {
    SCOPED_TRACE(text);
    // The cast gives both list elements the type Hook*; a bare nullptr would leave the element
    // type undeducible.
    for (Hook* h : {static_cast<Hook*>(nullptr), &hook}) {
      Result<List<QzEdge>> accurate = tokenize(tok, text, Mode::accurate, h);
      Result<List<QzEdge>> full = tokenize(tok, text, Mode::full, h);
      ASSERT_TRUE(accurate.has_value());
      ASSERT_TRUE(full.has_value());
      // Must stop the test on a mismatch, since the loop indexes both lists by the size of the
      // first.
      ASSERT_EQ(accurate->size(), full->size());
      for (size_t i = 0; i < accurate->size(); ++i) {
        EXPECT_TRUE(sameEdge((*accurate)[i], (*full)[i])) << i;
      }
    }
  }
}

TEST(TokenizerPipeline, ResultEdgesCarryEveryField) {
  const Tokenizer tok = tokenizerOf({}, {});
  Result<List<QzEdge>> edges = tok.tokenizeMode(bytesOf("a b"), Mode::accurate);
  ASSERT_TRUE(edges.has_value());
  ASSERT_EQ(edges->size(), 2u);
  EXPECT_EQ(fieldsOf((*edges)[0]), (EdgeFields{0, 1, 0, 1, 0, 3.0f, 0, kRule, 0}));
  // The second edge keeps its place in the original text: it starts at 2, as dropping the space
  // does not renumber what follows.
  EXPECT_EQ(fieldsOf((*edges)[1]), (EdgeFields{2, 3, 2, 3, 0, 3.0f, 0, kRule, 0}));
}

// The hook sees user, base and rule edges in that order and no unknown edge.
TEST(TokenizerPipeline, HookRunsOnceBetweenRuleAndUnknownEdges) {
  const Tokenizer tok = tokenizerOf({{"中a", 1, 0.5f}}, {{"中", 2, 1.0f}});
  for (Mode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    Hook hook;
    ASSERT_TRUE(tokenize(tok, "中a", mode, &hook).has_value());
    EXPECT_EQ(hook.calls, 1);
    // Three bytes for the Han character and one for the letter, against two characters.
    EXPECT_EQ(hook.text_size, 4u);
    EXPECT_EQ(hook.char_count, 2u);
    EXPECT_EQ(hook.char_len, 2u);
    EXPECT_EQ(hook.seen, (std::vector<Span>{{0, 2, kUser}, {0, 1, kBase}, {1, 2, kRule}}));

    // An empty text still reaches the hook, once, with nothing in the lattice.
    Hook empty;
    Result<List<QzEdge>> none = tokenize(tok, "", mode, &empty);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(empty.calls, 1);
    EXPECT_EQ(empty.text_size, 0u);
    EXPECT_EQ(empty.char_count, 0u);
    EXPECT_EQ(empty.char_len, 0u);
    EXPECT_TRUE(empty.seen.empty());
  }
}

TEST(TokenizerPipeline, HookEdgeBeatsTheUnknownEdgeOfEqualSpanAndScore) {
  const Tokenizer tok = tokenizerOf({}, {});
  // The single character gets a plugin edge and an unknown edge with the same span and score; the
  // tie must go to the plugin.
  Hook hook{.add = {{0, 1, kPlugin}}, .score = -10.0f};
  EXPECT_EQ(spansIn(tok, "中", Mode::accurate, &hook), (std::vector<Span>{{0, 1, kPlugin}}));
  // In search mode a hook edge of two or more characters is a token like any other.
  Hook pair{.add = {{0, 2, kPlugin}}};
  EXPECT_EQ(spansIn(tok, "中文", Mode::search, &pair), (std::vector<Span>{{0, 2, kPlugin}}));
}

// A failure gives an error and no partial list, even where the text has edges that could have made
// a path.
TEST(TokenizerPipeline, FailuresReturnNoList) {
  const Tokenizer tok = tokenizerOf({}, {{"中", 1, 1.0f}});
  for (Mode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The hook's own error comes back unchanged.
    Hook failing{.error = Error::PluginProvideFailed};
    Result<List<QzEdge>> hooked = tokenize(tok, "中a", mode, &failing);
    ASSERT_FALSE(hooked.has_value());
    EXPECT_EQ(hooked.error(), Error::PluginProvideFailed);
    EXPECT_EQ(failing.calls, 1);

    // Ill-formed UTF-8 fails before the hook is reached.
    Hook never;
    // The bad byte comes second, so a good first character is not enough to get the hook called.
    const uint8_t bad[] = {0x61, 0xFF};
    Result<List<QzEdge>> invalid =
        tok.tokenizeModeWithCandidates(Bytes(bad), mode, &never, Hook::run);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), Error::InvalidUtf8);
    EXPECT_EQ(never.calls, 0);
  }
}

// 4294967296 bytes is one more than the largest 32-bit offset, 4294967295. The refusal is reported
// as OutOfMemory and must come before the hook.
TEST(TokenizerPipeline, TextTooLongForU32OffsetsIsRefused) {
  // The braces make the operand a size_t; shifting a 32-bit int by 32 is undefined.
  const size_t size = size_t{1} << 32;
  // Reserves address space without asking for 4 GiB of memory: the pages are anonymous, read-only
  // and never written.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
  // A machine that can't reserve the range says nothing about the tokenizer, so the test is
  // skipped.
  if (mapped == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const Tokenizer tok = tokenizerOf({}, {});
  Hook never;
  Result<List<QzEdge>> result = tok.tokenizeModeWithCandidates(
      Bytes(static_cast<const uint8_t*>(mapped), size), Mode::accurate, &never, Hook::run);
  // Unmapped before the assertions, so a failing one can't return with the mapping still in place.
  munmap(mapped, size);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::OutOfMemory);
  EXPECT_EQ(never.calls, 0);
}

// The steps build on one tokenizer, so their order matters: the user word added first is used
// again by the last check.
TEST(Tokenizer, WritersAndTheEmptyBaseDictionary) {
  Result<Tokenizer> tok = Tokenizer::init();
  ASSERT_TRUE(tok.has_value());
  EXPECT_TRUE(tok->isDictEmpty());
  ASSERT_TRUE(tok->addWord(bytesOf("中国"), 1, 1.0f, 0));
  EXPECT_TRUE(tok->isDictEmpty()) << "user words do not count";
  // The empty word is accepted without an error, yet the base dictionary still counts as empty.
  ASSERT_TRUE(tok->addBaseWord(bytesOf(""), 2, 1.0f, 0));
  EXPECT_TRUE(tok->isDictEmpty()) << "the empty word adds no node";
  // The first two bytes of a three-byte character, so the word ends before the character is
  // complete.
  const uint8_t bad[] = {0xE4, 0xB8};
  Result<void> invalid = tok->addBaseWord(Bytes(bad), 3, 1.0f, 0);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), Error::InvalidUtf8);
  ASSERT_TRUE(tok->addBaseWord(bytesOf("文"), 4, 1.0f, 0));
  EXPECT_FALSE(tok->isDictEmpty());
  // The two words come from different tries but join into one path, user word first.
  EXPECT_EQ(spansIn(*tok, "中国文", Mode::accurate),
            (std::vector<Span>{{0, 2, kUser}, {2, 3, kBase}}));
}

TEST(Tokenizer, LoadDatDictFeedsTheBaseTrie) {
  Result<Tokenizer> tok = Tokenizer::init();
  ASSERT_TRUE(tok.has_value());
  // Root --中--> state 1, which ends word 5.
  const TempTrie::DatNode nodes[] = {{0, 0.0f}, {5, 2.0f}};
  // The alphabet of the trie: the single character that has a transition.
  const uint32_t codepoints[] = {0x4E2D};
  const uint32_t base[] = {0, 0};
  const uint32_t check[] = {0, 1};
  ASSERT_TRUE(tok->loadDatDict(nodes, codepoints, base, check));
  EXPECT_FALSE(tok->isDictEmpty());
  Result<List<QzEdge>> edges = tok->tokenizeMode(bytesOf("中"), Mode::accurate);
  ASSERT_TRUE(edges.has_value());
  ASSERT_EQ(edges->size(), 1u);
  // The id can only come from the second node, so the lookup followed the loaded transition.
  EXPECT_EQ((*edges)[0].word_id, 5u);
  EXPECT_EQ((*edges)[0].source, kBase);
}

// Each edge must start where the last one ended and move forward, and the final end must equal the
// length. In the backwards case (2, 1) starts correctly at 2, and (1, 3) would then reach 3, so
// checking only the joins and the last end would accept it.
TEST(TokenizerChecks, EnsureCompletePath) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    // An empty list is complete only when this is 0: with nothing to cover, no edge is needed.
    uint32_t char_len;
    bool ok;
  };
  const Case cases[] = {
      {"complete", {{0, 2}, {2, 3}}, 3, true},
      {"gap", {{0, 2}, {3, 4}}, 3, false},
      {"overlap", {{0, 2}, {1, 3}}, 3, false},
      {"empty edge", {{0, 0}}, 3, false},
      {"backwards edge", {{0, 2}, {2, 1}, {1, 3}}, 3, false},
      {"short", {{0, 2}}, 3, false},
      {"too long", {{0, 4}}, 3, false},
      {"empty list", {}, 3, false},
      {"empty list, empty segment", {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QzEdge> edges;
    for (auto [s, e] : c.spans) edges.push_back(bareEdge(s, e));
    const Result<void> result = tokenizer::ensureCompletePath(edges, c.char_len);
    EXPECT_EQ(result.has_value(), c.ok);
    // A successful result holds no error to read, so the check runs only on failure.
    if (!result) {
      EXPECT_EQ(result.error(), Error::NoPath);
    }
  }
}

}  // namespace
