// quorzel_bench: one Google Benchmark per stage of the pipeline, on the benchmark corpora.
//
// Every stage runs on what it meets in a real run: the segments that the engine's own segment
// iterator cuts from corpus-mixed.txt and corpus-han.txt, the tries that the engine's own
// dictionary readers build (the binary base dictionary as a double-array, the text word lists
// as pointer tries), the lattices that buildCandidates makes from them. Nothing here measures a
// stand-in for library code.
//
// Data: $QZ_BENCH_DATA (default /tmp/qz-bench-data), filled by ../shared/bench/make-data.sh;
// the binary base dictionary: $QZ_BENCH_DICT (default: words-large.qzdict in the build folder,
// where bench/run.sh writes it). A benchmark whose data is missing is reported as skipped.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bench_data.hpp"
#include "decoder/viterbi.hpp"
#include "lattice/lattice.hpp"
#include "list.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"
#include "tokenizer.hpp"
#include "types.hpp"

namespace {

Bytes bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// ---- Fixtures: built once per process, on first use --------------------------------------

// A failure to set up a fixture, reported through SkipWithError.
struct Missing {
  std::string why;
};

template <class T>
using Loaded = std::variant<std::unique_ptr<T>, Missing>;

// A corpus cut into the engine's segments, each scanned into its characters.
struct Corpus {
  std::string text;
  std::vector<std::string_view> lines;
  std::vector<Bytes> segments;
  std::vector<List<QzChar>> chars;  // one list per segment
  size_t char_count = 0;
};

Loaded<Corpus> loadCorpus(const std::string& file) {
  auto text = bench_data::readFile(bench_data::path(file));
  if (!text) return Missing{"cannot read " + bench_data::path(file) + " (run bench/run.sh)"};
  auto corpus = std::make_unique<Corpus>();
  corpus->text = std::move(*text);
  corpus->lines = bench_data::lines(corpus->text);
  auto iter = quorzel_ffi::SegmentIter::init(bytesOf(corpus->text));
  for (;;) {
    auto next = iter.next();
    if (!next) return Missing{file + ": ill-formed UTF-8 at byte " + std::to_string(iter.byte_pos)};
    if (!next->has_value()) break;
    const Bytes seg = (*next)->bytes;
    List<QzChar> chars;
    if (!chars.reserve(seg.size())) return Missing{"out of memory"};
    auto emit = [](List<QzChar>& out, QzChar ch) { return out.append(ch); };
    if (!utf8::scan(seg, chars, emit)) return Missing{file + ": scan failed"};
    corpus->char_count += chars.size();
    corpus->segments.push_back(seg);
    corpus->chars.push_back(std::move(chars));
  }
  return corpus;
}

// An engine made through the C interface of the static core, so that its tries are the ones
// the library's readers build; the stage benchmarks reach into them.
struct Engine {
  QzEngine* handle = nullptr;
  explicit Engine(QzEngine* e) : handle(e) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { qz_engine_free(handle); }
  const Tokenizer& tokenizer() const { return handle->tokenizer; }
};

std::string binaryDictPath() {
  const char* env = std::getenv("QZ_BENCH_DICT");
  return env != nullptr && *env != '\0' ? env : QZ_BENCH_DICT_DEFAULT;
}

// The engines by name: "dat" (binary base dictionary), "dat+user" (and user-words.txt),
// "text-words" and "text-large" (words.txt, words-large.txt read as text: pointer tries).
Loaded<Engine> loadEngine(const std::string& name) {
  std::string base, user;
  if (name == "dat" || name == "dat+user") {
    base = binaryDictPath();
    if (!bench_data::readable(base)) {
      return Missing{"no binary dictionary " + base +
                     " (bench/run.sh writes it; or set QZ_BENCH_DICT)"};
    }
    if (name == "dat+user") user = bench_data::path("user-words.txt");
  } else if (name == "text-words") {
    base = bench_data::path("words.txt");
  } else if (name == "text-large") {
    base = bench_data::path("words-large.txt");
  } else {
    return Missing{"no engine " + name};
  }
  QzConfig config{};
  config.dict_path = base.c_str();
  config.user_dict_path = user.empty() ? nullptr : user.c_str();
  QzEngine* engine = nullptr;
  const QzStatus status = qz_engine_new(&config, &engine);
  if (status != QZ_STATUS_OK) {
    return Missing{"qz_engine_new(" + base + (user.empty() ? "" : ", " + user) +
                   "): " + qz_status_message(status)};
  }
  return std::make_unique<Engine>(engine);
}

// Lattices complete as the decoder and the search output receive them (unknown edges
// included), for every fourth segment of a corpus: a sample spread over the whole corpus that
// keeps the memory of the stored lattices modest.
struct Lattices {
  std::vector<Lattice> lattices;
  std::vector<size_t> segment;  // index into Corpus::segments
  size_t bytes = 0;
  size_t edges = 0;
};

Loaded<Lattices> buildLattices(const Corpus& corpus, const Tokenizer& tok) {
  auto out = std::make_unique<Lattices>();
  for (size_t i = 0; i < corpus.segments.size(); i += 4) {
    const auto chars = corpus.chars[i].items();
    auto lattice = lattice::buildCandidates(chars, tok.trie, tok.user_trie);
    if (!lattice || !lattice::addUnknownFallback(*lattice, chars)) return Missing{"out of memory"};
    out->bytes += corpus.segments[i].size();
    out->edges += lattice->edges().size();
    out->lattices.push_back(std::move(*lattice));
    out->segment.push_back(i);
  }
  return out;
}

template <class T, class Make>
const T* cached(std::map<std::string, Loaded<T>>& cache, const std::string& key, Make make,
                benchmark::State& state) {
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make()).first;
  if (auto* missing = std::get_if<Missing>(&it->second)) {
    state.SkipWithError(missing->why.c_str());
    return nullptr;
  }
  return std::get<std::unique_ptr<T>>(it->second).get();
}

