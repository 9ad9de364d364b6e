// The "QZDICT1" writer, tested by loading what it writes into the library's trie and walking it
// with TempTrie::child, and by reading the file bytes back field by field.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dict_writer.hpp"
#include "support/dat_block.hpp"

namespace {

using dict_writer::DoubleArray;
using dict_writer::Word;
using qz_test::loadBlock;
using qz_test::walk;

// Reports a failed build with EXPECT_TRUE, because a fatal ASSERT cannot be used in a function
// that returns a value. The caller then goes on with an empty DoubleArray, so one refused word
// list shows up as a failure rather than as a read of a missing result.
DoubleArray build(const std::vector<Word>& words) {
  auto dat = dict_writer::buildDoubleArray(words);
  EXPECT_TRUE(dat.has_value()) << dat.error();
  return dat ? std::move(*dat) : DoubleArray{};
}

// Every slot that names a parent is one trie node below the root, and every state index fits.
void expectConsistent(const DoubleArray& dat) {
  // These size checks are fatal because the later ones index the arrays in step. A fatal failure
  // leaves only this helper, and the calling test still continues.
  ASSERT_EQ(dat.check.size(), dat.base.size());
  ASSERT_EQ(dat.nodes.size(), dat.base.size());
  ASSERT_TRUE(std::is_sorted(dat.codepoints.begin(), dat.codepoints.end()));
  // Sorted and free of equal neighbours together mean strictly increasing, so each code point has
  // exactly one position in the table.
  EXPECT_EQ(std::adjacent_find(dat.codepoints.begin(), dat.codepoints.end()),
            dat.codepoints.end());
  uint64_t claimed = 0;
  for (const uint32_t c : dat.check) {
    // A check value is the parent's state index plus one, which leaves 0 to mean that no parent
    // claims the slot. That is also why the bound below is inclusive: the last state, size - 1, is
    // stored as size.
    if (c == 0) continue;
    ++claimed;
    EXPECT_LE(c, dat.base.size());
  }
  // The root has no parent and so is not counted in the loop. For check {0, 1, 2} two slots are
  // claimed, which makes three trie nodes. Unclaimed holes may make the arrays longer than
  // trie_nodes.
  EXPECT_EQ(claimed + 1, dat.trie_nodes);
  EXPECT_EQ(dat.check[0], 0u);
}

struct Reached {
  std::string word;
  // With 0 the score field is not compared.
  uint32_t word_id;  // 0: must be reached, holding no word
  float score;
};

struct HandCase {
  const char* name;
  std::vector<Word> words;
  std::vector<Reached> reached;
  std::vector<std::string> absent;  // no path from the root
};

// Each case is built, checked for consistency, loaded, and then walked for the paths that must
// exist and those that must not. Absent words mix characters missing from the case with known
// characters in a wrong order, such as "中人", where the lookup must reject a transition although
// both characters occur in the words.
TEST(DictWriter, HandCasesLoadIntoTheTrie) {
  // Built by count, since a literal "\0" converted to std::string would stop at the terminator and
  // give an empty string.
  const std::string nul(1, '\0');
  const std::vector<HandCase> cases = {
      {"shared prefixes",
       {{"中国", 1, 2.5f}, {"中文", 2, -1.0f}, {"中国人", 3, 4.0f}, {"国", 4, 0.5f}},
       {{"中国", 1, 2.5f}, {"中文", 2, -1.0f}, {"中国人", 3, 4.0f}, {"国", 4, 0.5f},
        {"中", 0, 0.0f}},
       {"文", "人", "中人", "国中", "中国人民"}},
      {"one code point", {{"a", 9, 1.0f}}, {{"a", 9, 1.0f}}, {"b", "aa", "A"}},
      {"four-byte characters",
       {{"\U00020000", 5, 1.5f}, {"\U00020000\U00020001", 6, 2.5f}, {"\U0001F600x", 7, 3.0f}},
       {{"\U00020000", 5, 1.5f}, {"\U00020000\U00020001", 6, 2.5f}, {"\U0001F600x", 7, 3.0f},
        {"\U0001F600", 0, 0.0f}},
       {"\U00020001", "x", "\U0001F600\U00020000"}},
      {"both ends of the code point range",
       {{nul, 1, 1.0f}, {"\U0010FFFF", 2, 2.0f}, {nul + "\U0010FFFF", 3, 3.0f},
        {"\U0010FFFF" + nul, 4, 4.0f}},
       {{nul, 1, 1.0f}, {"\U0010FFFF", 2, 2.0f}, {nul + "\U0010FFFF", 3, 3.0f},
        {"\U0010FFFF" + nul, 4, 4.0f}},
       {"\x01", "\U0010FFFE", nul + nul}},
      {"a word that is a prefix of another",
       {{"abc", 1, 1.0f}, {"ab", 2, 2.0f}, {"abcd", 3, 3.0f}},
       {{"ab", 2, 2.0f}, {"abc", 1, 1.0f}, {"abcd", 3, 3.0f}, {"a", 0, 0.0f}},
       {"b", "abd", "abcde"}},
      {"a repeated word keeps its last values",
       {{"x", 1, 1.0f}, {"y", 2, 2.0f}, {"x", 3, 3.0f}},
       {{"x", 3, 3.0f}, {"y", 2, 2.0f}},
       {"xy", "z"}},
      {"no words", {}, {}, {"a", "中"}},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleArray dat = build(c.words);
    expectConsistent(dat);
    const TempTrie trie = loadBlock(dat);
    for (const Reached& e : c.reached) {
      SCOPED_TRACE(e.word);
      const auto node = walk(trie, e.word);
      // Fatal, because the node is dereferenced below; it ends the whole test, including the
      // remaining cases.
      ASSERT_TRUE(node.has_value());
      EXPECT_EQ(trie.wordId(*node), e.word_id);
      if (e.word_id != 0) {
        EXPECT_EQ(trie.score(*node), e.score);
      }
      // The words here set no pos_id, and a state of the block carries only a word id and score
      // bits, so the trie must report 0.
      EXPECT_EQ(trie.posId(*node), 0u);
    }
    for (const std::string& word : c.absent) EXPECT_FALSE(walk(trie, word).has_value()) << word;
  }
}

TEST(DictWriter, PlacesTheSmallestBlockExactly) {
  // U+4E2D (7, 2.0) and U+4E2D U+56FD (8, 5.0) fit in three states, each base at its lowest.
  const DoubleArray dat = build({{"中", 7, 2.0f}, {"中国", 8, 5.0f}});
  EXPECT_EQ(dat.codepoints, (std::vector<uint32_t>{0x4E2D, 0x56FD}));
  EXPECT_EQ(dat.base, (std::vector<uint32_t>{0, 0, 0}));
  // Code ids count from 1 in table order and a child sits at its parent's base plus its code id.
  // From the root, U+4E2D (id 1) lands on 0 + 1 = 1 with check 0 + 1; from state 1, U+56FD (id 2)
  // lands on 0 + 2 = 2 with check 1 + 1.
  EXPECT_EQ(dat.check, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_EQ(dat.nodes.size(), 3u);
  EXPECT_EQ(dat.nodes[1].word_id, 7u);
  EXPECT_EQ(dat.nodes[2].score_bits, std::bit_cast<uint32_t>(5.0f));
  EXPECT_EQ(dat.trie_nodes, 3u);
}

// The empty word has no characters to walk, so its values belong to the root, state 0.
TEST(DictWriter, EmptyWordAndNanScoreAreKeptOnTheirStates) {
  const float nan = std::bit_cast<float>(uint32_t{0x7FC00123});
  const DoubleArray dat = build({{"", 4, 1.25f}, {"n", 5, nan}});
  EXPECT_EQ(dat.nodes[0].word_id, 4u);
  const TempTrie trie = loadBlock(dat);
  EXPECT_EQ(trie.wordId(0), 4u);
  const auto node = walk(trie, "n");
  ASSERT_TRUE(node.has_value());
  // Compared as bits because a NaN is unequal even to itself; this also shows that the low payload
  // bits survive building and loading.
  EXPECT_EQ(std::bit_cast<uint32_t>(trie.score(*node)), 0x7FC00123u);
}

// A few thousand random words over alphabets of every UTF-8 width, with repeats, against a
// std::map of the last values of each word.
TEST(DictWriter, RandomWordsMatchAMap) {
  // The fixed seed gives the same generator sequence on every run, so a failure can be repeated.
  std::mt19937 rng(20240517);
  // One row for each encoded length, from one to four bytes.
  const std::vector<std::vector<uint32_t>> alphabets = {
      {'a', 'b', 'c', 'd', 'e'},
      {0xE9, 0x3B1, 0x416, 0x5D0},
      {0x4E00, 0x4E2D, 0x56FD, 0x6587, 0x9FA5, 0x3042},
      {0x1F600, 0x20000, 0x2A6D6, 0x10FFFF},
  };
  // Appends the UTF-8 form of a code point; U+4E2D, for example, becomes E4 B8 AD. It does not
  // check for surrogates or values past U+10FFFF, so the alphabets must hold scalar values only.
  const auto encode = [](uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // Code points as separate strings, so that prefixes are whole characters.
  const auto randomWord = [&](std::vector<std::string>& chars) {
    chars.clear();
    const size_t length = 1 + rng() % 6;
    for (size_t i = 0; i < length; ++i) {
      const auto& alphabet = alphabets[rng() % alphabets.size()];
      std::string ch;
      encode(alphabet[rng() % alphabet.size()], ch);
      chars.push_back(ch);
    }
  };

  std::vector<Word> words;
  std::map<std::string, std::pair<uint32_t, float>> expected;
  std::set<std::string> prefixes;
  std::vector<std::string> chars;
  // Ids start at 1 because a word id of 0 reads back as "no word ends here".
  for (uint32_t id = 1; id <= 4000; ++id) {
    randomWord(chars);
    std::string word;
    for (const std::string& ch : chars) {
      word += ch;
      // Every whole-character prefix, the word itself included, is one trie node below the root.
      // "ab" and "ac" would give the prefixes a, ab and ac, hence four nodes with the root.
      prefixes.insert(word);
    }
    // Scores run from -10.00 to 9.99.
    const float score = static_cast<float>(rng() % 2000) / 100.0f - 10.0f;
    words.push_back({word, id, score});
    // Assignment replaces the values of an earlier equal word, matching the rule that the last one
    // wins.
    expected[word] = {id, score};
  }
  const DoubleArray dat = build(words);
  expectConsistent(dat);
  EXPECT_EQ(dat.trie_nodes, prefixes.size() + 1);
  const TempTrie trie = loadBlock(dat);

  for (const auto& [word, values] : expected) {
    const auto node = walk(trie, word);
    ASSERT_TRUE(node.has_value()) << word;
    EXPECT_EQ(trie.wordId(*node), values.first) << word;
    EXPECT_EQ(trie.score(*node), values.second) << word;
  }
  for (const std::string& prefix : prefixes) {
    // What remains are inner nodes: they must be reachable, yet hold no word.
    if (expected.contains(prefix)) continue;
    const auto node = walk(trie, prefix);
    ASSERT_TRUE(node.has_value()) << prefix;
    EXPECT_EQ(trie.wordId(*node), 0u) << prefix;
  }
  for (int i = 0; i < 4000; ++i) {
    randomWord(chars);
    std::string word;
    for (const std::string& ch : chars) word += ch;
    // A random word that happens to be a known path would rightly be found, so it is left out of
    // the misses.
    if (prefixes.contains(word)) continue;
    EXPECT_FALSE(walk(trie, word).has_value()) << word;
  }
}

TEST(DictWriter, RefusesWhatTheFormatCannotHold) {
  // The second word stops after two bytes of a three-byte character.
  const std::vector<Word> bad_utf8 = {{"ok", 1, 1.0f}, {"\xE4\xB8", 2, 1.0f}};
  EXPECT_FALSE(dict_writer::buildDoubleArray(bad_utf8).has_value());

  // Three states are needed: the limit is checked exactly, and the state count can never
  // reach 2^32.
  const std::vector<Word> two = {{"中", 7, 2.0f}, {"中国", 8, 5.0f}};
  EXPECT_TRUE(dict_writer::buildDoubleArray(two, 3).has_value());
  EXPECT_FALSE(dict_writer::buildDoubleArray(two, 2).has_value());
  EXPECT_FALSE(dict_writer::buildDoubleArray(two, uint64_t{1} << 32).has_value());
  // Six trie nodes that need seven states ("b" has children at code ids 1 and 3, which
  // leaves a hole): a base that would put a child past the limit fails too.
  const std::vector<Word> holed = {
      {"a", 1, 1.0f}, {"b", 2, 1.0f}, {"c", 3, 1.0f}, {"ba", 4, 1.0f}, {"bc", 5, 1.0f}};
  // Here a, b and c take states 1, 2 and 3. The children of "b" need base + 1 and base + 3 both
  // free, and the lowest such base is 3, giving states 4 and 6 with 5 left empty. Indices 0 to 6
  // make seven states.
  const auto seven = dict_writer::buildDoubleArray(holed, 7);
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->trie_nodes, 6u);
  EXPECT_EQ(seven->base.size(), 7u);
  EXPECT_FALSE(dict_writer::buildDoubleArray(holed, 6).has_value());
  // On any word set the state count it needs is the smallest limit that works.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Word> words;
    // The initialiser draws the count once, and the condition counts it down; the word length
    // below works the same way. Repeated words are possible and harmless, as only the state count
    // matters.
    for (size_t n = 1 + rng() % 12; n-- > 0;) {
      std::string word;
      for (size_t length = 1 + rng() % 3; length-- > 0;) word += static_cast<char>('a' + rng() % 6);
      words.push_back({word, 1, 1.0f});
    }
    const auto built = dict_writer::buildDoubleArray(words);
    ASSERT_TRUE(built.has_value());
    const uint64_t states = built->base.size();
    EXPECT_TRUE(dict_writer::buildDoubleArray(words, states).has_value());
    EXPECT_FALSE(dict_writer::buildDoubleArray(words, states - 1).has_value());
  }

  const DoubleArray empty;
  // An entry's length is stored in 16 bits, so 65535 bytes is the longest word that fits and 65536
  // is the first that must be refused. The empty block keeps the entries as the only possible
  // cause.
  const std::vector<Word> long_entry = {{std::string(65536, 'a'), 0, 1.0f}};
  EXPECT_FALSE(dict_writer::serializeDict(empty, long_entry).has_value());
  const std::vector<Word> longest_entry = {{std::string(65535, 'a'), 0, 1.0f}};
  EXPECT_TRUE(dict_writer::serializeDict(empty, longest_entry).has_value());
  EXPECT_FALSE(dict_writer::serializeDict(empty, bad_utf8).has_value());

  DoubleArray uneven = build(two);
  // Now check is one shorter than base, so no single state count could describe both arrays.
  uneven.check.pop_back();
  EXPECT_FALSE(dict_writer::serializeDict(uneven, {}).has_value());
}

// Little-endian reads from the file bytes.
struct Cursor {
  // A reference, so the vector must outlive the cursor.
  const std::vector<uint8_t>& bytes;
  size_t offset = 0;

