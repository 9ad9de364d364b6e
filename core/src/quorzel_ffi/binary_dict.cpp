// The binary dictionary reader ("QZDICT1").
//
// Layout, little-endian, no padding: the 8-byte magic; u32 code_count, state_count, entry_count;
// the code-point table (code_count u32); the base and check arrays (state_count u32 each); one
// node record per state (u32 word_id, f32 score bits); then entry_count entry records (u16
// word_len, u16 pos_id, f32 score bits, word_len bytes of UTF-8). Bytes after the part that is
// read are ignored.
//
// The whole file is read with one fread and parsed from that buffer with a cursor; every read
// is bounds-checked first, so a corrupt or truncated file is an Io error and never a read
// outside the buffer. A base dictionary loaded into an empty base trie copies the double-array
// block in one step and ignores the entries; in every other case the block is skipped and each
// entry is inserted into the user trie with a fresh id.
//
// The buffer comes from the allocator, which aligns it for any record, and the file's bytes
// land in it through fread; reading the block through u32 and DatNode views of it is reading
// the objects that storage holds.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "alloc.hpp"
#include "list.hpp"
#include "quorzel_ffi/c_file.hpp"
#include "quorzel_ffi/ffi.hpp"

namespace quorzel_ffi {
namespace {

constexpr size_t header_size = sizeof dict_magic_v4 + 3 * sizeof(uint32_t);

// The file's bytes, owned for the duration of one load.
class FileBuffer {
 public:
  // A dictionary file is megabytes long: huge pages spare most of the faults of filling it.
  explicit FileBuffer(size_t size) noexcept
      : bytes_(static_cast<uint8_t*>(alloc::allocate(size))), size_(size) {
    alloc::adviseHugePages(bytes_, size_);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() { alloc::release(bytes_); }

  [[nodiscard]] uint8_t* data() noexcept { return bytes_; }
  [[nodiscard]] Bytes bytes() const noexcept { return {bytes_, size_}; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

// True when `count` bytes can be read at `offset`.
[[nodiscard]] bool fits(Bytes data, size_t offset, uint64_t count) noexcept {
  return offset <= data.size() && count <= data.size() - offset;
}

// Reads `count` u32 values at the cursor into `out`, which has room for them.
[[nodiscard]] bool readU32s(Bytes data, size_t& offset, uint32_t count,
                            List<uint32_t>& out) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    const auto value = readU32(data, offset);
    if (!value) return false;
    out.appendAssumeCapacity(*value);
  }
  return true;
}

[[nodiscard]] bool readNodes(Bytes data, size_t& offset, uint32_t count,
                             List<TempTrie::DatNode>& out) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    const auto word_id = readU32(data, offset);
    if (!word_id) return false;
    const auto score_bits = readU32(data, offset);
    if (!score_bits) return false;
    out.appendAssumeCapacity({*word_id, std::bit_cast<float>(*score_bits)});
  }
  return true;
}

// The block's arrays, laid out in the file as the trie takes them: u32 and (u32, f32) records
// in the host's byte order when the host is little-endian, at offsets that are multiples of 4
// from the buffer's start. Where the buffer allows it the reader hands the trie views of the
// file's bytes, and the trie copies them from there: the file's values unchanged, without a
// temporary copy in between.
struct DatViews {
  std::span<const uint32_t> codepoints;
  std::span<const uint32_t> base;
  std::span<const uint32_t> check;
  std::span<const TempTrie::DatNode> nodes;
};

[[nodiscard]] bool canViewInPlace(Bytes data) noexcept {
  static_assert(sizeof(TempTrie::DatNode) == 8 && alignof(TempTrie::DatNode) == 4);
  static_assert(std::numeric_limits<float>::is_iec559);
  return std::endian::native == std::endian::little &&
         reinterpret_cast<uintptr_t>(data.data()) % alignof(uint32_t) == 0;
}

// The views of a block that skipDat has found to fit at `offset`.
[[nodiscard]] DatViews viewsInPlace(Bytes data, size_t offset, uint32_t code_count,
                                    uint32_t state_count) noexcept {
  const auto u32s = [&](uint32_t count) {
    const auto* first = reinterpret_cast<const uint32_t*>(data.data() + offset);
    offset += size_t{count} * sizeof(uint32_t);
    return std::span<const uint32_t>(first, count);
  };
  DatViews views;
  views.codepoints = u32s(code_count);
  views.base = u32s(state_count);
  views.check = u32s(state_count);
  views.nodes = {reinterpret_cast<const TempTrie::DatNode*>(data.data() + offset), state_count};
  return views;
}

// Hands the block to the empty base trie and moves the word-id counter past the block's
// highest id. The entry records are never looked at.
[[nodiscard]] Result<void> loadDatViews(QzEngine& engine, const DatViews& views) noexcept {
  uint32_t max_word_id = 0;
  for (const TempTrie::DatNode& node : views.nodes) {
    if (node.word_id > max_word_id) max_word_id = node.word_id;
  }
  QZ_TRY(engine.tokenizer.loadDatDict(views.nodes, views.codepoints, views.base, views.check));
  // One more than the highest id, wrapping past 4294967295 to 1 as allocWordId does.
  engine.next_word_id = max_word_id == UINT32_MAX ? 1 : max_word_id + 1;
  return {};
}

// The double-array way. The block must fit in the file before anything is sized by its counts.
[[nodiscard]] Result<void> loadDoubleArray(QzEngine& engine, Bytes data, size_t offset,
                                           uint32_t code_count, uint32_t state_count) noexcept {
  {
    size_t block_end = offset;
    QZ_TRY(skipDat(data, block_end, code_count, state_count));
  }
  if (canViewInPlace(data)) {
    return loadDatViews(engine, viewsInPlace(data, offset, code_count, state_count));
  }
  // Elsewhere each value is decoded into temporary arrays, which are released on return.
  List<uint32_t> codepoints;
  List<uint32_t> base;
  List<uint32_t> check;
  List<TempTrie::DatNode> nodes;
  QZ_TRY(codepoints.reserve(code_count));
  QZ_TRY(base.reserve(state_count));
  QZ_TRY(check.reserve(state_count));
  QZ_TRY(nodes.reserve(state_count));
  if (!readU32s(data, offset, code_count, codepoints) ||
      !readU32s(data, offset, state_count, base) || !readU32s(data, offset, state_count, check) ||
      !readNodes(data, offset, state_count, nodes)) {
    return fail(Error::Io);
  }
  return loadDatViews(engine, DatViews{.codepoints = codepoints.items(),
                                       .base = base.items(),
                                       .check = check.items(),
                                       .nodes = nodes.items()});
}

}  // namespace

