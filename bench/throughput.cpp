// qz_throughput: throughput, dictionary load cost and output checksums, measured the way a host
// sees the library: through quorzel.h and libquorzel.so alone.
//
// A run first measures the base dictionary (binary or text: the library tells them apart):
// its load against merely reading the file into memory, and the resident set the load keeps
// and needs at its peak, each in fresh child processes. Then it creates the engine (with the
// user dictionary, if one is given) and tokenizes every corpus line by line in each mode: with
// one qz_tokenize call per line, and with one qz_tokenize_batch call over all lines on 1, 2, 4
// and 8 threads. Every configuration runs several timed passes and reports the median.
//
// Every configuration also prints a checksum of its output, from one untimed pass: FNV-1a over
// every field of every token, with the index of its line, in delivery order. Two runs that
// print the same checksum delivered the same tokens with the same fields in the same order,
// which is what an optimisation must keep. All configurations of one corpus and mode must
// agree; a mismatch is reported and makes the exit status 1.
//
// --checksum-only prints just the checksums of every corpus in the accurate, full and search
// modes (single-threaded), for comparing the output before and after a change.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.hpp"
#include "quorzel.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- Memory figures ------------------------------------------------------------------------

// The resident set now, from /proc/self/statm (its second field, in pages), in KiB.
long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = -1;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The highest resident set of the process so far, in KiB.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- The output checksum -------------------------------------------------------------------

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct Sink {
  uint64_t hash = kFnvOffset;
  uint64_t tokens = 0;
  uint32_t line = 0;  // the line being tokenized (single-threaded passes)
  Clock::time_point first_token{};  // batch: when the delivery began

  void mix(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * kFnvPrime;
    }
  }
  void add(uint32_t text_index, const QzToken& t) {
    uint32_t score_bits;
    std::memcpy(&score_bits, &t.score, sizeof score_bits);
    mix(text_index, 4);
    mix(t.start_byte, 4);
    mix(t.end_byte, 4);
    mix(t.start_char, 4);
    mix(t.end_char, 4);
    mix(t.word_id, 4);
    mix(t.pos_id, 2);
    mix(t.source, 2);
    mix(t.flags, 2);
    mix(score_bits, 4);
    ++tokens;
  }
};

void onToken(const QzToken* token, const char*, size_t, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->add(sink->line, *token);
}

void onBatchToken(uint32_t index, const QzToken* token, const char*, size_t, void* user) {
  static_cast<Sink*>(user)->add(index, *token);
}

// The callbacks of the timed passes only count, so that the time is the library's: hashing
// every field byte by byte costs tens of nanoseconds per token, too large a share to hide in
// the figures.
void countToken(const QzToken*, const char*, size_t, void* user) {
  ++static_cast<Sink*>(user)->tokens;
}

void countBatchToken(uint32_t, const QzToken*, const char*, size_t, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->tokens++ == 0) sink->first_token = Clock::now();
}

// ---- Options -------------------------------------------------------------------------------

struct Options {
  std::string dict;
  std::string user_dict;
  std::vector<std::string> corpora;
  std::vector<std::string> modes{"accurate", "search"};
  std::vector<std::string> threads{"single", "1", "2", "4", "8"};
  int passes = 5;
  bool load_only = false;
  bool no_load = false;
  bool checksum_only = false;
};

