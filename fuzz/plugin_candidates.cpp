// Plugin candidates: streams of candidate calls from the input, made by an in-process fake
// plugin through the library's candidate callback, checked against the acceptance rules.
//
// Input: the length of a text and the text, one byte that chooses the provide call's result and
// whether a second plugin is loaded, then the stream: candidates (span, score, flags, source),
// calls with null user data, calls with a null candidate, and floods that repeat a candidate
// thousands of times. Checks:
// - LoadedPlugin::addCandidates on the whole text: the result (provide failed, candidate invalid
//   or success) and exactly the edges that the rules accept (counted calls up to the limit,
//   spans inside the text, finite scores), in delivery order, with their byte offsets, score,
//   flags and source plugin;
// - qz_tokenize and qz_tokenize_batch with the fake plugin (and a second, well-behaved one) in
//   an engine: the plugins see each segment of the host's text in turn, the first failing
//   segment ends the call with `plugin` after the tokens of the segments before it, the second
//   plugin is not asked for that segment, every plugin token is an accepted candidate, and the
//   engine stays usable.
#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "lattice/lattice.hpp"
#include "plugin/loader.hpp"
#include "quorzel.h"
#include "quorzel_ffi/ffi.hpp"
#include "scanner/utf8.hpp"
#include "support/token_log.hpp"
#include "token_checks.hpp"

namespace {

using qzfuzz::Input;

struct Op {
  enum Kind : uint8_t { candidate, null_user_data, null_candidate } kind;
  QzPluginCandidate cand;
  uint32_t repeat;
};

std::vector<Op> readStream(Input& in) {
  std::vector<Op> ops;
  QzPluginCandidate last{0, 1, 1.0f, 0, 0};
  while (!in.empty() && ops.size() < 256) {
    const uint8_t op = in.u8();
    switch (op & 3) {
      case 0: {
        QzPluginCandidate c{};
        c.start_char = in.u8();
        c.end_char = in.u8();
        if ((op & 4) != 0) c.end_char += 200;  // far past any segment
        const uint8_t score = in.u8();
        constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), -1000000.0f,
                                      -1e30f, 0.0f, 25.0f, -0.0f};
        c.score = score < 8 ? specials[score] : std::bit_cast<float>(in.u32());
        c.flags = in.u16();
        c.source = in.u16();
        ops.push_back({Op::candidate, c, 1});
        last = c;
        break;
      }
      case 1:
        ops.push_back({Op::null_user_data, last, 1});
        break;
      case 2:
        ops.push_back({Op::candidate, last, uint32_t{in.u8()} * 64 + (op >> 2)});
        break;
      default:
        ops.push_back({Op::null_candidate, last, 1});
        break;
    }
  }
  return ops;
}

// What the rules make of a stream for a text of `chars`: the accepted edges in order, and
// whether any counted call broke a rule.
struct Verdict {
  std::vector<QzEdge> edges;
  bool invalid = false;
};

Verdict judge(const std::vector<Op>& ops, const std::vector<QzChar>& chars) {
  Verdict v;
  const size_t limit = chars.size() * 64 + 1024;
  size_t count = 0;
  for (const Op& op : ops) {
    if (op.kind == Op::null_user_data) continue;  // neither counted nor examined
    for (uint32_t r = 0; r < op.repeat; ++r) {
      ++count;
      const QzPluginCandidate& c = op.cand;
      if (count > limit || op.kind == Op::null_candidate || c.start_char >= c.end_char ||
          c.end_char > chars.size() || !std::isfinite(c.score)) {
        v.invalid = true;
        continue;
      }
      v.edges.push_back(QzEdge{c.start_char, c.end_char, chars[c.start_char].start_byte,
                               chars[c.end_char - 1].end_byte, 0, c.score, 0, QzSource::plugin,
                               c.flags});
    }
  }
  return v;
}

bool sameEdge(const QzEdge& a, const QzEdge& b) {
  return a.start_char == b.start_char && a.end_char == b.end_char &&
         a.start_byte == b.start_byte && a.end_byte == b.end_byte && a.word_id == b.word_id &&
         std::bit_cast<uint32_t>(a.score) == std::bit_cast<uint32_t>(b.score) &&
         a.pos_id == b.pos_id && a.source == b.source && a.flags == b.flags;
}

