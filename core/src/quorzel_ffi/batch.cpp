// Batch tokenization: many texts tokenized into per-text results, on worker threads or on the
// calling thread, then delivered to the host on the calling thread in index order.
//
// Workers take fixed contiguous ranges of texts and write only their own results; starting a
// thread publishes the prepared results table to it and joining it publishes what it wrote, so
// no lock or atomic is needed. Delivery waits for every worker and stops at the lowest-index
// failure, so the callbacks and the status never depend on the number of threads or on timing.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "alloc.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {

namespace {

constexpr size_t worker_stack_bytes = size_t{16} << 20;
constexpr size_t worker_guard_bytes = 4096;

// The number of processors in the calling thread's affinity mask; 1 when it cannot be read. The
// mask buffer covers the largest processor count x86-64 kernels are built for (8192).
size_t usableProcessorCount() noexcept {
  cpu_set_t sets[8];
  CPU_ZERO_S(sizeof sets, sets);
  if (sched_getaffinity(0, sizeof sets, sets) != 0) return 1;
  const int count = CPU_COUNT_S(sizeof sets, sets);
  return count > 0 ? static_cast<size_t>(count) : 1;
}

// One worker's tokens: the tokens of all its texts in one list, which grows a few times per
// call instead of once or more per text, and is released with one free. The lists stand 128
// bytes apart, so two workers' list headers, written at every append, never share a cache line.
struct WorkerTokens {
  List<QzToken> tokens;
  char padding[128 - sizeof(List<QzToken>)];
};

// The results table: one entry per text, each `ok` with no tokens until its worker writes it,
// and one token list per worker. Destroying the table frees every worker's tokens, then the
// table.
class ResultsTable {
 public:
  [[nodiscard]] static Result<ResultsTable> init(size_t count, size_t workers) noexcept {
    BatchResult* entries = alloc::allocateArray<BatchResult>(count);
    if (entries == nullptr) return fail(Error::OutOfMemory);
    for (size_t i = 0; i < count; ++i) {
      entries[i] = BatchResult{.status = QzStatus::ok, .first = 0, .count = 0};
    }
    WorkerTokens* lists = alloc::allocateArray<WorkerTokens>(workers);
    if (lists == nullptr) {
      alloc::release(entries);
      return fail(Error::OutOfMemory);
    }
    for (size_t w = 0; w < workers; ++w) ::new (&lists[w]) WorkerTokens{};
    return ResultsTable(entries, count, lists, workers);
  }

  ResultsTable(ResultsTable&& other) noexcept
      : entries_(std::exchange(other.entries_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        lists_(std::exchange(other.lists_, nullptr)),
        workers_(std::exchange(other.workers_, 0)) {}
  ResultsTable& operator=(ResultsTable&&) = delete;
  ResultsTable(const ResultsTable&) = delete;
  ResultsTable& operator=(const ResultsTable&) = delete;
  ~ResultsTable() {
    std::destroy_n(lists_, workers_);
    alloc::release(lists_);
    alloc::release(entries_);
  }

  [[nodiscard]] std::span<BatchResult> items() noexcept { return {entries_, count_}; }
  [[nodiscard]] List<QzToken>& tokens(size_t worker) noexcept { return lists_[worker].tokens; }

 private:
  ResultsTable(BatchResult* entries, size_t count, WorkerTokens* lists, size_t workers) noexcept
      : entries_(entries), count_(count), lists_(lists), workers_(workers) {}

  BatchResult* entries_;
  size_t count_;
  WorkerTokens* lists_;
  size_t workers_;
};

// What one worker thread receives: its own copy, allocated by the starting thread and released
// by the worker once copied.
struct WorkerArgs {
  const QzEngine* engine;
  const char* const* texts;
  const size_t* lens;
  std::span<BatchResult> results;
  size_t start;
  size_t end;
  Mode mode;
  List<QzToken>* tokens;
};

void* workerMain(void* raw) noexcept {
  const WorkerArgs args = *static_cast<const WorkerArgs*>(raw);
  alloc::release(raw);
  batchWorker(*args.engine, args.texts, args.lens, args.results, args.start, args.end, args.mode,
              *args.tokens);
  return nullptr;
}

// Starts `workers` joinable threads (16 MiB stack, 4096-byte guard) over contiguous ranges and
// joins them in index order. When one cannot be started, the threads already running are joined
// and the batch fails with `internal`; nothing is delivered then.
QzStatus runWorkers(const QzEngine& engine, const char* const* texts, const size_t* lens,
                    ResultsTable& table, size_t workers, Mode mode) noexcept {
  const std::span<BatchResult> results = table.items();
  pthread_t* threads = alloc::allocateArray<pthread_t>(workers);
  if (threads == nullptr) return statusFromError(Error::OutOfMemory);

  size_t started = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, worker_stack_bytes) == 0 &&
        pthread_attr_setguardsize(&attr, worker_guard_bytes) == 0 &&
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) == 0) {
      for (; started < workers; ++started) {
        const WorkerRange range = workerRange(started, workers, results.size());
        auto* args = static_cast<WorkerArgs*>(alloc::allocate(sizeof(WorkerArgs)));
        if (args == nullptr) break;
        *args = WorkerArgs{&engine, texts, lens, results, range.start, range.end, mode,
                           &table.tokens(started)};
        if (pthread_create(&threads[started], &attr, workerMain, args) != 0) {
          alloc::release(args);
          break;
        }
      }
    }
    pthread_attr_destroy(&attr);
  }

  for (size_t w = 0; w < started; ++w) pthread_join(threads[w], nullptr);
  alloc::release(threads);
  return started == workers ? QzStatus::ok : QzStatus::internal;
}

}  // namespace