std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string_view::npos) comma = s.size();
    if (comma > pos) out.emplace_back(s.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

[[noreturn]] void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--dict PATH] [--user-dict PATH] [--corpus PATH]...\n"
               "          [--modes accurate,full,search] [--threads single,1,2,4,8]\n"
               "          [--passes N] [--load-only | --no-load | --checksum-only]\n"
               "  --dict       base dictionary, binary or text (default $QZ_BENCH_DICT, else\n"
               "               %s)\n"
               "  --corpus     default: corpus-mixed.txt and corpus-han.txt of $QZ_BENCH_DATA\n"
               "               (default /tmp/qz-bench-data)\n"
               "  --modes      default accurate,search\n"
               "  --threads    'single' is one qz_tokenize call per line; a number is one\n"
               "               qz_tokenize_batch call over all lines on that many threads\n"
               "  --passes     timed passes per configuration, median reported (default 5)\n"
               "  --load-only  only the dictionary load figures; --no-load: all but those\n",
               argv0, QZ_BENCH_DICT_DEFAULT);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  const char* env_dict = std::getenv("QZ_BENCH_DICT");
  o.dict = env_dict != nullptr && *env_dict != '\0' ? env_dict : QZ_BENCH_DICT_DEFAULT;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    if (a == "--dict") o.dict = value();
    else if (a == "--user-dict") o.user_dict = value();
    else if (a == "--corpus") o.corpora.push_back(value());
    else if (a == "--modes") o.modes = splitList(value());
    else if (a == "--threads") o.threads = splitList(value());
    else if (a == "--passes") o.passes = std::atoi(value().c_str());
    else if (a == "--load-only") o.load_only = true;
    else if (a == "--no-load") o.no_load = true;
    else if (a == "--checksum-only") o.checksum_only = true;
    else usage(argv[0]);
  }
  if (o.corpora.empty()) {
    o.corpora = {bench_data::path("corpus-mixed.txt"), bench_data::path("corpus-han.txt")};
  }
  if (o.checksum_only) o.modes = {"accurate", "full", "search"};
  if (o.passes < 1) usage(argv[0]);
  return o;
}

std::optional<int> modeNumber(std::string_view name) {
  if (name == "accurate") return QZ_MODE_ACCURATE;
  if (name == "full") return QZ_MODE_FULL;
  if (name == "search") return QZ_MODE_SEARCH;
  return std::nullopt;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qz_throughput: %s\n", what.c_str());
  std::exit(1);
}

QzEngine* newEngine(const std::string& dict, const std::string& user_dict) {
  QzConfig config{};
  config.dict_path = dict.c_str();
  config.user_dict_path = user_dict.empty() ? nullptr : user_dict.c_str();
  QzEngine* engine = nullptr;
  const QzStatus status = qz_engine_new(&config, &engine);
  if (status != QZ_STATUS_OK) {
    die("qz_engine_new(" + dict + (user_dict.empty() ? "" : ", " + user_dict) +
        "): " + qz_status_message(status));
  }
  return engine;
}

// ---- Dictionary load -----------------------------------------------------------------------

// What one load or one read measured, in a process of its own.
struct Sample {
  double ms = 0;
  long size = 0;         // bytes read (the read only)
  long rss_before = 0;   // KiB
  long rss_after = 0;    // KiB
  long peak_after = 0;   // KiB, the process's highest resident set up to the end
};

