// The dictionary matcher: every word of a trie that starts at every character of a segment.
//
// Edges are handed to the sink the moment they are found, by start character ascending and, at
// one start, shortest first. Nothing is allocated and no state is kept; the trie and the
// characters are only read, so any number of matchers may run over one trie at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "error.hpp"
#include "lexicon/trie.hpp"
#include "types.hpp"

namespace matcher {

// Calls emit(ctx, edge) for every occurrence of every word of `trie` in `chars`, each edge
// stamped with `source`. emit takes (Ctx&, const QzEdge&) and returns Result<void>; its first
// error stops the matcher and is returned unchanged. chars.size() must fit in u32.
//
// The walk from a start character takes one trie step per character and ends at the first
// missing transition. Nodes that end no word are passed through; the root is never read, so an
// empty word never becomes an edge.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> matchAllSource(std::span<const QzChar> chars, const TempTrie& trie,
                                          QzSource source, Ctx& ctx, Emit emit) noexcept {
  // An empty trie can hold at most the empty word, which is never reported: nothing to walk.
  if (trie.isEmpty()) return {};
  const auto n = static_cast<uint32_t>(chars.size());
  // A character's code id is the same in every walk that reaches it, so it is looked up once:
  // ids[i % kWindow] holds that of character i for every i in [s, s + kWindow). A walk that
  // runs further than the window looks the rest up as it goes. The window covers a whole
  // segment of the library's, and costs no allocation.
  constexpr uint32_t kWindow = 512;
  uint32_t ids[kWindow];
  for (uint32_t i = 0; i < n && i < kWindow; ++i) ids[i] = trie.codeId(chars[i].codepoint);
  for (uint32_t s = 0; s < n; ++s) {
    if (s > 0 && n - s >= kWindow) {
      // Character s - 1 leaves the window and character s - 1 + kWindow enters it.
      ids[(s - 1) % kWindow] = trie.codeId(chars[s - 1 + kWindow].codepoint);
    }
    // The walks from the next two start positions begin with states that are likely not in
    // cache: ask for them now, so that their misses overlap this walk.
    if (n - s > 2) {
      const uint32_t id1 = ids[(s + 1) % kWindow];
      const uint32_t id2 = ids[(s + 2) % kWindow];
      trie.prefetchStep(0, id2);
      if (const std::optional<uint32_t> first = trie.datChildByCodeId(0, id1)) {
        trie.prefetchStep(*first, id2);
      }
    }
    uint32_t node = 0;
    for (uint32_t i = s; i < n; ++i) {
      const uint32_t cp = chars[i].codepoint;
      const uint32_t code_id = i - s < kWindow ? ids[i % kWindow] : trie.codeId(cp);
      const std::optional<uint32_t> next = trie.childByCodeId(node, cp, code_id);
      if (!next) break;
      node = *next;
      const uint32_t word_id = trie.wordId(node);
      if (word_id == 0) continue;
      QZ_TRY(emit(ctx, QzEdge{
                           .start_char = s,
                           .end_char = i + 1,
                           .start_byte = chars[s].start_byte,
                           .end_byte = chars[i].end_byte,
                           .word_id = word_id,
                           .score = trie.score(node),
                           .pos_id = trie.posId(node),
                           .source = source,
                           .flags = 0,
                       }));
    }
  }
  return {};
}

// The base-dictionary pass: matchAllSource with source base_dict.
template <class Ctx, class Emit>
[[nodiscard]] Result<void> matchAll(std::span<const QzChar> chars, const TempTrie& trie,
                                    Ctx& ctx, Emit emit) noexcept {
  return matchAllSource(chars, trie, QzSource::base_dict, ctx, emit);
}

}  // namespace matcher
