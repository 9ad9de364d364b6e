// Helpers shared by the fuzz targets: a check that stops the process, an independent strict
// UTF-8 decoder and segment cutter (written from the encoding's definition, not from the
// library's scanner, so that the targets compare two implementations), a temporary file that
// each input is written to, and a reader of the input's bytes.
//
// The targets build with clang and libFuzzer, and with any compiler against replay_main.cpp,
// which runs every file of a corpus once; they use nothing of a test framework.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::qzfuzz::checkFailed(#cond, __FILE__, __LINE__))

namespace qzfuzz {

[[noreturn]] inline void checkFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

// ---- Strict UTF-8 --------------------------------------------------------------------------

struct CodePoint {
  uint32_t value;
  size_t width;  // 0: the bytes at the position are no well-formed sequence
};

// The code point at `pos`: the shortest form only, no surrogates, nothing above U+10FFFF.
inline CodePoint decodeAt(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(pos);
  size_t width;
  uint32_t value;
  uint32_t smallest;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC0 && lead < 0xE0) {
    width = 2, value = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    width = 3, value = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    width = 4, value = lead & 0x07u, smallest = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() - pos < width) return {0, 0};
  for (size_t i = 1; i < width; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
    value = value << 6 | (byte(pos + i) & 0x3Fu);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  return {value, width};
}

// The byte offset of the first ill-formed sequence, or none.
inline std::optional<size_t> firstInvalid(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const CodePoint cp = decodeAt(s, pos);
    if (cp.width == 0) return pos;
    pos += cp.width;
  }
  return std::nullopt;
}

inline bool isValidUtf8(std::string_view s) { return !firstInvalid(s).has_value(); }

// The number of code points of a well-formed text.
inline uint32_t countCodePoints(std::string_view s) {
  uint32_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) pos += decodeAt(s, pos).width;
  return n;
}

// Space, tab, line feed and carriage return: the characters whose tokens the decoded modes drop.
inline bool isSpaceChar(uint32_t cp) { return cp == 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D; }

// ---- Segments --------------------------------------------------------------------------------

struct Segment {
  size_t start_byte;
  size_t end_byte;
  uint32_t start_char;
};

struct Segments {
  std::vector<Segment> whole;  // the well-formed segments, in order
  // The start of the segment that holds the first ill-formed sequence, or none.
  std::optional<size_t> failing_start;
};

// A segment ends just after one of the nine closing code points or after its 512th code point.
inline bool closesSegment(uint32_t cp) {
  switch (cp) {
    case 0x0A: case 0x0D: case 0x21: case 0x3F: case 0x3B:
    case 0x3002: case 0xFF01: case 0xFF1F: case 0xFF1B:
      return true;
    default:
      return false;
  }
}

inline Segments cutSegments(std::string_view s) {
  Segments out;
  size_t pos = 0;
  uint32_t chars = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    uint32_t count = 0;
    while (pos < s.size()) {
      const CodePoint cp = decodeAt(s, pos);
      if (cp.width == 0) {
        out.failing_start = start;
        return out;
      }
      pos += cp.width;
      ++count;
      if (closesSegment(cp.value) || count == 512) break;
    }
    out.whole.push_back({start, pos, chars});
    chars += count;
  }
  return out;
}

// ---- Input ------------------------------------------------------------------------------------

// Takes bytes from the front of the fuzzer's input; past the end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // The next `n` bytes (fewer at the end).
  std::string_view bytes(size_t n) {
    const size_t take = n < left() ? n : left();
    const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, take);
    pos_ += take;
    return out;
  }
  std::string_view rest() { return bytes(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// ---- Files ------------------------------------------------------------------------------------

// A file of the process's own in the temporary directory, rewritten for every input and removed
// when the process ends.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quorzel-fuzz-XXXXXX";
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) checkFailed("mkstemp", __FILE__, __LINE__);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close(fd_);
    unlink(path_.c_str());
  }

  const char* write(std::string_view bytes) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    return path_.c_str();
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
  int fd_;
};

}  // namespace qzfuzz