std::optional<uint16_t> readU16(Bytes data, size_t& offset) noexcept {
  if (!fits(data, offset, 2)) return std::nullopt;
  const auto value = static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  offset += 2;
  return value;
}

std::optional<uint32_t> readU32(Bytes data, size_t& offset) noexcept {
  if (!fits(data, offset, 4)) return std::nullopt;
  const uint32_t value = uint32_t{data[offset]} | uint32_t{data[offset + 1]} << 8 |
                         uint32_t{data[offset + 2]} << 16 | uint32_t{data[offset + 3]} << 24;
  offset += 4;
  return value;
}

Result<void> skipDat(Bytes data, size_t& offset, uint32_t code_count,
                     uint32_t state_count) noexcept {
  // At most 4 * (2^32 - 1) + 16 * (2^32 - 1) < 2^37: no overflow in 64 bits.
  const uint64_t bytes = uint64_t{code_count} * 4 + uint64_t{state_count} * 16;
  if (!fits(data, offset, bytes)) return fail(Error::Io);
  offset += static_cast<size_t>(bytes);
  return {};
}

Result<void> loadV2Entries(QzEngine& engine, Bytes data, size_t& offset,
                           uint32_t entry_count) noexcept {
  for (uint32_t i = 0; i < entry_count; ++i) {
    const auto word_len = readU16(data, offset);
    const auto pos_id = readU16(data, offset);
    const auto score_bits = readU32(data, offset);
    if (!word_len || !pos_id || !score_bits) return fail(Error::Io);
    // The whole word must be in the file before its id is drawn.
    if (!fits(data, offset, *word_len)) return fail(Error::Io);
    const uint32_t id = allocWordId(engine);
    QZ_TRY(engine.tokenizer.addWord(data.subspan(offset, *word_len), id,
                                    std::bit_cast<float>(*score_bits), *pos_id));
    offset += *word_len;
  }
  return {};
}

Result<void> loadBinaryDict(QzEngine& engine, Bytes data, DictTarget target) noexcept {
  size_t offset = sizeof dict_magic_v4;
  const auto code_count = readU32(data, offset);
  const auto state_count = readU32(data, offset);
  const auto entry_count = readU32(data, offset);
  if (!code_count || !state_count || !entry_count) return fail(Error::Io);
  if (target == DictTarget::base && engine.tokenizer.isDictEmpty()) {
    return loadDoubleArray(engine, data, offset, *code_count, *state_count);
  }
  QZ_TRY(skipDat(data, offset, *code_count, *state_count));
  return loadV2Entries(engine, data, offset, *entry_count);
}

Result<void> loadBinaryDictFile(QzEngine& engine, const char* path, DictTarget target) noexcept {
  const CFile file = CFile::openForReading(path);
  if (!file) return fail(Error::Io);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return fail(Error::Io);
  const long told = std::ftell(file.get());
  if (told < 0) return fail(Error::Io);
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return fail(Error::Io);
  const auto size = static_cast<size_t>(told);
  FileBuffer buffer(size);
  if (buffer.data() == nullptr) return fail(Error::OutOfMemory);
  if (std::fread(buffer.data(), 1, size, file.get()) < size) return fail(Error::Io);
  // The file may have changed since the magic was tested: test it again on these bytes.
  if (size < header_size || std::memcmp(buffer.data(), dict_magic_v4, sizeof dict_magic_v4) != 0) {
    return fail(Error::Io);
  }
  return loadBinaryDict(engine, buffer.bytes(), target);
}

}  // namespace quorzel_ffi
