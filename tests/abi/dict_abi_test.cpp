// Dictionaries through the C interface: files named at creation, qz_add_word and
// qz_reload_user_dict, observed in the tokens the host receives.
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorzel.h"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"

namespace {

using qztest::f32Bits;
using qztest::RawDict;

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { qz_engine_free(engine_); }

  // qz_engine_new with the two paths (either may be null).
  QzStatus create(const char* dict_path, const char* user_dict_path) {
    QzConfig config{};
    config.dict_path = dict_path;
    config.user_dict_path = user_dict_path;
    engine_ = reinterpret_cast<QzEngine*>(0x1);  // a failed creation must store null
    const QzStatus status = qz_engine_new(&config, &engine_);
    if (status != QZ_STATUS_OK) {
      EXPECT_EQ(engine_, nullptr);
      engine_ = nullptr;
    }
    return status;
  }
  QzStatus create(const std::string& dict_path, const std::string& user_dict_path) {
    return create(dict_path.empty() ? nullptr : dict_path.c_str(),
                  user_dict_path.empty() ? nullptr : user_dict_path.c_str());
  }

  QzEngine* get() const { return engine_; }

  QzStatus add(std::string_view word, uint32_t id = 0, float score = 5.0f, uint16_t pos = 0) {
    return qz_add_word(engine_, word.data(), word.size(), id, score, pos);
  }

  // The dictionary token for the whole of `word` (two characters or more): search mode offers
  // every dictionary candidate, a user word before a base word of the same text.
  std::optional<QzToken> lookup(std::string_view word) const {
    std::vector<QzToken> tokens;
    EXPECT_EQ(qz_tokenize(engine_, word.data(), word.size(), QZ_MODE_SEARCH, collect, &tokens),
              QZ_STATUS_OK);
    for (const QzToken& t : tokens) {
      if (t.start_byte == 0 && t.end_byte == word.size() &&
          (t.source == QZ_SOURCE_USER_DICT || t.source == QZ_SOURCE_BASE_DICT)) {
        return t;
      }
    }
    return std::nullopt;
  }
  // The id of the user word `word`, or 0 when the user dictionary does not give it.
  uint32_t userId(std::string_view word) const {
    const auto t = lookup(word);
    return t && t->source == QZ_SOURCE_USER_DICT ? t->word_id : 0;
  }
  uint32_t baseId(std::string_view word) const {
    const auto t = lookup(word);
    return t && t->source == QZ_SOURCE_BASE_DICT ? t->word_id : 0;
  }
  // The id the counter hands out next (spends it on a throwaway word).
  uint32_t nextId() {
    EXPECT_EQ(add("探针"), QZ_STATUS_OK);
    return userId("探针");
  }

 private:
  static void collect(const QzToken* token, const char*, size_t, void* out) {
    static_cast<std::vector<QzToken>*>(out)->push_back(*token);
  }

  QzEngine* engine_ = nullptr;
};

TEST(DictAbi, AddWordIds) {
  Engine e;
  ASSERT_EQ(e.create(nullptr, nullptr), QZ_STATUS_OK);
  EXPECT_EQ(e.add("中国"), QZ_STATUS_OK);
  EXPECT_EQ(e.add("人民"), QZ_STATUS_OK);
  EXPECT_EQ(e.add("你好", 7), QZ_STATUS_OK);
  EXPECT_EQ(e.add("世界"), QZ_STATUS_OK);
  EXPECT_EQ(e.add("\xFF"), QZ_STATUS_INVALID_UTF8);  // spends 4
  EXPECT_EQ(qz_add_word(e.get(), nullptr, 0, 0, 1.0f, 0), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_add_word(nullptr, "天下", 6, 0, 1.0f, 0), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(e.add(""), QZ_STATUS_OK);  // spends 5
  EXPECT_EQ(e.add("天下"), QZ_STATUS_OK);
  EXPECT_EQ(e.userId("中国"), 1u);
  EXPECT_EQ(e.userId("人民"), 2u);
  EXPECT_EQ(e.userId("你好"), 7u);
  EXPECT_EQ(e.userId("世界"), 3u);
  EXPECT_EQ(e.userId("天下"), 6u);

  // The latest values of a word win. Ids are not unique: this one draws 7 as well.
  EXPECT_EQ(e.add("中国", 0, 3.5f, 12), QZ_STATUS_OK);
  const auto token = e.lookup("中国");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->word_id, 7u);
  EXPECT_EQ(token->pos_id, 12u);
  EXPECT_EQ(token->score, 3.5f);
}

TEST(DictAbi, CounterWrapsFromTheTopToOne) {
  qztest::TempDir dir;
  RawDict d = qztest::twoWordBlock();
  d.nodes[2].word_id = UINT32_MAX - 1;
  Engine e;
  ASSERT_EQ(e.create(dir.write("top.qzd", d.bytes()), ""), QZ_STATUS_OK);
  EXPECT_EQ(e.nextId(), UINT32_MAX);
  EXPECT_EQ(e.add("人民"), QZ_STATUS_OK);
  EXPECT_EQ(e.userId("人民"), 1u);
}

