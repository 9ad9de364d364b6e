// qz_alloc_count: how many allocations tokenizing costs per segment and per delivered token,
// and whether the number per segment grows with the segment's length.
//
// It links the fault-injection core, whose allocator counts every allocate() and growing
// reallocate() of the process, and reads that counter around the work. For each segment length
// L it tokenizes one text made of 64 segments of exactly L code points each (L - 1 characters
// of a corpus, then a line feed, which ends the segment), and prints the allocations per
// segment of the whole qz_tokenize call, of the pipeline call alone, and of the stages that
// allocate: the lattice (buildCandidates, then the unknown edges), the best path and the
// search output. A count that stays flat while L and the tokens per segment grow means no
// allocation per token and none per character; one that climbs with L means some list grows
// step by step with the segment.
//
// Usage: qz_alloc_count [--dict PATH] [--corpus PATH]
//   --dict    base dictionary (default $QZ_BENCH_DICT, else the binary that bench/run.sh writes)
//   --corpus  where the characters come from (default corpus-han.txt of $QZ_BENCH_DATA)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alloc.hpp"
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

constexpr size_t kSegments = 64;
constexpr uint32_t kLengths[] = {2, 4, 8, 16, 32, 64, 128, 256, 512};

Bytes bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qz_alloc_count: %s\n", what.c_str());
  std::exit(1);
}

// The corpus as UTF-8 pieces of one code point each, without the code points that end a
// segment (line breaks among them), so that every piece can go anywhere inside a segment.
std::vector<std::string_view> innerCharacters(std::string_view text) {
  std::vector<std::string_view> out;
  const Bytes bytes = bytesOf(text);
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    auto decoded = utf8::nextCodepoint(bytes, i);
    if (!decoded) {
      i = start + 1;  // skip a stray byte
      continue;
    }
    const uint32_t cp = decoded->codepoint;
    if (quorzel_ffi::isSegmentBoundary(cp)) continue;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// kSegments segments of exactly `length` code points: length - 1 characters of the corpus
// from `cursor` on, then a line feed.
std::string segmentsOfLength(const std::vector<std::string_view>& pool, size_t& cursor,
                             uint32_t length) {
  std::string text;
  for (size_t s = 0; s < kSegments; ++s) {
    for (uint32_t k = 0; k + 1 < length; ++k) {
      text.append(pool[cursor]);
      cursor = (cursor + 1) % pool.size();
    }
    text.push_back('\n');
  }
  return text;
}

// Allocations made by f(), read from the fault-injection allocator's counter.
template <class F>
uint64_t allocationsOf(F&& f) {
  const uint64_t before = alloc::fault::count();
  f();
  return alloc::fault::count() - before;
}

struct Row {
  uint32_t length;
  double tokens;     // per segment
  double call;       // qz_tokenize, per segment
  double pipeline;   // Tokenizer::tokenizeMode, per segment
  double lattice;    // buildCandidates + addUnknownFallback, per segment
  double output;     // viterbi::decode or tokenizer::searchTokens, per segment
};

Row measure(const QzEngine& engine, std::string_view text, uint32_t length, bool search) {
  const int mode = search ? QZ_MODE_SEARCH : QZ_MODE_ACCURATE;
  uint64_t tokens = 0;
  auto count = [](const QzToken*, const char*, size_t, void* user) {
    ++*static_cast<uint64_t*>(user);
  };
  const uint64_t call = allocationsOf([&] {
    if (qz_tokenize(const_cast<QzEngine*>(&engine), text.data(), text.size(), mode, count,
                    &tokens) != QZ_STATUS_OK) {
      die("qz_tokenize failed");
    }
  });

  uint64_t pipeline = 0, lattice_allocs = 0, output = 0;
  const Tokenizer& tok = engine.tokenizer;
  auto iter = quorzel_ffi::SegmentIter::init(bytesOf(text));
  for (;;) {
    auto next = iter.next();
    if (!next) die("ill-formed text");
    if (!next->has_value()) break;
    const Bytes seg = (*next)->bytes;
    pipeline += allocationsOf([&] {
      if (!tok.tokenizeMode(seg, search ? Mode::search : Mode::accurate)) die("tokenizeMode");
    });
    List<QzChar> chars;
    if (!chars.reserve(seg.size())) die("out of memory");
    auto emit = [](List<QzChar>& out, QzChar ch) { return out.append(ch); };
    if (!utf8::scan(seg, chars, emit)) die("scan failed");
    Result<Lattice> lattice = fail(Error::OutOfMemory);
    lattice_allocs += allocationsOf([&] {
      lattice = lattice::buildCandidates(chars.items(), tok.trie, tok.user_trie);
      if (!lattice || !lattice::addUnknownFallback(*lattice, chars.items())) die("lattice");
    });
    output += allocationsOf([&] {
      if (search ? !tokenizer::searchTokens(*lattice, chars.items()).has_value()
                 : !viterbi::decode(*lattice).has_value()) {
        die("decode or searchTokens failed");
      }
    });
  }
  const double n = kSegments;
  return {length, static_cast<double>(tokens) / n, static_cast<double>(call) / n,
          static_cast<double>(pipeline) / n, static_cast<double>(lattice_allocs) / n,
          static_cast<double>(output) / n};
}

}  // namespace

