// Single-text tokenization: cutting the host's text into segments, tokenizing each segment and
// handing its tokens to the host with whole-text positions.
//
// The segmentation engine sees one segment at a time (at most 512 code points), which bounds every
// per-call array. A segment is decoded in full before any of it is tokenized, and the next one is
// cut only after every token of the previous one has been delivered, so a failure in segment k
// reaches the host after all tokens of the segments before it and before any token of segment k.
#include <array>

#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"

namespace quorzel_ffi {

bool isSegmentBoundary(uint32_t cp) noexcept {
  switch (cp) {
    case 0x000A:  // line feed
    case 0x000D:  // carriage return
    case 0x0021:  // !
    case 0x003F:  // ?
    case 0x003B:  // ;
    case 0x3002:  // ideographic full stop
    case 0xFF01:  // fullwidth !
    case 0xFF1F:  // fullwidth ?
    case 0xFF1B:  // fullwidth ;
      return true;
    default:
      return false;
  }
}

SegmentIter SegmentIter::init(Bytes bytes) noexcept {
  // Positions are u32; the exported calls refuse longer texts before they get here.
  QZ_INVARIANT(bytes.size() <= max_text_bytes);
  return SegmentIter{.bytes = bytes, .byte_pos = 0, .char_pos = 0};
}

namespace {

// utf8::classify of every ASCII code point.
constexpr auto kAsciiClasses = [] {
  std::array<QzCharClass, 0x80> classes{};
  for (uint32_t cp = 0; cp < classes.size(); ++cp) classes[cp] = utf8::classify(cp);
  return classes;
}();

// The cut of the next segment of `iter`, handing each character decoded to keep(start, end,
// codepoint, class, index) with byte offsets within the segment.
template <class Keep>
Result<std::optional<Segment>> cutSegment(SegmentIter& iter, Keep keep) noexcept {
  const Bytes bytes = iter.bytes;
  if (iter.byte_pos >= bytes.size()) return std::nullopt;
  const size_t start = iter.byte_pos;
  size_t i = start;
  uint32_t count = 0;
  while (i < bytes.size()) {
    // On ill-formed input the iterator keeps its position: nothing of this segment is handed out.
    const size_t at = i;
    uint32_t codepoint;
    QzCharClass char_class;
    if (bytes[i] < 0x80) {
      // ASCII, most of a mixed text: one byte, its class from a table.
      codepoint = bytes[i];
      char_class = kAsciiClasses[codepoint];
      i += 1;
    } else {
      QZ_TRY_ASSIGN(const utf8::Decoded decoded, utf8::nextCodepoint(bytes, i));
      codepoint = decoded.codepoint;
      char_class = utf8::classify(codepoint);
    }
    keep(static_cast<uint32_t>(at - start), static_cast<uint32_t>(i - start), codepoint,
         char_class, count);
    count += 1;
    if (isSegmentBoundary(codepoint) || count == max_segment_chars) break;
  }
  const Segment segment{
      .bytes = bytes.subspan(start, i - start),
      .start_byte = static_cast<uint32_t>(start),
      .start_char = iter.char_pos,
  };
  iter.byte_pos = i;
  iter.char_pos += count;
  return segment;
}

}  // namespace

Result<std::optional<Segment>> SegmentIter::next() noexcept {
  return cutSegment(*this, [](uint32_t, uint32_t, uint32_t, QzCharClass, uint32_t) noexcept {});
}

Result<std::optional<Segment>> SegmentIter::next(std::span<QzChar, max_segment_chars> chars,
                                                 uint32_t& count) noexcept {
  count = 0;
  return cutSegment(*this, [&](uint32_t start_byte, uint32_t end_byte, uint32_t codepoint,
                               QzCharClass char_class, uint32_t index) noexcept {
    chars[index] = QzChar{
        .codepoint = codepoint,
        .start_byte = start_byte,
        .end_byte = end_byte,
        .char_index = index,
        .char_class = char_class,
        .flags = 0,
    };
    count = index + 1;
  });
}

Result<List<QzEdge>> tokenizeWithPlugins(const QzEngine& engine, Bytes bytes,
                                         std::span<const QzChar> chars, Mode mode) noexcept {
  if (engine.plugins.empty()) return engine.tokenizer.tokenizeScanned(bytes, chars, mode);
  // The hook's context is untyped; the plugin hook only reads the engine's plugin list.
  void* candidate_ctx = const_cast<QzEngine*>(&engine);
  return engine.tokenizer.tokenizeScanned(bytes, chars, mode, candidate_ctx,
                                          addPluginCandidates);
}

QzToken toAbiToken(const QzEdge& edge, uint32_t byte_base, uint32_t char_base) noexcept {
  // The sums stay below the text's length (shorter than 4 GiB), so they cannot wrap.
  return QzToken{
      .start_byte = byte_base + edge.start_byte,
      .end_byte = byte_base + edge.end_byte,
      .start_char = char_base + edge.start_char,
      .end_char = char_base + edge.end_char,
      .word_id = edge.word_id,
      .pos_id = edge.pos_id,
      .source = static_cast<uint16_t>(edge.source),
      .flags = edge.flags,
      .score = edge.score,
  };
}

QzStatus tokenizeSegmented(const QzEngine& engine, Bytes bytes, Mode mode, QzTokenCallback cb,
                           void* user_data) noexcept {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  return forEachToken(engine, bytes, mode, [&](const QzToken& token) {
    cb(&token, text, bytes.size(), user_data);
    return true;
  });
}

namespace {

// qz_tokenize, in the library's own status type.
QzStatus tokenizeText(const QzEngine* engine, const char* text, size_t text_len, int mode,
                      QzTokenCallback callback, void* user_data) noexcept {
  if (engine == nullptr || text == nullptr || callback == nullptr) return QzStatus::invalid_config;
  const std::optional<Mode> checked_mode = modeFromAbi(mode);
  if (!checked_mode) return QzStatus::invalid_config;
  // The positions of a longer text cannot be described in a token.
  if (text_len > max_text_bytes) return QzStatus::invalid_config;
  const Bytes bytes(reinterpret_cast<const uint8_t*>(text), text_len);
  return tokenizeSegmented(*engine, bytes, *checked_mode, callback, user_data);
}

}  // namespace

}  // namespace quorzel_ffi

extern "C" QZ_API ::QzStatus qz_tokenize(QzEngine* engine, const char* text, size_t text_len,
                                         int mode, QzTokenCallback callback, void* user_data) {
  return quorzel_ffi::toAbi(
      quorzel_ffi::tokenizeText(engine, text, text_len, mode, callback, user_data));
}