TEST(DictAbi, BinaryBaseSetsTheCounter) {
  qztest::TempDir dir;
  struct Case {
    uint32_t zhong, zhongguo;  // node word ids of states 1 and 2
    uint32_t next;
  };
  for (const Case& c : {Case{7, 3, 8}, Case{UINT32_MAX, 3, 1}, Case{0, 0, 1}}) {
    RawDict d = qztest::twoWordBlock();
    d.nodes[1].word_id = c.zhong;
    d.nodes[2].word_id = c.zhongguo;
    Engine e;
    ASSERT_EQ(e.create(dir.write("base.qzd", d.bytes()), ""), QZ_STATUS_OK);
    EXPECT_EQ(e.baseId("中国"), c.zhongguo);
    const auto token = e.lookup("中国");
    if (c.zhongguo != 0) {
      ASSERT_TRUE(token);
      EXPECT_EQ(token->score, 5.0f);
      EXPECT_EQ(token->pos_id, 0u);
    }
    EXPECT_EQ(e.nextId(), c.next);
  }
}

TEST(DictAbi, TombstonesHideUserWordsOnly) {
  qztest::TempDir dir;
  Engine e;
  ASSERT_EQ(e.create(dir.write("base.txt", "中国 2\n"), dir.write("user.txt", "人民 3\n")),
            QZ_STATUS_OK);
  EXPECT_EQ(e.userId("人民"), 2u);
  EXPECT_EQ(e.add("人民", 0, -1000000.0f), QZ_STATUS_OK);
  EXPECT_FALSE(e.lookup("人民"));
  EXPECT_EQ(e.add("中国", 0, -2000000.0f), QZ_STATUS_OK);
  EXPECT_EQ(e.baseId("中国"), 1u);  // the base word shows through
  // A reload with a live score brings the user word back.
  EXPECT_EQ(qz_reload_user_dict(e.get(), dir.path("user.txt").c_str()), QZ_STATUS_OK);
  EXPECT_EQ(e.userId("人民"), 5u);
}

