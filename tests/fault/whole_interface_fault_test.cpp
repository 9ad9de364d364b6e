// One scenario over the whole C interface, with the N-th allocation failing for every N until a
// run needs no failure: engines with text and binary base and user dictionaries, added words,
// reloads, two plugins, tokenization in every mode, batches on several threads, and release.
//
// The scenario stops at the first step that does not return ok. That step must return the
// status its call gives for a failure of that allocation (told by the allocation's source
// line), must not look successful (an allocation that failed inside a step that returned ok is
// an error), must have delivered only whole segments or whole texts of what it delivers without
// the failure, and must leave its engine usable where the interface promises it. LeakSanitizer (asan preset) checks that every
// path releases everything.
//
// The sweep also records which source lines of the core allocated and which were made to fail,
// and a second test checks that this is every allocating call in core/src.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "alloc.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "support/segment_starts.hpp"
#include "support/raw_dict.hpp"
#include "support/temp_dir.hpp"
#include "support/test_plugins.hpp"
#include "support/token_log.hpp"

namespace {

using qz_test::Tok;

// The outcome of one step: its status and what it delivered.
struct Step {
  std::string name;
  QzStatus status;
  std::vector<Tok> tokens;
};

// Texts of every character class and several segments, one past the 512 cut; every word of the
// dictionaries below occurs in them.
const std::string text_a =
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D\xE5\x99\xA8 Qz-3.1 ab! "
    "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6\xE3\x80\x82" "C++ x_y#z \xF0\x9F\x98\x80 42;"
    "\xE4\xB8\xAD\xE5\x9B\xBD\xE4\xBA\xBA\xE6\xB0\x91\n" "abcdefghij;";
// Every span of two or more of its letters is a word of the second engine: that segment's search
// output outgrows the room it is given at first.
const std::string dense = "abcdefghij";
const std::string text_b = std::string(530, 'q') + " \xE4\xB8\xAD\xE6\x96\x87";

class Scenario {
 public:
  Scenario() {
    text_base_ = dir_.write("base.txt",
                            "\xE4\xB8\xAD\xE6\x96\x87 5\n\xE5\x88\x86\xE8\xAF\x8D 4\n"
                            "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6 9\nC++ 2\n");
    text_user_ = dir_.write("user.txt",
                            "\xE5\x8C\x97\xE4\xBA\xAC 3\n\xE4\xB8\xAD\xE5\x9B\xBD\xE4\xBA\xBA 6\n"
                            "x_y 1\n");
    // 中 and 中国, in a block with free slots: more states than a fresh trie has room for.
    qztest::RawDict binary = qztest::twoWordBlock();
    binary.base.resize(12, 0);
    binary.check.resize(12, 0);
    binary.nodes.resize(12, {0, 0});
    binary.entries = {{"\xE4\xBA\xBA\xE6\xB0\x91", 3, qztest::f32Bits(4.0f)},
                      {"Qz", 1, qztest::f32Bits(2.5f)}};
    binary_ = dir_.write("dict.bin", binary.bytes());
    plugin_a_ = qzt::pluginPath("qz_test_plugin");
    plugin_b_ = qzt::pluginPath("qz_test_plugin_b");
  }