const Corpus* corpus(const std::string& name, benchmark::State& state) {
  static std::map<std::string, Loaded<Corpus>> cache;
  return cached(cache, name, [&] { return loadCorpus("corpus-" + name + ".txt"); }, state);
}

const Engine* engine(const std::string& name, benchmark::State& state) {
  static std::map<std::string, Loaded<Engine>> cache;
  return cached(cache, name, [&] { return loadEngine(name); }, state);
}

const Lattices* lattices(const std::string& corpus_name, benchmark::State& state) {
  static std::map<std::string, Loaded<Lattices>> cache;
  const Corpus* c = corpus(corpus_name, state);
  const Engine* e = c == nullptr ? nullptr : engine("dat", state);
  if (e == nullptr) return nullptr;
  return cached(cache, corpus_name, [&] { return buildLattices(*c, e->tokenizer()); }, state);
}

// ---- The stages ---------------------------------------------------------------------------

// Decoding and classifying every segment into a list that has room for it, as the pipeline's
// scan does (without the list's growth, which is the pipeline's own cost).
void scanBench(benchmark::State& state, std::string corpus_name) {
  const Corpus* c = corpus(corpus_name, state);
  if (c == nullptr) return;
  List<QzChar> chars;
  if (!chars.reserve(512)) return state.SkipWithError("out of memory");
  auto emit = [](List<QzChar>& out, QzChar ch) -> Result<void> {
    out.appendAssumeCapacity(ch);
    return {};
  };
  for (auto _ : state) {
    for (const Bytes seg : c->segments) {
      chars.clear();
      if (!utf8::scan(seg, chars, emit)) return state.SkipWithError("scan failed");
      benchmark::DoNotOptimize(chars.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c->char_count));
}

// The dictionary matcher's walk without its edges: from every character of every segment, one
// child() step per character until the trie has no transition. Items are child() calls.
void childBench(benchmark::State& state, std::string engine_name, std::string corpus_name) {
  const Corpus* c = corpus(corpus_name, state);
  const Engine* e = c == nullptr ? nullptr : engine(engine_name, state);
  if (e == nullptr) return;
  const TempTrie& trie = e->tokenizer().trie;
  uint64_t steps = 0, words = 0;
  for (auto _ : state) {
    steps = words = 0;
    for (const List<QzChar>& chars : c->chars) {
      const size_t n = chars.size();
      for (size_t s = 0; s < n; ++s) {
        uint32_t node = 0;
        for (size_t i = s; i < n; ++i) {
          ++steps;
          const auto next = trie.child(node, chars[i].codepoint);
          if (!next) break;
          node = *next;
          words += trie.wordId(node) != 0;
        }
      }
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
  state.counters["steps/char"] = static_cast<double>(steps) / static_cast<double>(c->char_count);
  state.counters["words/char"] = static_cast<double>(words) / static_cast<double>(c->char_count);
}

// User matches, base matches and ASCII terms of every segment into a fresh lattice.
void buildCandidatesBench(benchmark::State& state, std::string engine_name,
                          std::string corpus_name) {
  const Corpus* c = corpus(corpus_name, state);
  const Engine* e = c == nullptr ? nullptr : engine(engine_name, state);
  if (e == nullptr) return;
  const Tokenizer& tok = e->tokenizer();
  size_t edges = 0;
  for (auto _ : state) {
    edges = 0;
    for (const List<QzChar>& chars : c->chars) {
      auto lattice = lattice::buildCandidates(chars.items(), tok.trie, tok.user_trie);
      if (!lattice) return state.SkipWithError("out of memory");
      edges += lattice->edges().size();
    }
    benchmark::DoNotOptimize(edges);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->text.size()));
  state.counters["edges/char"] = static_cast<double>(edges) / static_cast<double>(c->char_count);
}

// The best path of complete lattices (base dictionary only). Items are lattice edges.
void decodeBench(benchmark::State& state, std::string corpus_name) {
  const Lattices* l = lattices(corpus_name, state);
  if (l == nullptr) return;
  for (auto _ : state) {
    for (const Lattice& lattice : l->lattices) {
      auto path = viterbi::decode(lattice);
      if (!path) return state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(path->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l->bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l->edges));
}

// The search output of complete lattices (base dictionary only). Items are lattice edges.
void searchTokensBench(benchmark::State& state, std::string corpus_name) {
  const Corpus* c = corpus(corpus_name, state);
  const Lattices* l = c == nullptr ? nullptr : lattices(corpus_name, state);
  if (l == nullptr) return;
  for (auto _ : state) {
    for (size_t k = 0; k < l->lattices.size(); ++k) {
      auto tokens = tokenizer::searchTokens(l->lattices[k], c->chars[l->segment[k]].items());
      if (!tokens) return state.SkipWithError("searchTokens failed");
      benchmark::DoNotOptimize(tokens->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l->bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l->edges));
}

// The whole C call on every line of a corpus, as a host makes it. Items are tokens delivered.
void tokenizeBench(benchmark::State& state, std::string engine_name, std::string corpus_name,
                   int mode) {
  const Corpus* c = corpus(corpus_name, state);
  const Engine* e = c == nullptr ? nullptr : engine(engine_name, state);
  if (e == nullptr) return;
  uint64_t tokens = 0;
  auto count = [](const QzToken*, const char*, size_t, void* user) {
    ++*static_cast<uint64_t*>(user);
  };
  for (auto _ : state) {
    tokens = 0;
    for (std::string_view line : c->lines) {
      if (qz_tokenize(e->handle, line.data(), line.size(), mode, count, &tokens) !=
          QZ_STATUS_OK) {
        return state.SkipWithError("qz_tokenize failed");
      }
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens));
}

}  // namespace

int main(int argc, char** argv) {
  const char* corpora[] = {"mixed", "han"};
  for (std::string c : corpora) {
    benchmark::RegisterBenchmark(("utf8::scan/" + c).c_str(), scanBench, c);
    for (std::string e : {"text-words", "text-large"}) {
      benchmark::RegisterBenchmark(("TempTrie::child/pointer/" + e + "/" + c).c_str(),
                                   childBench, e, c);
    }
    benchmark::RegisterBenchmark(("TempTrie::child/double-array/" + c).c_str(), childBench,
                                 std::string("dat"), c);
    for (std::string e : {"dat", "dat+user"}) {
      benchmark::RegisterBenchmark(("lattice::buildCandidates/" + e + "/" + c).c_str(),
                                   buildCandidatesBench, e, c);
    }
    benchmark::RegisterBenchmark(("viterbi::decode/" + c).c_str(), decodeBench, c);
    benchmark::RegisterBenchmark(("tokenizer::searchTokens/" + c).c_str(), searchTokensBench, c);
    const std::pair<const char*, int> modes[] = {
        {"accurate", QZ_MODE_ACCURATE}, {"full", QZ_MODE_FULL}, {"search", QZ_MODE_SEARCH}};
    for (auto [name, mode] : modes) {
      benchmark::RegisterBenchmark(("qz_tokenize/" + std::string(name) + "/dat/" + c).c_str(),
                                   tokenizeBench, std::string("dat"), c, mode);
    }
    benchmark::RegisterBenchmark(("qz_tokenize/accurate/dat+user/" + c).c_str(), tokenizeBench,
                                 std::string("dat+user"), c, int{QZ_MODE_ACCURATE});
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