TEST(DictAbi, FilesAtCreation) {
  qztest::TempDir dir;
  RawDict five = qztest::twoWordBlock();
  five.entry_count = 5;
  RawDict huge = qztest::twoWordBlock();
  huge.code_count = UINT32_MAX;
  huge.trailing = std::string(24, 'z');  // 100 bytes in all
  const std::string block = qztest::twoWordBlock().bytes();
  struct Case {
    const char* name;
    std::string bytes;
    QzStatus as_base;
    QzStatus as_user;
  };
  const Case cases[] = {
      {"empty file", "", QZ_STATUS_OK, QZ_STATUS_OK},
      {"seven letters", "QZDICT1", QZ_STATUS_OK, QZ_STATUS_OK},
      {"minimal binary", RawDict{}.bytes(), QZ_STATUS_OK, QZ_STATUS_OK},
      {"19 bytes with the magic", RawDict{}.bytes().substr(0, 19), QZ_STATUS_IO, QZ_STATUS_IO},
      {"entry_count 5 without entries", five.bytes(), QZ_STATUS_OK, QZ_STATUS_IO},
      {"code_count 4294967295 in 100 bytes", huge.bytes(), QZ_STATUS_IO, QZ_STATUS_IO},
      {"ends inside the node records", block.substr(0, block.size() - 5), QZ_STATUS_IO,
       QZ_STATUS_IO},
      {"ill-formed text word", "中国\n\xC0\x80\n", QZ_STATUS_IO, QZ_STATUS_IO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("d", c.bytes);
    Engine as_base;
    EXPECT_EQ(as_base.create(path, ""), c.as_base);
    Engine as_user;
    EXPECT_EQ(as_user.create("", path), c.as_user);
    // A failing user dictionary releases the base dictionary loaded before it.
    Engine both;
    EXPECT_EQ(both.create(dir.write("base.txt", "中国\n"), path), c.as_user);
  }

  Engine seven;
  ASSERT_EQ(seven.create(dir.write("seven", "QZDICT1"), ""), QZ_STATUS_OK);
  EXPECT_EQ(seven.baseId("QZDICT1"), 1u);
  Engine missing;
  EXPECT_EQ(missing.create(dir.path("missing"), ""), QZ_STATUS_IO);
  Engine directory;
  EXPECT_EQ(directory.create("", dir.dir()), QZ_STATUS_IO);
}

TEST(DictAbi, EntriesAreForUserDictionariesOnly) {
  qztest::TempDir dir;
  RawDict d = qztest::twoWordBlock();
  const char* words[] = {"人民", "你好", "世界", "天下", "北京"};
  for (uint16_t i = 0; i < 5; ++i) {
    d.entries.emplace_back(words[i], static_cast<uint16_t>(20 + i), f32Bits(4.0f));
  }
  d.entries[1].score_bits = 0x7FC00000u;  // NaN, stored unchanged
  const std::string path = dir.write("d.qzd", d.bytes());

  Engine as_base;
  ASSERT_EQ(as_base.create(path, ""), QZ_STATUS_OK);
  for (const char* w : words) EXPECT_FALSE(as_base.lookup(w)) << w;
  EXPECT_EQ(as_base.baseId("中国"), 8u);

  Engine as_user;
  ASSERT_EQ(as_user.create(dir.write("base.txt", "早上\n晚上\n"), path), QZ_STATUS_OK);
  for (uint16_t i = 0; i < 5; ++i) {
    const auto token = as_user.lookup(words[i]);
    ASSERT_TRUE(token) << words[i];
    EXPECT_EQ(token->source, QZ_SOURCE_USER_DICT);
    EXPECT_EQ(token->word_id, 3u + i);
    EXPECT_EQ(token->pos_id, 20u + i);
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(as_user.lookup("你好")->score), 0x7FC00000u);
  EXPECT_FALSE(as_user.lookup("中国"));  // the block of a user dictionary is not used
  EXPECT_EQ(as_user.nextId(), 8u);
}

TEST(DictAbi, ReloadAddsOnTop) {
  qztest::TempDir dir;
  Engine e;
  ASSERT_EQ(e.create(nullptr, nullptr), QZ_STATUS_OK);
  EXPECT_EQ(qz_reload_user_dict(nullptr, "x"), QZ_STATUS_INVALID_CONFIG);
  EXPECT_EQ(qz_reload_user_dict(e.get(), nullptr), QZ_STATUS_INVALID_CONFIG);

  const std::string path = dir.write("user.txt", "中国\n人民\n你好\n");
  ASSERT_EQ(qz_reload_user_dict(e.get(), path.c_str()), QZ_STATUS_OK);
  EXPECT_EQ(e.userId("中国"), 1u);
  EXPECT_EQ(e.userId("你好"), 3u);
  dir.write("user.txt", "中国\n你好\n");  // 人民 deleted from the file
  ASSERT_EQ(qz_reload_user_dict(e.get(), path.c_str()), QZ_STATUS_OK);
  EXPECT_EQ(e.userId("中国"), 4u);
  EXPECT_EQ(e.userId("人民"), 2u);  // still there, with its old id
  EXPECT_EQ(e.userId("你好"), 5u);

  // Failures: nothing of the file, or the lines before the failing one, stay; ids drawn stay
  // spent.
  EXPECT_EQ(qz_reload_user_dict(e.get(), dir.path("missing").c_str()), QZ_STATUS_IO);
  EXPECT_EQ(qz_reload_user_dict(e.get(), dir.dir().c_str()), QZ_STATUS_IO);
  EXPECT_EQ(qz_reload_user_dict(e.get(), dir.write("bad.txt", "世界\n天下\n\xE4\xB8\n").c_str()),
            QZ_STATUS_IO);
  EXPECT_EQ(e.userId("世界"), 6u);
  EXPECT_EQ(e.userId("天下"), 7u);
  RawDict d;
  d.entries = {{"北京"}, {"上海"}, {"广州", 0, f32Bits(1.0f), 40}};  // word runs past the end
  EXPECT_EQ(qz_reload_user_dict(e.get(), dir.write("bad.qzd", d.bytes()).c_str()), QZ_STATUS_IO);
  EXPECT_EQ(e.userId("北京"), 9u);
  EXPECT_EQ(e.userId("上海"), 10u);
  EXPECT_EQ(e.nextId(), 11u);
}

// The reader's line rules through the C interface: a few files that a host is likely to have.
TEST(DictAbi, TextLines) {
  qztest::TempDir dir;
  using namespace std::string_literals;
  Engine e;
  ASSERT_EQ(e.create("", dir.write("user.txt", "\xEF\xBB\xBF中国 2\r\n"
                                               "  # 人民 3\r\n"
                                               "人民\t4 n\r\n"
                                               "你好\0 9\n"
                                               "\n"
                                               "世界 0x1p3"s)),
            QZ_STATUS_OK);
  EXPECT_FALSE(e.lookup("中国"));  // the byte-order mark belongs to the first word
  EXPECT_EQ(e.lookup("\xEF\xBB\xBF中国")->word_id, 1u);
  EXPECT_EQ(e.lookup("人民")->word_id, 2u);
  EXPECT_EQ(e.lookup("人民")->score, 4.0f);
  EXPECT_EQ(e.lookup("你好")->score, 1.0f);
  EXPECT_EQ(e.lookup("世界")->score, 8.0f);
  EXPECT_EQ(e.nextId(), 5u);
}

}  // namespace
