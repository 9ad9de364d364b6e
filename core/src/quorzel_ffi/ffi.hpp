// The root module: the engine behind the C interface and the internal functions that the
// exported qz_* calls share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "error.hpp"
#include "list.hpp"
#include "plugin/loader.hpp"
#include "quorzel.h"
#include "tokenizer.hpp"
#include "types.hpp"

// The engine behind the host's opaque handle; allocated with the library's allocator.
struct QzEngine {
  Tokenizer tokenizer;
  List<LoadedPlugin> plugins;  // load order
  uint32_t next_word_id;       // never 0
};

namespace quorzel_ffi {

// The C result codes, with the names the library uses internally.
enum class QzStatus : int {
  ok = QZ_STATUS_OK,
  invalid_utf8 = QZ_STATUS_INVALID_UTF8,
  out_of_memory = QZ_STATUS_OUT_OF_MEMORY,
  invalid_config = QZ_STATUS_INVALID_CONFIG,
  io = QZ_STATUS_IO,
  plugin = QZ_STATUS_PLUGIN,
  internal = QZ_STATUS_INTERNAL,
};

[[nodiscard]] constexpr ::QzStatus toAbi(QzStatus status) noexcept {
  return static_cast<::QzStatus>(status);
}

// The longest text a tokenize call accepts: every byte offset and character position of a text
// is a u32, so a text must be shorter than 4 GiB.
inline constexpr size_t max_text_bytes = UINT32_MAX;
// The most texts one batch accepts: the callback names a text by a u32 index.
inline constexpr size_t max_batch_texts = size_t{UINT32_MAX} + 1;

// Which trie a dictionary file feeds.
enum class DictTarget : uint8_t { base = 0, user = 1 };

// ---- engine.cpp ----
[[nodiscard]] QzStatus statusFromError(Error err) noexcept;
[[nodiscard]] std::optional<Mode> modeFromAbi(int mode) noexcept;

// ---- segment.cpp ----
struct Segment {
  Bytes bytes;  // a view into the host's text
  uint32_t start_byte;
  uint32_t start_char;
};

// A segment closes after this many code points when no boundary closed it earlier.
inline constexpr uint32_t max_segment_chars = 512;

struct SegmentIter {
  Bytes bytes;
  size_t byte_pos;
  uint32_t char_pos;