int main(int argc, char** argv) {
  const char* env_dict = std::getenv("QZ_BENCH_DICT");
  std::string dict = env_dict != nullptr && *env_dict != '\0' ? env_dict : QZ_BENCH_DICT_DEFAULT;
  std::string corpus = bench_data::path("corpus-han.txt");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--dict") dict = argv[i + 1];
    else if (a == "--corpus") corpus = argv[i + 1];
    else die("usage: qz_alloc_count [--dict PATH] [--corpus PATH]");
  }
  if (argc % 2 == 0) die("usage: qz_alloc_count [--dict PATH] [--corpus PATH]");

  const auto text = bench_data::readFile(corpus);
  if (!text) die("cannot read " + corpus + " (run bench/run.sh)");
  const std::vector<std::string_view> pool = innerCharacters(*text);
  if (pool.empty()) die(corpus + " holds no characters");

  QzConfig config{};
  config.dict_path = dict.c_str();
  QzEngine* engine = nullptr;
  if (qz_engine_new(&config, &engine) != QZ_STATUS_OK) die("cannot load " + dict);

  std::printf("allocations per segment (%zu segments of each length, characters of %s,"
              " dictionary %s)\n", kSegments, corpus.c_str(), dict.c_str());
  bool grows = false, per_token = false;
  for (const bool search : {false, true}) {
    std::printf("\n%s mode\n", search ? "search" : "accurate");
    std::printf("%8s %10s %12s %10s %10s %10s %12s\n", "length", "tokens", "qz_tokenize",
                "pipeline", "lattice", search ? "search" : "decode", "per token");
    size_t cursor = 0;
    std::vector<Row> rows;
    for (const uint32_t length : kLengths) {
      const std::string t = segmentsOfLength(pool, cursor, length);
      const Row r = measure(*engine, t, length, search);
      rows.push_back(r);
      std::printf("%8u %10.1f %12.2f %10.2f %10.2f %10.2f %12.3f\n", r.length, r.tokens, r.call,
                  r.pipeline, r.lattice, r.output, r.tokens > 0 ? r.call / r.tokens : 0.0);
    }
    // From the short segments to the longest: the extra allocations per segment, and per
    // extra token delivered.
    const Row& lo = rows[2];  // length 8
    const Row& hi = rows.back();
    const double extra = hi.call - lo.call;
    const double extra_tokens = hi.tokens - lo.tokens;
    std::printf("length %u -> %u: %.2f -> %.2f allocations per segment (%+.2f), %.1f -> %.1f "
                "tokens per segment: %.3f extra allocations per extra token\n",
                lo.length, hi.length, lo.call, hi.call, extra, lo.tokens, hi.tokens,
                extra_tokens > 0 ? extra / extra_tokens : 0.0);
    grows = grows || extra >= 1.0;
    per_token = per_token || (extra_tokens > 0 && extra / extra_tokens >= 0.5);
  }
  std::printf("\nverdict: allocations per segment %s with the segment length; %s\n",
              grows ? "GROW" : "do not grow",
              per_token ? "about one allocation or more per token" : "no allocation per token");
  qz_engine_free(engine);
  return 0;
}
