// Tokenizer: the two dictionary tries and the mode pipeline that turns one text (in the
// library always one segment) into a list of edges.
//
// Pipeline: scan -> lattice (user, base, ASCII terms) -> candidate hook -> unknown fallback ->
// search tokens, or best path -> path check -> whitespace removal. Without a hook, nothing but
// the matchers adds edges, and the search tokens or the best path are made while the matchers
// run, with the same result and without a lattice. Every per-call object is released before
// the call returns; only the returned list survives, and it belongs to the caller. Tokenizing
// only reads the Tokenizer, so any number of threads may tokenize at once as long as no writer
// runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error.hpp"
#include "lattice/lattice.hpp"
#include "lexicon/trie.hpp"
#include "list.hpp"
#include "types.hpp"

enum class Mode : uint8_t {
  accurate = 0,
  full = 1,  // the same tokens as accurate
  search = 2,
};

// The candidate hook: called once per call with its context, the text, its characters and the
// lattice, after the dictionary and rule edges and before the unknown edges. It may add edges
// with Lattice::addEdge (each inside the character list); an error ends the call unchanged.
using AddCandidatesFn = Result<void> (*)(void* candidate_ctx, Bytes text,
                                         std::span<const QzChar> chars, Lattice& lattice);

class Tokenizer {
 public:
  // A tokenizer with two empty tries (base first, then user).
  [[nodiscard]] static Result<Tokenizer> init() noexcept;

  Tokenizer(Tokenizer&&) noexcept = default;
  Tokenizer& operator=(Tokenizer&&) noexcept = default;
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  // Releases the user trie, then the base trie.
  ~Tokenizer();

  // Writers: never overlapping any other call on this tokenizer.
  [[nodiscard]] Result<void> addWord(Bytes word, uint32_t word_id, float score,
                                     uint16_t pos_id) noexcept;  // user trie
  [[nodiscard]] Result<void> addBaseWord(Bytes word, uint32_t word_id, float score,
                                         uint16_t pos_id) noexcept;  // base trie
  [[nodiscard]] Result<void> loadDatDict(std::span<const TempTrie::DatNode> nodes,
                                         std::span<const uint32_t> codepoints,
                                         std::span<const uint32_t> base,
                                         std::span<const uint32_t> check) noexcept;
  // True while the base trie is empty (user words do not count).
  [[nodiscard]] bool isDictEmpty() const noexcept;

  // The edges of `text` in `mode`, positions relative to the text. Errors: InvalidUtf8,
  // OutOfMemory, NoPath. A text of 2^32 bytes or more, whose offsets u32 cannot hold, is
  // refused with OutOfMemory before anything is read.
  [[nodiscard]] Result<List<QzEdge>> tokenizeMode(Bytes text, Mode mode) const noexcept;
  // The same with a candidate hook; also fails with any error the hook returns.
  [[nodiscard]] Result<List<QzEdge>> tokenizeModeWithCandidates(
      Bytes text, Mode mode, void* candidate_ctx, AddCandidatesFn addCandidates) const noexcept;
  // The pipeline after the scan, for a caller that has decoded the text already: chars must be
  // exactly what utf8::scan gives for text. Without a hook, none is called.
  [[nodiscard]] Result<List<QzEdge>> tokenizeScanned(
      Bytes text, std::span<const QzChar> chars, Mode mode, void* candidate_ctx = nullptr,
      AddCandidatesFn addCandidates = nullptr) const noexcept;

  TempTrie trie;       // base dictionary
  TempTrie user_trie;  // user dictionary

 private:
  Tokenizer(TempTrie base, TempTrie user) noexcept;
  // The scan of text, then tokenizeScanned.
  [[nodiscard]] Result<List<QzEdge>> scanThen(Bytes text, Mode mode, void* candidate_ctx,
                                              AddCandidatesFn addCandidates) const noexcept;
};