// Runs `measure` in a child process and returns its Sample. The child is a fresh copy of this
// process while it is still small: its heap has never held a dictionary, so every load and
// every read pays for the memory it touches, as in a host that has just started. Its peak
// resident set starts at its resident set at the fork.
template <class Measure>
Sample inChild(Measure measure) {
  std::fflush(nullptr);  // the child must not write out the parent's buffered output
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    close(fds[0]);
    const Sample sample = measure();
    const bool ok = write(fds[1], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  Sample sample;
  const bool got = read(fds[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a measuring child failed");
  return sample;
}

// Reading the file into one buffer the way the library's binary reader does: fopen, fseek,
// ftell, one buffer, one fread.
Sample readOnce(const std::string& file) {
  Sample s;
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0 || (s.size = std::ftell(f)) < 0 ||
      std::fseek(f, 0, SEEK_SET) != 0) {
    die("cannot read " + file);
  }
  char* data = static_cast<char*>(std::malloc(static_cast<size_t>(s.size) + 1));
  if (data == nullptr ||
      std::fread(data, 1, static_cast<size_t>(s.size), f) != static_cast<size_t>(s.size)) {
    die("cannot read " + file);
  }
  std::fclose(f);
  s.ms = msSince(t0);
  return s;  // the buffer goes with the child process
}

Sample loadOnce(const std::string& dict) {
  Sample s;
  s.rss_before = residentKiB();
  const auto t0 = Clock::now();
  QzEngine* engine = newEngine(dict, "");
  s.ms = msSince(t0);
  s.rss_after = residentKiB();
  s.peak_after = peakKiB();
  qz_engine_free(engine);
  return s;
}

// Brings a file into the page cache through a small fixed buffer, so that every timed read
// and load finds it there.
void warmPageCache(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) die("cannot read " + file);
  static char buf[1 << 16];
  while (std::fread(buf, 1, sizeof buf, f) > 0) {
  }
  std::fclose(f);
}

// The base dictionary's load against merely reading its file, each measured in fresh
// processes (medians), and the memory the load keeps and needs at its peak.
void measureLoad(const Options& o) {
  warmPageCache(o.dict);
  std::vector<Sample> loads, reads;
  for (int k = 0; k < o.passes; ++k) {
    loads.push_back(inChild([&] { return loadOnce(o.dict); }));
    reads.push_back(inChild([&] { return readOnce(o.dict); }));
  }
  auto medianOf = [](const std::vector<Sample>& v, auto field) {
    std::vector<double> x;
    for (const Sample& s : v) x.push_back(static_cast<double>(field(s)));
    return median(x);
  };
  const double load = medianOf(loads, [](const Sample& s) { return s.ms; });
  const double read = medianOf(reads, [](const Sample& s) { return s.ms; });
  const long size = reads.front().size;
  const auto kept = static_cast<long>(
      medianOf(loads, [](const Sample& s) { return s.rss_after - s.rss_before; }));
  const auto peak = static_cast<long>(medianOf(
      loads, [](const Sample& s) { return std::max(s.peak_after, s.rss_after) - s.rss_before; }));
  const double file_kib = static_cast<double>(size) / 1024.0;
  std::printf("load     %s: %ld bytes\n", o.dict.c_str(), size);
  std::printf("load     read %.2f ms, load %.2f ms: load/read %.2f (medians of %d fresh"
              " processes each)\n", read, load, load / read, o.passes);
  std::printf("load     resident set kept by the engine %ld KiB = %.2f x file;"
              " peak during the load +%ld KiB = %.2f x file\n",
              kept, static_cast<double>(kept) / file_kib, peak,
              static_cast<double>(peak) / file_kib);
  std::printf("result load file=%s bytes=%ld read_ms=%.3f load_ms=%.3f kept_kib=%ld"
              " peak_load_kib=%ld\n", o.dict.c_str(), size, read, load, kept, peak);
}

// ---- Tokenization --------------------------------------------------------------------------

struct Corpus {
  std::string path;
  std::string text;
  std::vector<const char*> texts;
  std::vector<size_t> lens;
};

Corpus readCorpus(const std::string& path) {
  auto text = bench_data::readFile(path);
  if (!text) die("cannot read " + path);
  Corpus c{path, std::move(*text), {}, {}};
  for (std::string_view line : bench_data::lines(c.text)) {
    c.texts.push_back(line.data());
    c.lens.push_back(line.size());
  }
  return c;
}

// One pass in one configuration: "single" or a thread count for one batch call; with the
// checksum, or only counting the tokens.
Sink runPass(QzEngine* engine, const Corpus& c, int mode, const std::string& threads,
             bool checksum) {
  Sink sink;
  if (threads == "single") {
    const QzTokenCallback cb = checksum ? onToken : countToken;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      sink.line = static_cast<uint32_t>(i);
      const QzStatus s = qz_tokenize(engine, c.texts[i], c.lens[i], mode, cb, &sink);
      if (s != QZ_STATUS_OK) {
        die(c.path + " line " + std::to_string(i + 1) + ": qz_tokenize: " + qz_status_message(s));
      }
    }
  } else {
    const uint32_t n = static_cast<uint32_t>(std::strtoul(threads.c_str(), nullptr, 10));
    const QzStatus s = qz_tokenize_batch(engine, c.texts.data(), c.lens.data(), c.texts.size(),
                                         mode, n, checksum ? onBatchToken : countBatchToken,
                                         &sink);
    if (s != QZ_STATUS_OK) die(c.path + ": qz_tokenize_batch: " + qz_status_message(s));
  }
  return sink;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  for (const std::string& t : o.threads) {
    if (t != "single" && std::strtoul(t.c_str(), nullptr, 10) == 0) usage(argv[0]);
  }
  for (const std::string& m : o.modes) {
    if (!modeNumber(m)) usage(argv[0]);
  }

  if (!o.checksum_only && !o.no_load) {
    measureLoad(o);
    if (o.load_only) return 0;
  }
  QzEngine* engine = newEngine(o.dict, o.user_dict);
  const char* user = o.user_dict.empty() ? "none" : o.user_dict.c_str();

  bool mismatch = false;
  for (const std::string& path : o.corpora) {
    const Corpus c = readCorpus(path);
    const std::string name = baseName(path);
    for (const std::string& mode_name : o.modes) {
      const int mode = *modeNumber(mode_name);
      if (o.checksum_only) {
        const Sink sink = runPass(engine, c, mode, "single", true);
        std::printf("checksum corpus=%s mode=%s tokens=%" PRIu64 " checksum=%016" PRIx64 "\n",
                    name.c_str(), mode_name.c_str(), sink.tokens, sink.hash);
        continue;
      }
      std::optional<uint64_t> expected;
      for (const std::string& threads : o.threads) {
        // An untimed pass for the checksum (which warms everything up), then the timed ones.
        const Sink sums = runPass(engine, c, mode, threads, true);
        if (!expected) expected = sums.hash;
        if (sums.hash != *expected) {
          std::fprintf(stderr,
                       "qz_throughput: checksum MISMATCH: %s %s threads=%s: %016" PRIx64
                       " != %016" PRIx64 " of threads=%s\n",
                       name.c_str(), mode_name.c_str(), threads.c_str(), sums.hash, *expected,
                       o.threads.front().c_str());
          mismatch = true;
        }
        std::vector<double> ms, deliver_ms;
        for (int k = 0; k < o.passes; ++k) {
          const auto t0 = Clock::now();
          const Sink pass = runPass(engine, c, mode, threads, false);
          ms.push_back(msSince(t0));
          if (pass.tokens > 0) deliver_ms.push_back(msSince(pass.first_token));
          if (pass.tokens != sums.tokens) {
            std::fprintf(stderr, "qz_throughput: %s %s threads=%s: %" PRIu64 " tokens, then %"
                         PRIu64 "\n", name.c_str(), mode_name.c_str(), threads.c_str(),
                         sums.tokens, pass.tokens);
            mismatch = true;
          }
        }
        const double t = median(ms) / 1e3;
        // A batch delivers after its workers have ended: the time from the first callback on
        // is the delivery, which runs on the calling thread alone.
        char deliver[48] = "";
        if (threads != "single" && !deliver_ms.empty()) {
          std::snprintf(deliver, sizeof deliver, " deliver_ms=%.2f", median(deliver_ms));
        }
        std::printf("result tokenize corpus=%s mode=%s user=%s threads=%s bytes=%zu lines=%zu"
                    " tokens=%" PRIu64 " ms=%.2f%s mb_s=%.2f tokens_s=%.0f checksum=%016" PRIx64
                    "\n",
                    name.c_str(), mode_name.c_str(), user, threads.c_str(), c.text.size(),
                    c.texts.size(), sums.tokens, t * 1e3, deliver,
                    static_cast<double>(c.text.size()) / 1e6 / t,
                    static_cast<double>(sums.tokens) / t, sums.hash);
        std::fflush(stdout);
      }
    }
  }
  qz_engine_free(engine);
  std::printf("result peak rss_kib=%ld\n", peakKiB());
  return mismatch ? 1 : 0;
}
