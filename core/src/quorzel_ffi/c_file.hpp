// CFile: a C stream opened for reading, closed when its owner goes away.
//
// The dictionary readers open a file, read it and close it on every return path; the owner makes
// the close unconditional. The result of fclose is not looked at: the stream was only read, so a
// failing close loses nothing.
#pragma once

#include <cstdio>
#include <utility>

namespace quorzel_ffi {

class CFile {
 public:
  // Opens `path` with mode "rb"; the result is false-valued when fopen fails.
  [[nodiscard]] static CFile openForReading(const char* path) noexcept {
    return CFile(std::fopen(path, "rb"));
  }

  CFile(CFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  CFile& operator=(CFile&&) = delete;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() {
    if (file_ != nullptr) (void)std::fclose(file_);
  }

  [[nodiscard]] explicit operator bool() const noexcept { return file_ != nullptr; }
  [[nodiscard]] std::FILE* get() const noexcept { return file_; }

 private:
  explicit CFile(std::FILE* file) noexcept : file_(file) {}

  std::FILE* file_;
};

}  // namespace quorzel_ffi
