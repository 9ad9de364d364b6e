#include "tokenizer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "decoder/viterbi.hpp"
#include "matcher/matcher.hpp"
#include "matcher/rule_matcher.hpp"
#include "scanner/utf8.hpp"
#include "scratch.hpp"

// ---- Tokenizer ------------------------------------------------------------------------------

Tokenizer::Tokenizer(TempTrie base, TempTrie user) noexcept
    : trie(std::move(base)), user_trie(std::move(user)) {}

// Members are destroyed in reverse order: the user trie, then the base trie.
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::init() noexcept {
  QZ_TRY_ASSIGN(TempTrie base, TempTrie::init());
  // A failure here releases the base trie on return.
  QZ_TRY_ASSIGN(TempTrie user, TempTrie::init());
  return Tokenizer(std::move(base), std::move(user));
}

Result<void> Tokenizer::addWord(Bytes word, uint32_t word_id, float score,
                                uint16_t pos_id) noexcept {
  return user_trie.insert(word, word_id, score, pos_id);
}

Result<void> Tokenizer::addBaseWord(Bytes word, uint32_t word_id, float score,
                                    uint16_t pos_id) noexcept {
  return trie.insert(word, word_id, score, pos_id);
}

Result<void> Tokenizer::loadDatDict(std::span<const TempTrie::DatNode> nodes,
                                    std::span<const uint32_t> codepoints,
                                    std::span<const uint32_t> base,
                                    std::span<const uint32_t> check) noexcept {
  return trie.loadDat(nodes, codepoints, base, check);
}

bool Tokenizer::isDictEmpty() const noexcept { return trie.isEmpty(); }