  // Runs the steps in order until one does not return ok, and releases everything.
  std::vector<Step> run() {
    std::vector<Step> steps;
    QzEngine* e1 = nullptr;
    QzEngine* e2 = nullptr;
    // Each step: its call, and the check that the engine still works after a failure of it.
    const auto step = [&](const std::string& name, QzStatus status, std::vector<Tok> tokens = {}) {
      const bool fired = alloc::fault::fired();
      steps.push_back({name, status, std::move(tokens)});
      if (status == QZ_STATUS_OK) {
        EXPECT_FALSE(fired && !failed_) << name << ": a failed allocation reported as ok";
      }
      failed_ = failed_ || fired;
      return status == QZ_STATUS_OK;
    };
    const auto run_steps = [&] {
      QzConfig config{};
      config.dict_path = text_base_.c_str();
      config.user_dict_path = binary_.c_str();
      if (!step("engine_new text+binary", qz_engine_new(&config, &e1))) return;
      config.dict_path = binary_.c_str();
      config.user_dict_path = text_user_.c_str();
      if (!step("engine_new binary+text", qz_engine_new(&config, &e2))) return;
      if (!step("add_word", qz_add_word(e1, "\xE6\xB0\x91\xE6\x97\x8F", 6, 0, 7.0f, 2))) return;
      if (!step("add_word explicit id", qz_add_word(e2, "ab", 2, 77, 3.0f, 1))) return;
      if (!step("reload text", qz_reload_user_dict(e1, text_user_.c_str()))) return;
      if (!step("reload binary", qz_reload_user_dict(e2, binary_.c_str()))) return;
      for (size_t s = 0; s < dense.size(); ++s) {
        for (size_t n = 2; s + n <= dense.size(); ++n) {
          if (!step("add_word dense", qz_add_word(e2, dense.data() + s, n, 0, 1.0f, 0))) return;
        }
      }
      // Candidates by descending start, each beginning a run of the lattice's edges: with the
      // dictionaries' runs they outnumber what it keeps apart, and it chains its buckets.
      const std::string config_a =
          "cand=0:2:30:5 cand=4:5:1 cand=3:4:1 cand=2:3:1 cand=1:2:1 cand=0:1:1 cand=4:5:2 "
          "cand=3:4:2 cand=2:3:2";
      // Then enough filler candidates to make the chained lattice grow.
      const std::string config_b = "cand=1:3:2:7 fill=40";
      if (!step("load_plugin a", qz_load_plugin(e1, plugin_a_.c_str(), config_a.c_str()))) return;
      if (!step("load_plugin b", qz_load_plugin(e1, plugin_b_.c_str(), config_b.c_str()))) return;
      for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_FULL, QZ_MODE_SEARCH}) {
        for (QzEngine* engine : {e1, e2}) {
          const auto got = qz_test::tokenize(engine, text_a + text_b, mode);
          if (!step("tokenize", got.status, got.tokens)) return;
        }
      }
      const std::vector<const char*> texts = {text_a.c_str(), text_b.c_str(), "", text_a.c_str(),
                                              "ab cd"};
      const std::vector<size_t> lens = {text_a.size(), text_b.size(), 0, text_a.size(), 5};
      for (int mode : {QZ_MODE_ACCURATE, QZ_MODE_SEARCH}) {
        for (QzEngine* engine : {e2, e1}) {  // several workers, then the plugins' single one
          const auto got = qz_test::tokenizeBatch(engine, texts, lens, mode, 4);
          if (!step("batch", got.status, got.tokens)) return;
        }
      }
    };
    failed_ = false;
    run_steps();
    // The engines the scenario made work on after whatever failed, then are released; nothing
    // fails any more from here on.
    alloc::fault::disarm();
    for (QzEngine* engine : {e1, e2}) {
      if (engine == nullptr) continue;
      const auto probe = qz_test::tokenize(engine, text_a, QZ_MODE_SEARCH);
      EXPECT_EQ(probe.status, QZ_STATUS_OK) << "engine unusable after " << steps.back().name;
      EXPECT_EQ(qz_add_word(engine, "zz", 2, 0, 1.0f, 0), QZ_STATUS_OK);
      qz_engine_free(engine);
    }
    return steps;
  }

 private:
  qztest::TempDir dir_;
  std::string text_base_, text_user_, binary_, plugin_a_, plugin_b_;
  bool failed_ = false;
};

// The site of the allocation that failed in a run: the one whose failure count grew.
struct FailedSite {
  std::string file;  // from core/src on
  std::string function;
  uint32_t line = 0;
};

std::vector<alloc::fault::Site> allSites() {
  std::vector<alloc::fault::Site> sites(1024);
  sites.resize(std::min(alloc::fault::sites(sites), sites.size()));
  return sites;
}

std::string coreRelative(const char* file) {
  const std::string_view path(file);
  const size_t at = path.rfind("core/src/");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(at + 9));
}

FailedSite failedSince(const std::vector<alloc::fault::Site>& before) {
  for (const alloc::fault::Site& site : allSites()) {
    uint64_t earlier = 0;
    for (const alloc::fault::Site& old : before) {
      if (old.line == site.line && std::string_view(old.file) == site.file) earlier = old.failed;
    }
    if (site.failed > earlier) return {coreRelative(site.file), site.function, site.line};
  }
  return {};
}

