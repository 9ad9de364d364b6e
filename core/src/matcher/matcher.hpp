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
  for (uint32_t s = 0; s < n; ++s) {
    uint32_t node = 0;
    for (uint32_t i = s; i < n; ++i) {
      const std::optional<uint32_t> next = trie.child(node, chars[i].codepoint);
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