namespace {

// A text of up to this many characters (every segment the library cuts) keeps its characters on
// the stack.
constexpr size_t kStackChars = 512;
// The search output's index of kept texts stays on the stack up to this many slots (8 KiB),
// enough for the offers of all but the longest and densest segments.
constexpr size_t kStackSearchSlots = 1024;

// The sink of the scan: characters stored into room sized for the text's lead bytes, an upper
// bound of its characters, so no store can overrun it.
struct ScanCtx {
  QzChar* data;
  size_t size;
  size_t capacity;
};

// A function object, so that the scan inlines it.
constexpr auto scanEmit = [](ScanCtx& ctx, QzChar ch) noexcept -> Result<void> {
  QZ_INVARIANT(ctx.size < ctx.capacity);
  ctx.data[ctx.size++] = ch;
  return {};
};

// An upper bound of the characters of a text: every character has exactly one byte that is not
// a continuation byte. Reserving it up front lets the scan fill the list without growing it.
size_t leadByteCount(Bytes text) noexcept {
  size_t count = 0;
  for (const uint8_t b : text) count += (b & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

Result<List<QzEdge>> Tokenizer::tokenizeMode(Bytes text, Mode mode) const noexcept {
  return scanThen(text, mode, nullptr, nullptr);
}

Result<List<QzEdge>> Tokenizer::tokenizeModeWithCandidates(
    Bytes text, Mode mode, void* candidate_ctx, AddCandidatesFn addCandidates) const noexcept {
  QZ_INVARIANT(addCandidates != nullptr);
  return scanThen(text, mode, candidate_ctx, addCandidates);
}

// The per-call objects are locals made in the order characters, lattice, path, so every return
// releases them in the reverse order; only the returned list survives the call.
Result<List<QzEdge>> Tokenizer::scanThen(Bytes text, Mode mode, void* candidate_ctx,
                                         AddCandidatesFn addCandidates) const noexcept {
  // Every offset is u32; a text whose end offset does not fit cannot be described.
  if (text.size() > UINT32_MAX) return fail(Error::OutOfMemory);

  Scratch<QzChar, kStackChars> char_room;
  QZ_TRY(char_room.init(leadByteCount(text)));
  ScanCtx scan_ctx{.data = char_room.data(), .size = 0, .capacity = char_room.items().size()};
  QZ_TRY(utf8::scan(text, scan_ctx, scanEmit));
  return tokenizeScanned(text, std::span<const QzChar>(scan_ctx.data, scan_ctx.size), mode,
                         candidate_ctx, addCandidates);
}

Result<List<QzEdge>> Tokenizer::tokenizeScanned(Bytes text, std::span<const QzChar> chars,
                                                Mode mode, void* candidate_ctx,
                                                AddCandidatesFn addCandidates) const noexcept {
  QZ_INVARIANT(chars.size() <= text.size());
  // Without a hook nothing but the matchers adds edges, and the search output and the best path
  // are both made while the matchers run, without a lattice.
  if (mode == Mode::search && addCandidates == nullptr) {
    return tokenizer::searchCandidates(chars, trie, user_trie);
  }
  if (addCandidates == nullptr) {
    QZ_TRY_ASSIGN(List<QzEdge> path, viterbi::decodeCandidates(chars, trie, user_trie));
    QZ_TRY(tokenizer::ensureCompletePath(path.items(), static_cast<uint32_t>(chars.size())));
    tokenizer::filterSpaces(path, chars);
    return path;
  }

  QZ_TRY_ASSIGN(Lattice lattice, lattice::buildCandidates(chars, trie, user_trie));
  QZ_TRY(addCandidates(candidate_ctx, text, chars, lattice));
  // The search output passes over unknown edges (and makes no n-grams of them), and nothing
  // else sees the lattice after the hook: they are needed only on the way to a best path.
  if (mode == Mode::search) return tokenizer::searchTokens(lattice, chars);
  QZ_TRY(lattice::addUnknownFallback(lattice, chars));

  QZ_TRY_ASSIGN(List<QzEdge> path, viterbi::decode(lattice));
  QZ_TRY(tokenizer::ensureCompletePath(path.items(), lattice.charLen()));
  tokenizer::filterSpaces(path, chars);
  return path;
}

namespace tokenizer {

// ---- Best-path checks and whitespace removal ----------------------------------------------

Result<void> ensureCompletePath(std::span<const QzEdge> edges, uint32_t char_len) noexcept {
  uint32_t cursor = 0;
  for (const QzEdge& edge : edges) {
    if (edge.start_char != cursor || edge.start_char >= edge.end_char) {
      return fail(Error::NoPath);
    }
    cursor = edge.end_char;
  }
  if (cursor != char_len) return fail(Error::NoPath);
  return {};
}

bool isSpaceEdge(const QzEdge& edge, std::span<const QzChar> chars) noexcept {
  QZ_INVARIANT(edge.start_char <= edge.end_char && edge.end_char <= chars.size());
  for (uint32_t i = edge.start_char; i < edge.end_char; ++i) {
    if (chars[i].char_class != QzCharClass::space) return false;
  }
  return true;
}

void filterSpaces(List<QzEdge>& edges, std::span<const QzChar> chars) noexcept {
  size_t kept = 0;
  for (const QzEdge& edge : edges.items()) {
    if (!isSpaceEdge(edge, chars)) edges[kept++] = edge;
  }
  edges.truncate(kept);
}

// ---- Search output --------------------------------------------------------------------------

namespace {

constexpr uint32_t kMinSearchLength = 2;
constexpr uint32_t kMinNgramParentLength = 3;
constexpr float kNgramPenalty = 1.0f;

uint32_t edgeLength(const QzEdge& edge) noexcept { return edge.end_char - edge.start_char; }

// True when addSearchNgrams makes n-grams of the edge. han_before, when not empty, holds the
// number of Han characters before each position (chars.size() + 1 entries), which answers
// isHanEdge without a look at the characters.
bool hasNgrams(const QzEdge& edge, std::span<const QzChar> chars,
               std::span<const uint32_t> han_before) noexcept {
  if (edge.source == QzSource::unknown || edgeLength(edge) < kMinNgramParentLength) return false;
  if (han_before.empty()) return isHanEdge(edge, chars);
  QZ_INVARIANT(edge.end_char < han_before.size());
  return han_before[edge.end_char] - han_before[edge.start_char] == edgeLength(edge);
}

// The number of tokens searchTokens offers before removing repeated texts: an upper bound of
// its output, so that the output is allocated once.
size_t searchOfferCount(std::span<const QzEdge> edges, std::span<const QzChar> chars,
                        std::span<const uint32_t> han_before) noexcept {
  size_t count = 0;
  for (const QzEdge& edge : edges) {
    const uint32_t length = edgeLength(edge);
    if (edge.source != QzSource::unknown && length >= kMinSearchLength) ++count;
    if (hasNgrams(edge, chars, han_before)) count += (length - 1) + (length > 3 ? length - 2 : 0);
  }
  return count;
}

// Merges the sorted runs [first, middle) and [middle, last) in place, stably, by rotations
// (O(n log n) moves, no buffer).
void mergeInPlace(QzEdge* first, QzEdge* middle, QzEdge* last) noexcept {
  const size_t len1 = static_cast<size_t>(middle - first);
  const size_t len2 = static_cast<size_t>(last - middle);
  if (len1 == 0 || len2 == 0 || !edgeLessThan(*middle, *(middle - 1))) return;
  if (len1 + len2 == 2) {
    std::swap(*first, *middle);
    return;
  }
  QzEdge* first_cut;
  QzEdge* second_cut;
  if (len1 > len2) {
    first_cut = first + len1 / 2;
    second_cut = std::lower_bound(middle, last, *first_cut, edgeLessThan);
  } else {
    second_cut = middle + len2 / 2;
    first_cut = std::upper_bound(first, middle, *second_cut, edgeLessThan);
  }
  QzEdge* const new_middle = std::rotate(first_cut, middle, second_cut);
  mergeInPlace(first, first_cut, new_middle);
  mergeInPlace(new_middle, second_cut, last);
}

}  // namespace

// Insertion sort of short runs, then in-place merges of doubling width: stable and without any
// allocation. The recursion of a merge is O(log n) deep. The runs are long enough to hold the
// whole output of most segments, which comes nearly sorted, so that it needs no merge at all.
void stableSortEdges(std::span<QzEdge> edges) noexcept {
  constexpr size_t kRun = 256;
  const size_t n = edges.size();
  QzEdge* const data = edges.data();
  for (size_t begin = 0; begin < n; begin += kRun) {
    const size_t end = std::min(begin + kRun, n);
    for (size_t i = begin + 1; i < end; ++i) {
      // Most entries already follow the one before them and stay where they are.
      if (!edgeLessThan(data[i], data[i - 1])) continue;
      const QzEdge item = data[i];
      size_t j = i;
      for (; j > begin && edgeLessThan(item, data[j - 1]); --j) data[j] = data[j - 1];
      data[j] = item;
    }
  }
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t begin = 0; begin < n && n - begin > width; begin += 2 * width) {
      const size_t end = std::min(begin + 2 * width, n);
      mergeInPlace(data + begin, data + begin + width, data + end);
    }
  }
}

namespace {

// Moves the index of kept texts into a table twice as large, or makes the first one. Fails with
// OutOfMemory, leaving the index as it was.
[[gnu::noinline]] Result<void> growSlots(SearchOutput& out) noexcept {
  // Entries are numbered in u32 (0 marks a free slot), and an index holds at most half as many
  // entries as slots.
  if (out.slots.size() > UINT32_MAX / 2) return fail(Error::OutOfMemory);
  const size_t size = out.slots.empty() ? 16 : 2 * out.slots.size();
  List<SearchSlot> grown;
  QZ_TRY(grown.reserve(size));
  for (size_t i = 0; i < size; ++i) grown.appendAssumeCapacity({.fingerprint = 0, .entry = 0});
  const size_t mask = size - 1;
  for (const SearchSlot& used : out.slots) {
    if (used.entry == 0) continue;
    size_t slot = used.fingerprint & mask;
    while (grown[slot].entry != 0) slot = (slot + 1) & mask;
    grown[slot] = used;
  }
  out.grown_slots = std::move(grown);
  out.slots = out.grown_slots.items();
  return {};
}

// The bodies of appendSearchToken and addNgrams, inlined into the loop that offers every token of
// a segment: most offers end within a few instructions, and a call each would cost more.
[[gnu::always_inline]] inline Result<void> offer(SearchOutput& out, const QzEdge& edge,
                                                  std::span<const QzChar> chars) noexcept {
  const uint32_t length = edgeLength(edge);
  if (length < kMinSearchLength) return {};
  // The span's bit is set once the offer is settled, whichever way.
  uint8_t* offered = nullptr;
  uint8_t offered_bit = 0;
  if (length <= 3 && !out.short_spans.empty()) {
    QZ_INVARIANT(edge.start_char < out.short_spans.size());
    offered = &out.short_spans[edge.start_char];
    offered_bit = static_cast<uint8_t>(1u << (length - 2));
    if ((*offered & offered_bit) != 0) return {};
  }
  const auto settle = [&]() noexcept {
    if (offered != nullptr) *offered |= offered_bit;
  };
  // The first token offered for a text keeps it, with all its fields. Only the entries whose
  // fingerprint equals the edge's can have its text; they are found through the index, by
  // linear probing from the fingerprint's slot. The index is never full, so a free slot ends
  // every search.
  const uint32_t fingerprint = textFingerprint(edge, chars);
  const size_t count = out.edges.size();
  if (2 * (count + 1) > out.slots.size()) [[unlikely]] QZ_TRY(growSlots(out));
  const size_t mask = out.slots.size() - 1;
  size_t slot = fingerprint & mask;
  for (; out.slots[slot].entry != 0; slot = (slot + 1) & mask) {
    const SearchSlot& used = out.slots[slot];
    if (used.fingerprint == fingerprint && sameText(out.edges[used.entry - 1], edge, chars)) {
      settle();
      return {};
    }
  }
  QZ_TRY(out.edges.append(edge));
  out.slots[slot] =
      SearchSlot{.fingerprint = fingerprint, .entry = static_cast<uint32_t>(count + 1)};
  settle();
  return {};
}

[[gnu::always_inline]] inline Result<void> offerNgrams(SearchOutput& out, const QzEdge& edge,
                                                        std::span<const QzChar> chars,
                                                        uint32_t n) noexcept {
  // Only proper n-grams: one as long as the edge is never made.
  if (n == 0 || n >= edgeLength(edge)) return {};
  QZ_INVARIANT(edge.end_char <= chars.size());
  // Most n-grams repeat a span offered before, which offer() drops at once; such an
  // offer is skipped before its edge is even made.
  const bool tracked = n >= 2 && n <= 3 && !out.short_spans.empty();
  const auto offered_bit = static_cast<uint8_t>(tracked ? 1u << (n - 2) : 0u);
  for (uint32_t s = edge.start_char; edge.end_char - s >= n; ++s) {
    if (tracked && (out.short_spans[s] & offered_bit) != 0) continue;
    QZ_TRY(offer(out,
                 QzEdge{
                     .start_char = s,
                     .end_char = s + n,
                     .start_byte = chars[s].start_byte,
                     .end_byte = chars[s + n - 1].end_byte,
                     .word_id = 0,
                     .score = edge.score - kNgramPenalty,
                     .pos_id = edge.pos_id,
                     .source = QzSource::rule,
                     .flags = 0,
                 },
                 chars));
  }
  return {};
}

// addSearchNgrams' body.
[[gnu::always_inline]] inline Result<void> offerSearchNgrams(
    SearchOutput& out, const QzEdge& edge, std::span<const QzChar> chars) noexcept {
  if (!hasNgrams(edge, chars, out.han_before)) return {};
  QZ_TRY(offerNgrams(out, edge, chars, 2));
  return offerNgrams(out, edge, chars, 3);
}

// The per-segment arrays of the search output; on the stack for a segment of the library's.
class SearchRoom {
 public:
  // Fills the per-character arrays of chars and points `out` at them.
  Result<void> initChars(std::span<const QzChar> chars, SearchOutput& out) noexcept {
    QZ_TRY(han_before_.init(chars.size() + 1));
    han_before_[0] = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
      han_before_[i + 1] = han_before_[i] + (chars[i].char_class == QzCharClass::han ? 1 : 0);
    }
    out.han_before = han_before_.items();
    QZ_TRY(short_spans_.init(chars.size()));
    std::fill(short_spans_.items().begin(), short_spans_.items().end(), uint8_t{0});
    out.short_spans = short_spans_.items();
    return {};
  }

  // An index of kept texts with room for `entries` of them before it grows.
  Result<void> initSlots(size_t entries, SearchOutput& out) noexcept {
    if (entries > UINT32_MAX / 4) return fail(Error::OutOfMemory);
    QZ_TRY(slots_.init(std::bit_ceil(2 * entries + 1)));
    std::memset(slots_.data(), 0, slots_.items().size_bytes());
    out.slots = slots_.items();
    return {};
  }

 private:
  Scratch<uint32_t, kStackChars + 1> han_before_;
  Scratch<SearchSlot, kStackSearchSlots> slots_;
  Scratch<uint8_t, kStackChars> short_spans_;
};

// The output and the characters, the context the matchers hand to offerWithNgrams.
struct SearchSink {
  SearchOutput& out;
  std::span<const QzChar> chars;
};
// Offers an edge, then its n-grams (the sink of the matchers); inlined into their walks, whose
// every edge it takes.
struct OfferWithNgrams {
  [[gnu::always_inline]] Result<void> operator()(SearchSink& sink,
                                                 const QzEdge& edge) const noexcept {
    if (edge.source != QzSource::unknown) QZ_TRY(offer(sink.out, edge, sink.chars));
    return offerSearchNgrams(sink.out, edge, sink.chars);
  }
};
constexpr OfferWithNgrams offerWithNgrams;

}  // namespace

Result<List<QzEdge>> searchTokens(const Lattice& lattice, std::span<const QzChar> chars) noexcept {
  QZ_INVARIANT(lattice.charLen() == chars.size());
  const std::span<const QzEdge> edges = lattice.edges();
  // On failure everything made here is released on return.
  SearchRoom room;
  SearchOutput out;
  QZ_TRY(room.initChars(chars, out));
  // Sized for every token that may be offered: the output is allocated once and the index
  // never grows.
  const size_t offers = searchOfferCount(edges, chars, out.han_before);
  QZ_TRY(room.initSlots(offers, out));
  QZ_TRY(out.edges.reserve(offers));
  SearchSink sink{.out = out, .chars = chars};
  for (const QzEdge& edge : edges) QZ_TRY(offerWithNgrams(sink, edge));
  stableSortEdges(out.edges.items());
  return std::move(out.edges);
}

Result<List<QzEdge>> searchCandidates(std::span<const QzChar> chars, const TempTrie& trie,
                                      const TempTrie& user_trie) noexcept {
  QZ_INVARIANT(chars.size() <= UINT32_MAX);
  SearchRoom room;
  SearchOutput out;
  QZ_TRY(room.initChars(chars, out));
  // The offers are not known before the matchers have run, so the output and the index are
  // sized for what a segment keeps against a large dictionary, and grow past that: fewer than
  // three tokens per Han character (its words and their n-grams), and about one per two other
  // characters (an ASCII term or a word of a few letters).
  const size_t han = out.han_before.back();
  const size_t expected = (5 * han + (chars.size() - han)) / 2 + 16;
  // The index begins on the stack in any case; it moves to the heap only when it must grow.
  QZ_TRY(room.initSlots(std::min(expected, kStackSearchSlots / 2 - 1), out));
  QZ_TRY(out.edges.reserve(expected));
  SearchSink sink{.out = out, .chars = chars};
  // The lattice's order: user matches (tombstones dropped), base matches, ASCII terms.
  QZ_TRY(matcher::matchAllSource(chars, user_trie, QzSource::user_dict, sink,
                                 [](SearchSink& s, const QzEdge& edge) noexcept -> Result<void> {
                                   if (lattice::isTombstone(edge)) return {};
                                   return offerWithNgrams(s, edge);
                                 }));
  QZ_TRY(matcher::matchAll(chars, trie, sink, offerWithNgrams));
  QZ_TRY(rule_matcher::matchAll(chars, sink, offerWithNgrams));
  stableSortEdges(out.edges.items());
  return std::move(out.edges);
}

Result<void> appendSearchToken(SearchOutput& out, const QzEdge& edge,
                               std::span<const QzChar> chars) noexcept {
  return offer(out, edge, chars);
}

Result<void> addSearchNgrams(SearchOutput& out, const QzEdge& edge,
                             std::span<const QzChar> chars) noexcept {
  return offerSearchNgrams(out, edge, chars);
}

Result<void> addNgrams(SearchOutput& out, const QzEdge& edge, std::span<const QzChar> chars,
                       uint32_t n) noexcept {
  return offerNgrams(out, edge, chars, n);
}




bool isHanEdge(const QzEdge& edge, std::span<const QzChar> chars) noexcept {
  QZ_INVARIANT(edge.start_char <= edge.end_char && edge.end_char <= chars.size());
  for (uint32_t i = edge.start_char; i < edge.end_char; ++i) {
    if (chars[i].char_class != QzCharClass::han) return false;
  }
  return true;
}

bool sameText(const QzEdge& a, const QzEdge& b, std::span<const QzChar> chars) noexcept {
  const uint32_t length = edgeLength(a);
  if (length != edgeLength(b)) return false;
  QZ_INVARIANT(a.start_char <= a.end_char && a.end_char <= chars.size());
  QZ_INVARIANT(b.start_char <= b.end_char && b.end_char <= chars.size());
  for (uint32_t i = 0; i < length; ++i) {
    if (chars[a.start_char + i].codepoint != chars[b.start_char + i].codepoint) return false;
  }
  return true;
}

// The polynomial hash of the code points, c0 * B^(n-1) + ... + c(n-1) modulo 2^64. Mixing in
// the length and multiplying by an odd constant carries its bits into the high half, which is
// the fingerprint.
uint32_t textFingerprint(const QzEdge& edge, std::span<const QzChar> chars) noexcept {
  constexpr uint64_t kHashBase = 0x100000001B3u;
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15u;
  QZ_INVARIANT(edge.start_char <= edge.end_char && edge.end_char <= chars.size());
  uint64_t hash = 0;
  for (uint32_t i = edge.start_char; i < edge.end_char; ++i) {
    hash = hash * kHashBase + chars[i].codepoint;
  }
  return static_cast<uint32_t>(((hash + (uint64_t{edgeLength(edge)} + 1) * kMix) * kMix) >> 32);
}

bool edgeLessThan(const QzEdge& a, const QzEdge& b) noexcept {
  if (a.start_char != b.start_char) return a.start_char < b.start_char;
  if (a.end_char != b.end_char) return a.end_char < b.end_char;
  return a.word_id < b.word_id;
}

}  // namespace tokenizer
