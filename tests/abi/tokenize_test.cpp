// qz_tokenize through libquorzel.so: argument checks, whole-text positions across segments, and
// failures in later segments. The engine has no dictionaries, so ASCII terms (which would span
// any cut that were not made) and unknown characters make the tokens.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quorzel.h"
#include "support/token_log.hpp"

namespace {

using qz_test::Tok;

// Sends texts through qz_tokenize and compares the tokens with lists written out by hand or with
// positions recounted from the bytes. The argument checks call the C function directly with a
// counting callback; the other tests use a helper that collects status and tokens. Several lengths
// lie around 512 code points, where a segment without an earlier boundary is cut. The three-byte
// character here makes byte and character positions differ.
constexpr std::string_view han = "\xE4\xB8\xAD";  // U+4E2D, three bytes

// n counts copies and not bytes: repeat(han, 1000) is 3000 bytes long, and n = 0 gives an empty
// string.
std::string repeat(std::string_view chunk, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += chunk;
  return out;
}

// Every test gets a fresh engine without dictionaries.
class Tokenize : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use the engine without
  // checking it again.
  void SetUp() override { ASSERT_EQ(engine.status(), QZ_STATUS_OK); }
  qz_test::Engine engine;
};

// user_data must point to an int; the token itself is not looked at.
void noteToken(const QzToken*, const char*, size_t, void* user_data) {
  ++*static_cast<int*>(user_data);
}