  uint32_t u32() {
    EXPECT_LE(offset + 4, bytes.size());
    uint32_t v = 0;
    // Takes the highest byte first and shifts it up, so 04 03 02 01 reads as 0x01020304. The bound
    // check above does not stop the read; at() throws if it runs past the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<size_t>(i));
    offset += 4;
    return v;
  }
  uint16_t u16() {
    EXPECT_LE(offset + 2, bytes.size());
    const auto v = static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
    offset += 2;
    return v;
  }
};

TEST(DictWriter, SerialisesEveryFieldLittleEndian) {
  // The id 0x01020304 has four different bytes, so any wrong byte order changes the value read
  // back.
  const DoubleArray dat = build({{"中", 7, 2.0f}, {"中国", 8, 5.0f}, {"a", 0x01020304, -1.5f}});
  const std::vector<Word> entries = {{"中国", 99, 0.75f, 0x0A0B}, {"", 0, 1.0f, 0}};
  const auto file = dict_writer::serializeDict(dat, entries);
  ASSERT_TRUE(file.has_value()) << file.error();
  const std::vector<uint8_t>& bytes = *file;

  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(std::memcmp(bytes.data(), "QZDICT1\0", 8), 0);
  Cursor in{bytes, 8};
  const uint32_t code_count = in.u32();
  const uint32_t state_count = in.u32();
  EXPECT_EQ(code_count, dat.codepoints.size());
  EXPECT_EQ(state_count, dat.base.size());
  EXPECT_EQ(in.u32(), 2u);  // entry_count
  EXPECT_EQ(bytes[8], code_count & 0xFF);  // the low byte comes first

  std::vector<uint32_t> table, base, check;
  for (uint32_t i = 0; i < code_count; ++i) table.push_back(in.u32());
  for (uint32_t i = 0; i < state_count; ++i) base.push_back(in.u32());
  for (uint32_t i = 0; i < state_count; ++i) check.push_back(in.u32());
  // Code point order, although "a" was given last.
  EXPECT_EQ(table, (std::vector<uint32_t>{'a', 0x4E2D, 0x56FD}));
  EXPECT_EQ(base, dat.base);
  EXPECT_EQ(check, dat.check);
  for (uint32_t i = 0; i < state_count; ++i) {
    EXPECT_EQ(in.u32(), dat.nodes[i].word_id);
    EXPECT_EQ(in.u32(), dat.nodes[i].score_bits);
  }
  // The header is 8 magic bytes and three counts, each code takes 4 bytes, and each state takes
  // 16: base, check, word id and score bits. The entries must begin exactly here.
  EXPECT_EQ(in.offset, 20 + 4 * size_t{code_count} + 16 * size_t{state_count});

  // The length counts bytes, not characters: two characters of three bytes each.
  EXPECT_EQ(in.u16(), 6u);  // word_len
  EXPECT_EQ(in.u16(), 0x0A0Bu);  // pos_id
  EXPECT_EQ(in.u32(), std::bit_cast<uint32_t>(0.75f));
  EXPECT_EQ(std::string(bytes.begin() + static_cast<ptrdiff_t>(in.offset),
                        bytes.begin() + static_cast<ptrdiff_t>(in.offset) + 6),
            "中国");
  in.offset += 6;
  // The second entry has an empty word, so its 8 fixed bytes are followed by no text.
  EXPECT_EQ(in.u16(), 0u);
  EXPECT_EQ(in.u16(), 0u);
  EXPECT_EQ(in.u32(), 0x3F800000u);
  // Nothing may follow the last entry, neither padding nor a trailer.
  EXPECT_EQ(in.offset, bytes.size());

  // A zero-state block with no entries is the 20-byte minimal file.
  const auto minimal = dict_writer::serializeDict(DoubleArray{}, {});
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, (std::vector<uint8_t>{'Q', 'Z', 'D', 'I', 'C', 'T', '1', 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