namespace tokenizer {

// Succeeds when the edges run from 0 to char_len in order, each starting where the previous one
// ended and each at least one character long.
[[nodiscard]] Result<void> ensureCompletePath(std::span<const QzEdge> edges,
                                              uint32_t char_len) noexcept;
// Removes the edges made only of space-class characters, keeping the others in order. In place:
// the path is the caller's, so its one block serves as the result and nothing can fail.
void filterSpaces(List<QzEdge>& edges, std::span<const QzChar> chars) noexcept;
[[nodiscard]] bool isSpaceEdge(const QzEdge& edge, std::span<const QzChar> chars) noexcept;

// Search output: every non-unknown edge of two or more characters and the 2- and 3-grams of
// longer all-Han edges, each distinct text once, sorted by start then end character.
[[nodiscard]] Result<List<QzEdge>> searchTokens(const Lattice& lattice,
                                                std::span<const QzChar> chars) noexcept;
// searchTokens of the lattice that lattice::buildCandidates makes of chars and the two tries,
// without the lattice: each edge is offered the moment its matcher finds it, which is the
// lattice's insertion order.
[[nodiscard]] Result<List<QzEdge>> searchCandidates(std::span<const QzChar> chars,
                                                    const TempTrie& trie,
                                                    const TempTrie& user_trie) noexcept;

// The search output while it is built: the tokens in the order they were kept, and an index of
// them by the fingerprint of their text (textFingerprint). Two tokens with the same text have the
// same fingerprint, so only the entries with an offered token's fingerprint can have its text.
// The index, `slots`, is an open-addressing table, a power of two in size and at most half full:
// an offer that would fill it further first moves it into `grown_slots`, twice as large (an
// empty index becomes one of 16 slots).
struct SearchSlot {
  uint32_t fingerprint;
  uint32_t entry;  // index + 1 of the entry in SearchOutput::edges; 0: the slot is free
};
struct SearchOutput {
  List<QzEdge> edges;
  std::span<SearchSlot> slots;   // the index, or empty
  List<SearchSlot> grown_slots;  // the index once it outgrew the room it began in
  // Per start character, bit 0: a span of two characters from there was offered; bit 1: one of
  // three. A span offered before has a text that the output already holds, so offering it again
  // needs no look at the texts; most n-grams are such repeats. chars.size() entries, or empty.
  std::span<uint8_t> short_spans;
  // The number of Han characters before each position, chars.size() + 1 entries, which tells
  // whether an edge is all Han in O(1); or empty.
  std::span<const uint32_t> han_before;
};

// Offers one edge: kept unless it is shorter than two characters or an entry of `out` already
// has its text. Fails only with OutOfMemory, leaving the tokens of `out` unchanged.
[[nodiscard]] Result<void> appendSearchToken(SearchOutput& out, const QzEdge& edge,
                                             std::span<const QzChar> chars) noexcept;
[[nodiscard]] Result<void> addSearchNgrams(SearchOutput& out, const QzEdge& edge,
                                           std::span<const QzChar> chars) noexcept;
[[nodiscard]] Result<void> addNgrams(SearchOutput& out, const QzEdge& edge,
                                     std::span<const QzChar> chars, uint32_t n) noexcept;
// A hash of the edge's length and code points: equal texts give equal fingerprints.
[[nodiscard]] uint32_t textFingerprint(const QzEdge& edge, std::span<const QzChar> chars) noexcept;
[[nodiscard]] bool isHanEdge(const QzEdge& edge, std::span<const QzChar> chars) noexcept;
[[nodiscard]] bool sameText(const QzEdge& a, const QzEdge& b,
                            std::span<const QzChar> chars) noexcept;
[[nodiscard]] bool edgeLessThan(const QzEdge& a, const QzEdge& b) noexcept;
// Sorts by edgeLessThan, stably, in place and without allocating.
void stableSortEdges(std::span<QzEdge> edges) noexcept;

}  // namespace tokenizer