// The line of core/src/<file> that holds `text` (the first one), or 0.
uint32_t lineHolding(const std::string& file, std::string_view text) {
  std::ifstream in(std::filesystem::path(QZ_SOURCE_DIR) / "core" / "src" / file);
  std::string line;
  for (uint32_t number = 1; std::getline(in, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

// The status a step must give when the allocation at `site` fails in it. Where one status is
// not enough to say (a failed allocation while a plugin candidate is added is a plugin failure,
// while the same lattice growth elsewhere is out_of_memory), the set of the two.
std::set<QzStatus> expectedFailure(const std::string& name, size_t index, const FailedSite& site) {
  if (name.starts_with("engine_new")) {
    // The engine and its two empty tries, or else a dictionary: io, whatever failed in it.
    const bool own = site.function.find("engineNew") != std::string::npos ||
                     site.function.find("TempTrie::init") != std::string::npos;
    return {own ? QZ_STATUS_OUT_OF_MEMORY : QZ_STATUS_IO};
  }
  if (name.starts_with("add_word")) return {QZ_STATUS_OUT_OF_MEMORY};
  if (name.starts_with("reload")) return {QZ_STATUS_IO};
  if (name.starts_with("load_plugin")) {
    // The loader's own strings give plugin; only the engine's list that cannot grow is memory.
    return {site.function.find("qz_load_plugin") != std::string::npos ? QZ_STATUS_OUT_OF_MEMORY
                                                                       : QZ_STATUS_PLUGIN};
  }
  // Tokenize steps alternate between the engine with plugins and the one without, batches the
  // other way round.
  const bool with_plugins = name == "tokenize" ? index % 2 == 0 : index % 2 == 1;
  if (with_plugins) return {QZ_STATUS_OUT_OF_MEMORY, QZ_STATUS_PLUGIN};
  // A worker whose arguments cannot be allocated cannot be started: internal.
  static const uint32_t worker_args = lineHolding("quorzel_ffi/batch.cpp", "sizeof(WorkerArgs)");
  if (name == "batch" && site.file == "quorzel_ffi/batch.cpp" && site.line == worker_args) {
    return {QZ_STATUS_INTERNAL};
  }
  return {QZ_STATUS_OUT_OF_MEMORY};
}

using qz_test::segmentStarts;

// `part` is what `whole` delivers up to a cut between two segments (tokenize) or two texts
// (batch).
bool isWholePrefix(const std::vector<Tok>& part, const std::vector<Tok>& whole, bool batch) {
  if (part.size() > whole.size() || !std::equal(part.begin(), part.end(), whole.begin())) {
    return false;
  }
  if (part.empty() || part.size() == whole.size()) return true;
  const Tok& last = part.back();
  const Tok& next = whole[part.size()];
  if (batch) return next.index != last.index;
  const std::vector<uint32_t> starts = segmentStarts(text_a + text_b);
  const auto segment = [&](uint32_t c) { return std::upper_bound(starts.begin(), starts.end(), c); };
  return segment(last.start_char) != segment(next.start_char);
}

struct Disarm {
  ~Disarm() { alloc::fault::disarm(); }
};

// The allocation sites of core/src reached by the sweep: "file:line" (the path from core/src on)
// with how often each failed.
std::map<std::string, uint64_t> g_failed_sites;

void sweep() {
  alloc::fault::failAt(0);  // disarmed, with nothing fired
  Scenario scenario;
  const std::vector<Step> clean = scenario.run();
  ASSERT_EQ(clean.size(), 18u + dense.size() * (dense.size() - 1) / 2);  // and a word per span
  for (const Step& s : clean) ASSERT_EQ(s.status, QZ_STATUS_OK) << s.name;
  // Tokenize and batch steps are told apart by their place from the first tokenize step on.
  const auto first_tokenize = static_cast<size_t>(
      std::find_if(clean.begin(), clean.end(), [](const Step& s) { return s.name == "tokenize"; }) -
      clean.begin());

  const Disarm disarm;
  alloc::fault::resetSites();
  uint64_t n = 1;
  for (;; ++n) {
    const std::vector<alloc::fault::Site> before = allSites();
    alloc::fault::failAt(n);
    const std::vector<Step> steps = scenario.run();
    const bool fired = alloc::fault::fired();
    alloc::fault::disarm();
    if (!fired) {
      ASSERT_EQ(steps.size(), clean.size());
      for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].status, clean[i].status);
        EXPECT_EQ(steps[i].tokens, clean[i].tokens);
      }
      break;
    }
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    ASSERT_FALSE(steps.empty());
    const size_t last = steps.size() - 1;
    for (size_t i = 0; i < last; ++i) EXPECT_EQ(steps[i].tokens, clean[i].tokens);
    const Step& failed = steps[last];
    const FailedSite site = failedSince(before);
    EXPECT_FALSE(site.file.empty()) << "the failed allocation is not the core's";
    SCOPED_TRACE(testing::Message() << failed.name << ", " << site.file << ":" << site.line);
    EXPECT_TRUE(expectedFailure(failed.name, last - first_tokenize, site).contains(failed.status))
        << failed.status;
    EXPECT_TRUE(isWholePrefix(failed.tokens, clean[last].tokens, failed.name == "batch"));
    if (::testing::Test::HasFailure()) break;
  }
  for (const alloc::fault::Site& site : allSites()) {
    const std::string file = coreRelative(site.file);
    if (!file.empty()) g_failed_sites[file + ":" + std::to_string(site.line)] += site.failed;
  }
  std::printf("whole-interface sweep: %llu allocation failures, %zu allocation sites of core/src\n",
              static_cast<unsigned long long>(n - 1), g_failed_sites.size());
}