  [[nodiscard]] static SegmentIter init(Bytes bytes) noexcept;
  // The next segment (validated in full), none at the end, or InvalidUtf8 with the position
  // unchanged.
  [[nodiscard]] Result<std::optional<Segment>> next() noexcept;
  // next(), also keeping the characters it decodes: chars[0, count) become exactly what
  // utf8::scan gives for the segment's bytes (offsets and indices within the segment), so the
  // segment need not be decoded twice. On failure the room holds nothing of use.
  [[nodiscard]] Result<std::optional<Segment>> next(std::span<QzChar, max_segment_chars> chars,
                                                    uint32_t& count) noexcept;
};

[[nodiscard]] bool isSegmentBoundary(uint32_t cp) noexcept;
// The edges of one segment, through the plugin hook when any plugin is loaded; chars are the
// segment's characters as utf8::scan gives them.
[[nodiscard]] Result<List<QzEdge>> tokenizeWithPlugins(const QzEngine& engine, Bytes bytes,
                                                       std::span<const QzChar> chars,
                                                       Mode mode) noexcept;
// The engine's candidate hook (tokenizeWithPlugins.add): every plugin in load order.
[[nodiscard]] Result<void> addPluginCandidates(void* engine, Bytes text,
                                               std::span<const QzChar> chars,
                                               Lattice& lattice) noexcept;
[[nodiscard]] QzToken toAbiToken(const QzEdge& edge, uint32_t byte_base,
                                 uint32_t char_base) noexcept;
[[nodiscard]] QzStatus tokenizeSegmented(const QzEngine& engine, Bytes bytes, Mode mode,
                                         QzTokenCallback cb, void* user_data) noexcept;

// The segment loop that single and batch tokenization share: cuts `bytes` into segments one at a
// time, tokenizes each and hands its tokens, with whole-text positions and in list order, to
// emit(const QzToken&), which returns false when it cannot keep the token (the loop then ends
// with out_of_memory). The next segment is cut only after every token of the previous one.
template <class Emit>
[[nodiscard]] QzStatus forEachToken(const QzEngine& engine, Bytes bytes, Mode mode,
                                    Emit emit) noexcept {
  SegmentIter iter = SegmentIter::init(bytes);
  QzChar chars[max_segment_chars];
  for (;;) {
    uint32_t char_count = 0;
    const auto segment = iter.next(chars, char_count);
    if (!segment) return statusFromError(segment.error());
    if (!segment->has_value()) return QzStatus::ok;
    const Segment& seg = **segment;
    const auto edges = tokenizeWithPlugins(engine, seg.bytes, {chars, char_count}, mode);
    if (!edges) return statusFromError(edges.error());
    for (const QzEdge& edge : edges->items()) {
      if (!emit(toAbiToken(edge, seg.start_byte, seg.start_char))) return QzStatus::out_of_memory;
    }
  }
}

// ---- batch.cpp ----
// The outcome of one batch text: its status and where its tokens lie in the token list of the
// worker that handled it (tokens [first, first + count) of that list).
struct BatchResult {
  QzStatus status;
  size_t first;
  size_t count;
};

// The number of workers for a batch: never 0, never more than text_count (when it is at least
// 1); `requested` 0 asks for one per processor of the calling thread's affinity mask, any other
// value is taken as it is, not capped by the processor count.
[[nodiscard]] size_t workerCount(uint32_t requested, size_t text_count) noexcept;

// The contiguous range of texts [start, end) of worker `worker` of `workers`:
// floor(worker * text_count / workers) .. floor((worker + 1) * text_count / workers).
struct WorkerRange {
  size_t start;
  size_t end;
};
[[nodiscard]] WorkerRange workerRange(size_t worker, size_t workers, size_t text_count) noexcept;

// Tokenizes texts[start] .. texts[end - 1] into their entries of `results`: a null text or one
// of 4 GiB or more gets invalid_config (its length unread when it is null); every text of the
// range is handled whatever the others give. Writes no entry outside the range.
// The tokens of every text of the range are appended to `tokens`, one text after the other.
void batchWorker(const QzEngine& engine, const char* const* texts, const size_t* lens,
                 std::span<BatchResult> results, size_t start, size_t end, Mode mode,
                 List<QzToken>& tokens) noexcept;
// The segment loop of one batch text: appends its tokens to `out` (never cleared, so after a
// failure it keeps the tokens appended before it) and returns its status.
[[nodiscard]] QzStatus collectSegmentedTokens(const QzEngine& engine, Bytes bytes, Mode mode,
                                              List<QzToken>& out) noexcept;

// ---- words.cpp ----
[[nodiscard]] uint32_t allocWordId(QzEngine& engine) noexcept;
[[nodiscard]] Result<void> loadDictFile(QzEngine& engine, const char* path,
                                        DictTarget target) noexcept;
[[nodiscard]] Result<bool> isBinaryDict(const char* path) noexcept;

// ---- binary_dict.cpp ----
inline constexpr uint8_t dict_magic_v4[8] = {'Q', 'Z', 'D', 'I', 'C', 'T', '1', 0};
[[nodiscard]] Result<void> loadBinaryDictFile(QzEngine& engine, const char* path,
                                              DictTarget target) noexcept;
[[nodiscard]] Result<void> loadBinaryDict(QzEngine& engine, Bytes data,
                                          DictTarget target) noexcept;
[[nodiscard]] Result<void> skipDat(Bytes data, size_t& offset, uint32_t code_count,
                                   uint32_t state_count) noexcept;
[[nodiscard]] Result<void> loadV2Entries(QzEngine& engine, Bytes data, size_t& offset,
                                         uint32_t entry_count) noexcept;
[[nodiscard]] std::optional<uint16_t> readU16(Bytes data, size_t& offset) noexcept;
[[nodiscard]] std::optional<uint32_t> readU32(Bytes data, size_t& offset) noexcept;

// ---- text_dict.cpp ----
[[nodiscard]] Result<void> loadTextDictFile(QzEngine& engine, const char* path,
                                            DictTarget target) noexcept;

// ---- score_number.cpp ----
// The value of a score text by the score grammar, correctly rounded to f32; none when the text
// is no number.
[[nodiscard]] std::optional<float> parseScoreNumber(Bytes text) noexcept;

}  // namespace quorzel_ffi
