// The benchmark data: where it lives and how the drivers read it. Standard library only, so
// that the C-interface host can share it with the drivers that reach the internal API.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench_data {

// The folder that ../shared/bench/make-data.sh fills: $QZ_BENCH_DATA, else /tmp/qz-bench-data.
inline std::string dir() {
  const char* env = std::getenv("QZ_BENCH_DATA");
  return env != nullptr && *env != '\0' ? env : "/tmp/qz-bench-data";
}

inline std::string path(std::string_view file) { return dir() + "/" + std::string(file); }

// True when the file can be opened for reading.
inline bool readable(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

// The whole file, or none when it cannot be read.
inline std::optional<std::string> readFile(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

// The lines of a text, each with its line feed (the last one may lack it), as views into it.
// Together they are the text byte for byte, so a pass over them covers every byte once.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    eol = eol == std::string_view::npos ? text.size() : eol + 1;
    out.push_back(text.substr(pos, eol - pos));
    pos = eol;
  }
  return out;
}

}  // namespace bench_data