TEST_F(Tokenize, ArgumentChecksComeFirstAndDeliverNothing) {
  const char text[] = "ab";
  const struct {
    const char* name;
    QzEngine* engine;
    const char* text;
    // The 4 GiB row needs a 64-bit size_t. It is the first length whose end no longer fits a
    // token's 32-bit byte offset.
    size_t len;
    int mode;
    QzTokenCallback callback;
  } cases[] = {
      {"null engine, all else wrong too", nullptr, nullptr, 2, 9, nullptr},
      {"null engine", nullptr, text, 2, QZ_MODE_ACCURATE, noteToken},
      {"null text", engine.get(), nullptr, 2, QZ_MODE_ACCURATE, noteToken},
      {"null text of length 0", engine.get(), nullptr, 0, QZ_MODE_ACCURATE, noteToken},
      {"null callback", engine.get(), text, 2, QZ_MODE_ACCURATE, nullptr},
      {"mode 3", engine.get(), text, 2, 3, noteToken},
      {"mode -1", engine.get(), text, 2, -1, noteToken},
      // The length is refused before the text is read: the buffer is far shorter.
      {"text of 4 GiB", engine.get(), text, size_t{1} << 32, QZ_MODE_ACCURATE, noteToken},
      {"text of SIZE_MAX", engine.get(), text, SIZE_MAX, QZ_MODE_SEARCH, noteToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    EXPECT_EQ(qz_tokenize(c.engine, c.text, c.len, c.mode, c.callback, &calls),
              QZ_STATUS_INVALID_CONFIG);
    EXPECT_EQ(calls, 0);
  }
  // Zero length is fine as long as the text pointer is not null: the call succeeds and the
  // callback is not run. The same length with a null text is refused above.
  int calls = 0;
  EXPECT_EQ(qz_tokenize(engine.get(), text, 0, QZ_MODE_ACCURATE, noteToken, &calls),
            QZ_STATUS_OK);
  EXPECT_EQ(calls, 0);
}

// A token's expected text, whole-text character positions and source.
struct Want {
  std::string text;
  uint32_t start_char;
  uint32_t end_char;
  uint16_t source;
};

TEST_F(Tokenize, PositionsCountFromTheWholeTextAcrossSegments) {
  constexpr uint16_t rule = QZ_SOURCE_RULE;
  constexpr uint16_t unknown = QZ_SOURCE_UNKNOWN;
  const std::string a511 = repeat("a", 511);
  // Characters that give no token still count: in "a\r\nb" the CR and LF take positions 1 and 2,
  // so "b" starts at 3.
  const struct {
    const char* name;
    std::string text;
    std::vector<Want> want;
  } cases[] = {
      {"a!b", "a!b", {{"a", 0, 1, rule}, {"!", 1, 2, unknown}, {"b", 2, 3, rule}}},
      {"CR LF", "a\r\nb", {{"a", 0, 1, rule}, {"b", 3, 4, rule}}},
      {"full stop and comma do not cut", "ab.cd,e", {{"ab.cd", 0, 5, rule}, {",", 5, 6, unknown},
                                                      {"e", 6, 7, rule}}},
      {"U+3002", std::string(han) + "\xE3\x80\x82" + "ab",
       {{std::string(han), 0, 1, unknown}, {"\xE3\x80\x82", 1, 2, unknown}, {"ab", 2, 4, rule}}},
      {"1000 letters", repeat("a", 1000), {{repeat("a", 512), 0, 512, rule},
                                           {repeat("a", 488), 512, 1000, rule}}},
      {"a term across the cut", repeat(han, 511) + "abc",
       [&] {
         std::vector<Want> w;
         // The 511 Han characters leave room for one more code point in the segment. It takes "a",
         // and "bc" opens the next segment, so a term that would otherwise be one token becomes
         // two.
         for (uint32_t i = 0; i < 511; ++i) w.push_back({std::string(han), i, i + 1, unknown});
         w.push_back({"a", 511, 512, rule});
         w.push_back({"bc", 512, 514, rule});
         return w;
       }()},
      {"a boundary as the 512th code point", a511 + "!bc",
       {{a511, 0, 511, rule}, {"!", 511, 512, unknown}, {"bc", 512, 514, rule}}},
      {"a boundary as the 513th code point", a511 + "a!bc",
       {{a511 + "a", 0, 512, rule}, {"!", 512, 513, unknown}, {"bc", 513, 515, rule}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Search mode is left out because it drops the one-character tokens that these lists contain.
    for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL}) {
      const auto out = qz_test::tokenize(engine.get(), c.text, mode);
      ASSERT_EQ(out.status, QZ_STATUS_OK);
      EXPECT_EQ(out.wrong_text, 0u);
      // Fatal, because the loop below indexes the delivered tokens by the expected count.
      ASSERT_EQ(out.tokens.size(), c.want.size());
      for (size_t i = 0; i < c.want.size(); ++i) {
        const Tok& t = out.tokens[i];
        EXPECT_EQ(qz_test::tokenText(c.text, t), c.want[i].text) << "token " << i;
        EXPECT_EQ(t.start_char, c.want[i].start_char) << "token " << i;
        EXPECT_EQ(t.end_char, c.want[i].end_char) << "token " << i;
        EXPECT_EQ(t.source, c.want[i].source) << "token " << i;
      }
    }
  }
}

TEST_F(Tokenize, ThousandHanCharactersAreCutAt512) {
  const std::string text = repeat(han, 1000);
  const auto out = qz_test::tokenize(engine.get(), text, QZ_MODE_ACCURATE);
  ASSERT_EQ(out.status, QZ_STATUS_OK);
  ASSERT_EQ(out.tokens.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) {
    const Tok& t = out.tokens[i];
    EXPECT_EQ(t.start_char, i);
    EXPECT_EQ(t.end_char, i + 1);
    // Three bytes per character: character 511 covers bytes 1533 to 1536.
    EXPECT_EQ(t.start_byte, 3 * i);
    EXPECT_EQ(t.end_byte, 3 * i + 3);
    // Nothing spans positions 511 and 512.
    EXPECT_FALSE(t.start_char <= 511 && t.end_char >= 513);
  }
  EXPECT_EQ(out.wrong_text, 0u);
}

TEST_F(Tokenize, IllFormedUtf8FailsItsSegmentAfterTheEarlierOnes) {
  // In the third case "ab!" and "cd!" are delivered, the segment "ef\x80gh!" fails, and "ij" is
  // not reached. The surrogate row holds the three-byte form of U+D800, which UTF-8 does not
  // allow.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> delivered;
  } cases[] = {
      // The valid bytes before the bad one in the same segment give no token.
      {"in segment 1", "ab\x80" "cd!ef", {}},
      {"in segment 1, at its end", "ab!\x80", {"ab", "!"}},
      {"in segment 3", "ab!cd!ef\x80gh!ij", {"ab", "!", "cd", "!"}},
      {"truncated sequence at the end", "ab\nc\xE4\xB8", {"ab"}},
      {"surrogate in segment 2", "a;b\xED\xA0\x80", {"a", ";"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
      const auto out = qz_test::tokenize(engine.get(), c.text, mode);
      EXPECT_EQ(out.status, QZ_STATUS_INVALID_UTF8);
      EXPECT_EQ(out.wrong_text, 0u);
      std::vector<std::string> got;
      for (const Tok& t : out.tokens) got.emplace_back(qz_test::tokenText(c.text, t));
      if (mode == QZ_MODE_SEARCH) {
        // Search mode keeps only candidates of two or more characters.
        std::vector<std::string> want;
        // size() counts bytes, which equals characters here because every delivered string is
        // ASCII. For the third case this leaves "ab" and "cd".
        for (const std::string& s : c.delivered) {
          if (s.size() >= 2) want.push_back(s);
        }
        EXPECT_EQ(got, want);
      } else {
        EXPECT_EQ(got, c.delivered);
      }
    }
  }
}

TEST_F(Tokenize, EveryCallbackGetsTheHostsTextAndEveryTokenIsItsOwnText) {
  // Mixed classes over many segments: Han, Latin, digits, emoji, punctuation, whitespace.
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // Mixes characters of one, three and four bytes, so byte and character offsets drift further
    // apart with every round. The line below rotates three endings: a fullwidth exclamation mark,
    // "?" with CR LF, and a tab.
    text += "Qz-3.1 \xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80 x_y#z\xE3\x80\x81";
    text += (i % 3 == 0) ? "\xEF\xBC\x81" : (i % 3 == 1 ? "?\r\n" : "\t");
  }
  for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
    SCOPED_TRACE(mode);
    const auto out = qz_test::tokenize(engine.get(), text, mode);
    ASSERT_EQ(out.status, QZ_STATUS_OK);
    EXPECT_EQ(out.wrong_text, 0u);
    ASSERT_FALSE(out.tokens.empty());
    for (const Tok& t : out.tokens) {
      // These two checks are fatal because the offsets index the text below.
      ASSERT_LT(t.start_byte, t.end_byte);
      ASSERT_LE(t.end_byte, text.size());
      // The character positions are those of the bytes: count the code points before them.
      uint32_t chars_before_start = 0;
      uint32_t chars_before_end = 0;
      for (size_t b = 0; b < t.end_byte; ++b) {
        // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts each
        // code point once.
        const bool lead = (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80;
        // The lead byte at start_byte itself counts only towards the end. For a token on the first
        // Han character, bytes 7 to 10, this gives 7 before the start and 8 before the end.
        if (lead && b < t.start_byte) ++chars_before_start;
        if (lead) ++chars_before_end;
      }
      EXPECT_EQ(t.start_char, chars_before_start);
      EXPECT_EQ(t.end_char, chars_before_end);
      EXPECT_NE(static_cast<unsigned char>(text[t.start_byte]) & 0xC0, 0x80);
      // Both ends must fall between code points. A token that ends with the text has no following
      // byte to test.
      if (t.end_byte < text.size()) {
        EXPECT_NE(static_cast<unsigned char>(text[t.end_byte]) & 0xC0, 0x80);
      }
    }
  }
  // Compares the complete token lists, so the two modes must agree with each other and not only
  // pass the checks above separately.
  EXPECT_EQ(qz_test::tokenize(engine.get(), text, QZ_MODE_FULL).tokens,
            qz_test::tokenize(engine.get(), text, QZ_MODE_ACCURATE).tokens);
}

}  // namespace