// The characters of a well-formed text, as the scanner makes them.
std::vector<QzChar> charsOf(std::string_view text) {
  std::vector<QzChar> chars;
  for (size_t pos = 0; pos < text.size();) {
    const qzfuzz::CodePoint cp = qzfuzz::decodeAt(text, pos);
    chars.push_back(QzChar{cp.value, static_cast<uint32_t>(pos),
                           static_cast<uint32_t>(pos + cp.width),
                           static_cast<uint32_t>(chars.size()), utf8::classify(cp.value), 0});
    pos += cp.width;
  }
  return chars;
}

}  // namespace

// A fake plugin instance: the stream it plays on every provide call (or one fixed candidate),
// the result it returns, and what it was given.
struct QzPlugin {
  const std::vector<Op>* ops;  // null: the well-behaved second plugin
  int result;
  std::vector<QzPluginInput> seen;
};

namespace {

int provide(QzPlugin* self, const QzPluginInput* input, QzCandidateCallback callback,
            void* user_data) {
  self->seen.push_back(*input);
  if (self->ops == nullptr) {
    const QzPluginCandidate one{0, 1, 1.0f, 0, 0xBEEF};
    callback(&one, user_data);
    return 0;
  }
  for (const Op& op : *self->ops) {
    for (uint32_t r = 0; r < op.repeat; ++r) {
      switch (op.kind) {
        case Op::candidate:
          callback(&op.cand, user_data);
          break;
        case Op::null_user_data:
          callback(&op.cand, nullptr);
          break;
        case Op::null_candidate:
          callback(nullptr, user_data);
          break;
      }
    }
  }
  return self->result;
}

void releaseNothing(QzPlugin*) {}

LoadedPlugin fakePlugin(QzPlugin* instance) {
  // The engine closes the library of every plugin it frees: the handle of the program itself
  // costs nothing to open and close.
  void* self = dlopen(nullptr, RTLD_LAZY);
  FUZZ_CHECK(self != nullptr);
  return LoadedPlugin{DynamicLibrary{self}, instance, releaseNothing, provide};
}

// The stream on one text, through the library's own call.
void checkDirect(const std::vector<Op>& ops, int result, std::string_view text) {
  const std::vector<QzChar> chars = charsOf(text);
  QzPlugin instance{&ops, result, {}};
  const LoadedPlugin plugin = fakePlugin(&instance);
  Lattice lattice = Lattice::init(static_cast<uint32_t>(chars.size()));
  const Bytes bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const Result<void> added = plugin.addCandidates(bytes, chars, lattice);
  dlclose(plugin.lib.lib);
  const Verdict want = judge(ops, chars);
  if (result != 0) {
    FUZZ_CHECK(!added && added.error() == Error::PluginProvideFailed);
  } else if (want.invalid) {
    FUZZ_CHECK(!added && added.error() == Error::PluginCandidateInvalid);
  } else {
    FUZZ_CHECK(added.has_value());
  }
  FUZZ_CHECK(instance.seen.size() == 1);
  FUZZ_CHECK(instance.seen[0].text == text.data() && instance.seen[0].text_len == text.size() &&
             instance.seen[0].char_len == chars.size());
  const auto edges = lattice.edges();
  FUZZ_CHECK(edges.size() == want.edges.size());
  for (size_t i = 0; i < edges.size(); ++i) FUZZ_CHECK(sameEdge(edges[i], want.edges[i]));
}

// The stream in an engine, segment by segment, through the C interface.
void checkEngine(const std::vector<Op>& ops, int result, bool second, std::string_view text,
                 int mode) {
  QzEngine* engine = nullptr;
  FUZZ_CHECK(qz_engine_new(nullptr, &engine) == QZ_STATUS_OK);
  QzPlugin first{&ops, result, {}};
  QzPlugin other{nullptr, 0, {}};
  FUZZ_CHECK(engine->plugins.append(fakePlugin(&first)).has_value());
  if (second) FUZZ_CHECK(engine->plugins.append(fakePlugin(&other)).has_value());

  // Which segment fails, and how, by the rules.
  const qzfuzz::Segments segments = qzfuzz::cutSegments(text);
  std::vector<Verdict> verdicts;
  QzStatus want_status = segments.failing_start ? QZ_STATUS_INVALID_UTF8 : QZ_STATUS_OK;
  size_t asked = segments.whole.size();  // segments the first plugin is asked about
  for (size_t k = 0; k < segments.whole.size(); ++k) {
    const qzfuzz::Segment& seg = segments.whole[k];
    verdicts.push_back(judge(ops, charsOf(text.substr(seg.start_byte,
                                                      seg.end_byte - seg.start_byte))));
    if (result != 0 || verdicts.back().invalid) {
      want_status = QZ_STATUS_PLUGIN;
      asked = k + 1;
      break;
    }
  }
  // The end of what is delivered: the start of the failing segment, or the whole text.
  const size_t covered = want_status == QZ_STATUS_PLUGIN ? segments.whole[asked - 1].start_byte
                                                         : segments.failing_start.value_or(text.size());

  const auto got = qz_test::tokenize(engine, text, mode);
  FUZZ_CHECK(got.status == want_status);
  qzfuzz::checkTokens(text, got.tokens);
  FUZZ_CHECK(first.seen.size() == asked);
  const size_t second_asked = want_status == QZ_STATUS_PLUGIN ? asked - 1 : asked;
  FUZZ_CHECK(other.seen.size() == (second ? second_asked : 0));
  for (size_t k = 0; k < first.seen.size(); ++k) {
    const qzfuzz::Segment& seg = segments.whole[k];
    FUZZ_CHECK(first.seen[k].text == text.data() + seg.start_byte);
    FUZZ_CHECK(first.seen[k].text_len == seg.end_byte - seg.start_byte);
  }
  size_t k = 0;
  for (const qz_test::Tok& t : got.tokens) {
    FUZZ_CHECK(t.end_byte <= covered);
    while (segments.whole[k].end_byte <= t.start_byte) ++k;
    if (t.source != QZ_SOURCE_PLUGIN) continue;
    const qzfuzz::Segment& seg = segments.whole[k];
    const uint32_t start = t.start_char - seg.start_char;
    const uint32_t end = t.end_char - seg.start_char;
    bool accepted = second && start == 0 && end == 1 && t.flags == 0xBEEF;
    for (const QzEdge& e : verdicts[k].edges) {
      accepted = accepted || (e.start_char == start && e.end_char == end && e.flags == t.flags &&
                              std::bit_cast<uint32_t>(e.score) == std::bit_cast<uint32_t>(t.score));
    }
    FUZZ_CHECK(accepted);
  }

  // A batch runs on the calling thread whatever it asks for, and gives the same.
  first.seen.clear();
  const std::vector<const char*> texts = {text.data(), text.data()};
  const std::vector<size_t> lens = {text.size(), text.size()};
  const auto batch = qz_test::tokenizeBatch(engine, texts, lens, mode, 8);
  FUZZ_CHECK(batch.status == want_status);
  // Both texts are tokenized in full whatever the first gives; only a success is delivered.
  FUZZ_CHECK(first.seen.size() == 2 * asked);
  FUZZ_CHECK(batch.tokens.size() == (want_status == QZ_STATUS_OK ? 2 * got.tokens.size() : 0));

  // The plugins stay loaded and the engine usable: a text without characters asks nobody.
  FUZZ_CHECK(qz_test::tokenize(engine, "", mode).status == QZ_STATUS_OK);
  qz_engine_free(engine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::string text(in.bytes(in.u8() % 96));
  const uint8_t choice = in.u8();
  constexpr int results[] = {0, 0, 0, 0, 1, -1, 2, 0x7FFFFFFF};
  const int result = results[choice & 7];
  const bool second = (choice & 8) != 0;
  const int mode = (choice >> 4) % 3;
  const std::vector<Op> ops = readStream(in);
  if (qzfuzz::isValidUtf8(text)) checkDirect(ops, result, text);
  checkEngine(ops, result, second, text, mode);
  return 0;
}
