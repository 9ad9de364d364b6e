/*
 * Runs the rule matcher and the dictionary matcher over scanned text and checks the edges they
 * emit. Both hand each edge to a sink callback together with a context object, here one that
 * records the edges and can fail at a chosen call. The helpers scan the text, run a matcher with
 * that sink and return the recorded edges, which the tests reduce to character spans or compare
 * field by field. The last test drives both matchers through one function signature to see that a
 * sink's error ends the run.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "matcher/matcher.hpp"
#include "matcher/rule_matcher.hpp"
#include "support/segment_fixture.hpp"

namespace {

using namespace seg_test;

struct Collected {
  std::vector<QzEdge> edges;
  size_t fail_at = 0;  // 0: never fail; k: fail on the k-th call
};

// The edge is stored before the failure is decided, so a sink failing at k holds k edges, the
// refused one included.
Result<void> collect(Collected& sink, const QzEdge& edge) {
  sink.edges.push_back(edge);
  if (sink.fail_at != 0 && sink.edges.size() == sink.fail_at) return fail(Error::Io);
  return {};
}

struct CharSpan {
  uint32_t start;
  uint32_t end;
  friend bool operator==(const CharSpan&, const CharSpan&) = default;
};

std::vector<CharSpan> charSpans(const std::vector<QzEdge>& edges) {
  std::vector<CharSpan> out;
  for (const QzEdge& e : edges) out.push_back({e.start_char, e.end_char});
  return out;
}

// The edges own no text, so they can be returned after the scanned characters are gone.
std::vector<QzEdge> ruleEdges(std::string_view text) {
  const auto chars = scanText(text);
  Collected sink;
  EXPECT_TRUE(rule_matcher::matchAll(chars, sink, collect).has_value());
  return sink.edges;
}

TEST(RuleMatcher, MaximalRunsHoldingALetterOrDigit) {
  struct Case {
    std::string_view text;
    std::vector<CharSpan> spans;
  };
  // A run is cut at the first character outside the term set, and dropped if it holds no letter or
  // digit. In "1,000" the comma at index 1 leaves the spans 0 to 1 and 2 to 5, while "-5" stays
  // whole because its digit carries the sign.
  const Case cases[] = {
      {"x++", {{0, 3}}},
      {"++", {}},
      {"k#", {{0, 2}}},
      {"a.b-c_d+e#f/g", {{0, 13}}},
      {"-5", {{0, 2}}},
      {"foo bar", {{0, 3}, {4, 7}}},
      {"1,000", {{0, 1}, {2, 5}}},
      {"ab中cd", {{0, 2}, {3, 5}}},
      {"Ａ", {}},           // full-width letter: not ASCII
      {"aＡb", {{0, 1}, {2, 3}}},
      {"._-+#/", {}},
      {"x", {{0, 1}}},
      {"", {}},
      {"(a)", {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(charSpans(ruleEdges(c.text)), c.spans);
  }
}

TEST(RuleMatcher, EdgeFieldsAndByteOffsets) {
  // é takes two bytes and ends no run but is no term character either.
  const std::vector<QzEdge> edges = ruleEdges("éa");
  ASSERT_EQ(edges.size(), 1u);
  // Character 0 fills bytes 0 and 1, so the letter is character 1 at bytes 2 to 3. A rule edge has
  // word id 0 and the fixed score 3.
  EXPECT_EQ(fieldsOf(edges[0]), (EdgeFields{1, 2, 2, 3, 0, 3.0f, 0, kRule, 0}));
}

TEST(RuleMatcher, TermCharacters) {
  for (char c : std::string_view("azAZ09.-_+#/")) {
    // The view covers the loop variable itself, one byte long, so no terminator is needed.
    EXPECT_TRUE(rule_matcher::isAsciiTermChar(scanText(std::string_view(&c, 1))[0])) << c;
  }
  for (std::string_view s : {",", " ", "@", "~", "é", "中", "\t"}) {
    EXPECT_FALSE(rule_matcher::isAsciiTermChar(scanText(s)[0])) << s;
  }
  EXPECT_TRUE(rule_matcher::isAlnum(scanText("q")[0]));
  EXPECT_FALSE(rule_matcher::isAlnum(scanText("_")[0]));
}

std::vector<QzEdge> dictEdges(std::string_view text, const TempTrie& trie,
                              QzSource source = QzSource::base_dict) {
  const auto chars = scanText(text);
  Collected sink;
  // matchAll takes no source and must mark its edges as base_dict by itself; other sources go
  // through matchAllSource.
  if (source == QzSource::base_dict) {
    EXPECT_TRUE(matcher::matchAll(chars, trie, sink, collect).has_value());
  } else {
    EXPECT_TRUE(matcher::matchAllSource(chars, trie, source, sink, collect).has_value());
  }
  return sink.edges;
}

TEST(DictionaryMatcher, EveryOccurrenceByStartThenShortestFirst) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<Word> words;
    std::vector<CharSpan> spans;
  };
  // Each start is tried, including those inside an earlier match: 人人 in 人人人 is found at 0 and at
  // 1, and start 2 has too little text left.
  const Case cases[] = {
      // The walk passes through 中国, which ends no word.
      {"pass-through", "中国人民", {{"中", 1, 1}, {"中国人", 2, 1}}, {{0, 1}, {0, 3}}},
      {"shortest first", "中国人", {{"中国人", 1, 1}, {"中", 2, 1}, {"中国", 3, 1}},
       {{0, 1}, {0, 2}, {0, 3}}},
      {"no skipping", "中国人", {{"中人", 1, 1}}, {}},
      {"overlapping", "人人人", {{"人人", 1, 1}}, {{0, 2}, {1, 3}}},
      {"empty word never matched", "中", {{"", 7, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TempTrie> trie = TempTrie::init();
    ASSERT_TRUE(trie.has_value());
    for (const Word& w : c.words) {
      // Inserting the empty word succeeds too, so that case tests the matcher and not a refused
      // insert.
      ASSERT_TRUE(trie->insert(bytesOf(w.text), w.id, w.score, w.pos).has_value());
    }
    EXPECT_EQ(charSpans(dictEdges(c.text, *trie)), c.spans);
  }
}

TEST(DictionaryMatcher, EdgeCarriesTheWordAndTheSource) {
  const TempTrie trie = trieOf({{"a中", 42, -2.5f, 9}});
  for (QzSource source : {QzSource::base_dict, QzSource::user_dict}) {
    const std::vector<QzEdge> edges = dictEdges("xa中", trie, source);
    // x takes byte 0, so the word starts at character 1 and byte 1 and ends at byte 1 + 1 + 3 = 5.
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(fieldsOf(edges[0]), (EdgeFields{1, 3, 1, 5, 42, -2.5f, 9, source, 0}));
  }
}

TEST(Matchers, FailingSinkStopsAtOnce) {
  const auto chars = scanText("中国人 a b c");
  const TempTrie trie = trieOf({{"中", 1, 1}, {"中国", 2, 1}, {"国人", 3, 1}, {"人", 4, 1}});
  struct Matcher {
    const char* name;
    size_t total;
    // The lambdas below capture nothing and so convert to this plain function pointer.
    Result<void> (*run)(std::span<const QzChar>, const TempTrie&, Collected&);
  };
  const Matcher matchers[] = {
      {"dictionary", 4,
       [](std::span<const QzChar> c, const TempTrie& t, Collected& s) {
         return matcher::matchAllSource(c, t, QzSource::user_dict, s, collect);
       }},
      {"rule", 3,
       [](std::span<const QzChar> c, const TempTrie&, Collected& s) {
         return rule_matcher::matchAll(c, s, collect);
       }},
  };
  for (const Matcher& m : matchers) {
    // k starts at 1 because 0 tells the sink not to fail.
    for (size_t k = 1; k <= m.total; ++k) {
      SCOPED_TRACE(testing::Message() << m.name << " k=" << k);
      Collected sink{.edges = {}, .fail_at = k};
      const Result<void> result = m.run(chars, trie, sink);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), Error::Io);
      // Exactly k edges means that the sink was not called again after its error.
      EXPECT_EQ(sink.edges.size(), k);
    }
    // A run without failure confirms the total, so the loop above did reach the last edge.
    Collected sink;
    EXPECT_TRUE(m.run(chars, trie, sink).has_value());
    EXPECT_EQ(sink.edges.size(), m.total) << m.name;
  }
}

}  // namespace