TEST(WholeInterfaceFaults, EveryAllocationFailureOfTheScenario) { sweep(); }

// Every allocating call of core/src, found in the sources: "file:line" of the line that names
// the call, with the first line of its statement (a call inside a macro that spans lines is
// located at the macro's first line).
struct SourceSite {
  std::string file;
  int first_line;
  int line;
  std::string code;
};

std::vector<SourceSite> allocatingCalls() {
  const std::filesystem::path root = std::filesystem::path(QZ_SOURCE_DIR) / "core" / "src";
  // The allocator's own calls and the forwarding of List<T> and Scratch<T, N> are not sites:
  // their callers are.
  const std::set<std::string> forwarding = {"alloc.hpp", "alloc.cpp", "list.hpp", "scratch.hpp"};
  const std::regex call(R"((\balloc::(allocate|reallocate|allocateArray)\b)|)"
                        R"(((\.|->)(append|appendSlice|reserve)\())");
  std::vector<SourceSite> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string file = std::filesystem::relative(entry.path(), root).string();
    if (forwarding.contains(file)) continue;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    int statement_start = 1;
    while (std::getline(in, line)) {
      ++number;
      const std::string code = line.substr(0, line.find("//"));
      if (std::regex_search(code, call)) out.push_back({file, statement_start, number, code});
      const size_t last = code.find_last_not_of(" \t");
      if (last == std::string::npos || code[last] == ';' || code[last] == '{' ||
          code[last] == '}') {
        statement_start = number + 1;
      }
    }
  }
  return out;
}

// Allocating calls that never allocate through the C interface on this platform, and why, each
// named by its file and the text of its call. The test holds them to it: should one of them
// allocate, it must be made to fail like every other site.
struct NeverAllocating {
  const char* file;
  const char* call;
  const char* reason;
};
constexpr NeverAllocating never_allocating[] = {
    {"lexicon/trie.cpp", "if (nodes_.empty()) QZ_TRY(nodes_.append(kEmptyNode))",
     "only an insertion after a double-array load of zero states, into a base trie, which "
     "nothing inserts into after its load (the trie's own fault tests fail it)"},
    {"quorzel_ffi/binary_dict.cpp", "codepoints.reserve(code_count)",
     "the copy of a double-array that cannot be read in place: a big-endian machine, or a file "
     "buffer not aligned for u32, which the heap never returns"},
    {"quorzel_ffi/binary_dict.cpp", "base.reserve(state_count)", "as above"},
    {"quorzel_ffi/binary_dict.cpp", "check.reserve(state_count)", "as above"},
    {"quorzel_ffi/binary_dict.cpp", "nodes.reserve(state_count)", "as above"},
};

const NeverAllocating* neverAllocating(const SourceSite& call) {
  for (const NeverAllocating& entry : never_allocating) {
    if (call.file == entry.file && call.code.find(entry.call) != std::string::npos) return &entry;
  }
  return nullptr;
}

TEST(WholeInterfaceFaults, EveryAllocatingCallOfTheCoreIsMadeToFail) {
  sweep();
  const std::vector<SourceSite> calls = allocatingCalls();
  ASSERT_GT(calls.size(), 20u);
  std::set<std::string> matched;
  std::set<const NeverAllocating*> excused;
  for (const SourceSite& call : calls) {
    const std::string where = call.file + ":" + std::to_string(call.line);
    if (const NeverAllocating* entry = neverAllocating(call)) {
      EXPECT_FALSE(g_failed_sites.contains(where)) << where << " allocates after all";
      excused.insert(entry);
      continue;
    }
    bool reached = false;
    for (int line = call.first_line; line <= call.line; ++line) {
      const auto it = g_failed_sites.find(call.file + ":" + std::to_string(line));
      if (it != g_failed_sites.end() && it->second > 0) {
        reached = true;
        matched.insert(it->first);
      }
    }
    EXPECT_TRUE(reached) << call.file << ":" << call.line << " never failed in the sweep";
  }
  // And nothing allocates from a line that the search does not know as an allocating call.
  for (const auto& [site, failures] : g_failed_sites) {
    EXPECT_TRUE(matched.contains(site)) << site << " allocates but is no known allocating call";
  }
  // Every excused call still exists.
  EXPECT_EQ(excused.size(), std::size(never_allocating));
  std::printf("allocating calls in core/src: %zu, made to fail: %zu, never allocating: %zu\n",
              calls.size(), matched.size(), excused.size());
}

}  // namespace