size_t workerCount(uint32_t requested, size_t text_count) noexcept {
  if (text_count < 2) return 1;
  const size_t wanted = requested != 0 ? size_t{requested} : usableProcessorCount();
  return std::max<size_t>(1, std::min(wanted, text_count));
}

WorkerRange workerRange(size_t worker, size_t workers, size_t text_count) noexcept {
  QZ_INVARIANT(worker < workers);
  // Exact products: with at most 2^32 texts and fewer than 2^32 workers they fit in 64 bits.
  size_t low = 0;
  size_t high = 0;
  QZ_INVARIANT(!__builtin_mul_overflow(worker, text_count, &low));
  QZ_INVARIANT(!__builtin_mul_overflow(worker + 1, text_count, &high));
  return WorkerRange{.start = low / workers, .end = high / workers};
}

QzStatus collectSegmentedTokens(const QzEngine& engine, Bytes bytes, Mode mode,
                                List<QzToken>& out) noexcept {
  return forEachToken(engine, bytes, mode, [&out](const QzToken& token) {
    if (out.size() == out.capacity()) {
      // A worker's list grows to megabytes while every worker faults its fresh pages in at
      // once: huge pages make those faults 512 times fewer.
      const size_t capacity = out.capacity() < 8 ? 8 : 2 * out.capacity();
      if (!out.reserve(capacity)) return false;
      alloc::adviseHugePages(out.data() + out.size(), (capacity - out.size()) * sizeof(QzToken));
    }
    out.appendAssumeCapacity(token);
    return true;
  });
}

void batchWorker(const QzEngine& engine, const char* const* texts, const size_t* lens,
                 std::span<BatchResult> results, size_t start, size_t end, Mode mode,
                 List<QzToken>& tokens) noexcept {
  QZ_INVARIANT(start <= end && end <= results.size());
  for (size_t i = start; i < end; ++i) {
    BatchResult& result = results[i];
    result.first = tokens.size();
    if (texts[i] == nullptr || lens[i] > max_text_bytes) {
      result.status = QzStatus::invalid_config;
      continue;
    }
    const Bytes bytes(reinterpret_cast<const uint8_t*>(texts[i]), lens[i]);
    result.status = collectSegmentedTokens(engine, bytes, mode, tokens);
    result.count = tokens.size() - result.first;
  }
}

namespace {

// qz_tokenize_batch, in the library's own status type.
QzStatus tokenizeBatch(const QzEngine* engine, const char* const* texts, const size_t* text_lens,
                       size_t text_count, int mode, uint32_t thread_count,
                       QzBatchCallback callback, void* user_data) noexcept {
  if (engine == nullptr || texts == nullptr || text_lens == nullptr || callback == nullptr) {
    return QzStatus::invalid_config;
  }
  if (text_count == 0) return QzStatus::ok;
  const std::optional<Mode> checked_mode = modeFromAbi(mode);
  if (!checked_mode) return QzStatus::invalid_config;
  // Later texts could not be named by the callback's u32 index.
  if (text_count > max_batch_texts) return QzStatus::invalid_config;

  // Plugins run only on threads that called into the library, so a loaded plugin keeps the whole
  // batch on the calling thread.
  const size_t workers =
      engine->plugins.empty() ? workerCount(thread_count, text_count) : size_t{1};
  auto table = ResultsTable::init(text_count, workers);
  if (!table) return statusFromError(table.error());
  const std::span<BatchResult> results = table->items();

  if (workers == 1) {
    batchWorker(*engine, texts, text_lens, results, 0, text_count, *checked_mode,
                table->tokens(0));
  } else {
    const QzStatus started = runWorkers(*engine, texts, text_lens, *table, workers, *checked_mode);
    if (started != QzStatus::ok) return started;
  }

  // The workers' ranges are contiguous and in order, so text i's tokens are in the list of the
  // worker whose range holds it.
  size_t worker = 0;
  size_t worker_end = workerRange(0, workers, text_count).end;
  for (size_t i = 0; i < text_count; ++i) {
    while (i >= worker_end) worker_end = workerRange(++worker, workers, text_count).end;
    const BatchResult& result = results[i];
    if (result.status != QzStatus::ok) return result.status;
    const QzToken* const tokens = table->tokens(worker).data() + result.first;
    for (const QzToken& token : std::span(tokens, result.count)) {
      // The host gets its own copy: nothing it does through the pointer reaches the results.
      const QzToken delivered = token;
      callback(static_cast<uint32_t>(i), &delivered, texts[i], text_lens[i], user_data);
    }
  }
  return QzStatus::ok;
}

}  // namespace

}  // namespace quorzel_ffi

extern "C" QZ_API ::QzStatus qz_tokenize_batch(QzEngine* engine, const char* const* texts,
                                               const size_t* text_lens, size_t text_count,
                                               int mode, uint32_t thread_count,
                                               QzBatchCallback callback, void* user_data) {
  return quorzel_ffi::toAbi(quorzel_ffi::tokenizeBatch(engine, texts, text_lens, text_count,
                                                       mode, thread_count, callback, user_data));
}
