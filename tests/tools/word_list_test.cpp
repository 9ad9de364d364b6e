// The text word list as qzdict reads it: the text reader's line rules and word ids, and the
// command itself.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "dict_writer.hpp"
#include "support/dat_block.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qz-tools-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  [[nodiscard]] std::string path(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] std::string dir() const { return path_.string(); }

 private:
  fs::path path_;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Line {
  std::string word;
  float score;
};

TEST(WordList, FollowsTheTextReadersLineRules) {
  const std::string x5000(5000, 'x');
  const std::vector<std::pair<std::string, std::vector<Line>>> lines = {
      {"apple\t2.5\n", {{"apple", 2.5f}}},
      {"pear 2.5 n extra\n", {{"pear", 2.5f}}},
      {"  plum  \t  -3  \r\n", {{"plum", -3.0f}}},
      {"# comment 2\n", {}},
      {"   #indented\n", {}},
      {"\n", {}},
      {" \t \r\n", {}},
      {"fig abc\n", {{"fig", 1.0f}}},
      {"kiwi 1e\n", {{"kiwi", 1.0f}}},
      {"w\t0x10\n", {{"w", 16.0f}}},
      {std::string("ab\0cd 5\n", 8), {{"ab", 1.0f}}},
      {"a 1\rb 2\n", {{"a", 1.0f}}},  // a lone CR ends no line
      {"apple 7\n", {{"apple", 7.0f}}},
      {"\xEF\xBB\xBF# bom\n", {{"\xEF\xBB\xBF#", 1.0f}}},  // the byte-order mark stays
      {"一\u3000一 4\n", {{"一\u3000一", 4.0f}}},  // only spaces and tabs separate columns
      {x5000 + " 9\n", {{std::string(4095, 'x'), 1.0f}, {std::string(905, 'x'), 9.0f}}},
      {std::string(4095, 'y') + "\n", {{std::string(4095, 'y'), 1.0f}}},  // then an empty line
      {"last", {{"last", 1.0f}}},
  };
  std::string text;
  std::vector<Line> expected;
  for (const auto& [bytes, words] : lines) {
    text += bytes;
    expected.insert(expected.end(), words.begin(), words.end());
  }
  TempDir dir;
  const auto words = dict_writer::readWordList(dir.write("words.txt", text).c_str());
  ASSERT_TRUE(words.has_value()) << words.error();
  ASSERT_EQ(words->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].word.substr(0, 20));
    EXPECT_EQ((*words)[i].text, expected[i].word);
    EXPECT_EQ((*words)[i].score, expected[i].score);
    EXPECT_EQ((*words)[i].word_id, i + 1);  // one id per word line, in line order
    EXPECT_EQ((*words)[i].pos_id, 0u);
  }

}

TEST(WordList, FailsWhereTheTextLoadWouldFail) {
  TempDir dir;
  // The 4095-byte chunk ends inside a three-byte character.
  const std::string cut = dir.write("cut.txt", "ok\n" + std::string(4094, 'x') + "\xE4\xB8\x80\n");
  EXPECT_FALSE(dict_writer::readWordList(cut.c_str()).has_value());
  const std::string bad = dir.write("bad.txt", "ok 1\n\xFF 2\n");
  EXPECT_FALSE(dict_writer::readWordList(bad.c_str()).has_value());
  EXPECT_FALSE(dict_writer::readWordList(dir.path("missing.txt").c_str()).has_value());
  // A directory opens but cannot be read: an error, not an empty list.
  EXPECT_FALSE(dict_writer::readWordList(dir.dir().c_str()).has_value());

  const auto empty = dict_writer::readWordList(dir.write("empty.txt", "").c_str());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// qzdict writes exactly what the library builds from the same list, with its options.
TEST(Qzdict, WritesTheLibrarysBytesForEachOption) {
  TempDir dir;
  const std::string input = dir.write("in.txt", "a 2\nb\n# c\na 5\n中国 -1.5\n");
  const auto words = dict_writer::readWordList(input.c_str());
  ASSERT_TRUE(words.has_value());
  const auto dat = dict_writer::buildDoubleArray(*words);
  ASSERT_TRUE(dat.has_value());
  // One id per word line; the repeated word keeps its last line's id and score, as loading the
  // text would leave it.
  const TempTrie trie = qz_test::loadBlock(*dat);
  for (const auto& [word, id, score] : {std::tuple{"a", 3u, 5.0f}, std::tuple{"b", 2u, 1.0f},
                                        std::tuple{"中国", 4u, -1.5f}}) {
    const auto node = qz_test::walk(trie, word);
    ASSERT_TRUE(node.has_value()) << word;
    EXPECT_EQ(trie.wordId(*node), id) << word;
    EXPECT_EQ(trie.score(*node), score) << word;
  }

  struct Run {
    const char* options;
    bool with_dat;
    bool with_entries;
  };
  for (const Run& run : {Run{"", true, false}, Run{"--entries", true, true},
                         Run{"--no-dat --entries", false, true}, Run{"--no-dat", false, false}}) {
    SCOPED_TRACE(run.options);
    const std::string output = dir.path("out.dict");
    const std::string command = std::string(QZ_TOOLS_DIR "/qzdict build ") + run.options + " " +
                                input + " " + output + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto expected = dict_writer::serializeDict(
        run.with_dat ? *dat : dict_writer::DoubleArray{},
        run.with_entries ? std::span<const dict_writer::Word>(*words)
                         : std::span<const dict_writer::Word>());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(readFile(output), *expected);
  }

  const std::vector<std::string> bad_usages = {
      "", "build", "build " + input, "make " + input + " x", "build --bogus " + input + " x",
      "build a b c"};
  for (const std::string& args : bad_usages) {
    const int status = std::system((QZ_TOOLS_DIR "/qzdict " + args + " 2> /dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
  const std::string bad = dir.write("bad.txt", "\xFF\n");
  const std::string bad_output = dir.path("bad.dict");
  const int status = std::system(
      (QZ_TOOLS_DIR "/qzdict build " + bad + " " + bad_output + " 2> /dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(bad_output));
}

}  // namespace
