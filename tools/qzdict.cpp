// qzdict: builds a "QZDICT1" binary dictionary from a text word list.
//
//   qzdict build [--entries] [--no-dat] INPUT.txt OUTPUT.dict
//
// The word lines of INPUT get the ids 1, 2, 3, ... in line order, and a word on several lines
// keeps its last line's id and score, so that OUTPUT loaded as a base dictionary gives exactly
// the ids and scores that INPUT loaded as a text dictionary gives. --entries also writes one
// entry record per word line (part-of-speech id 0) for use as a user dictionary; --no-dat
// writes a block of zero states, so that only the entry records carry words.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dict_writer.hpp"

namespace {

constexpr const char* usage = "usage: qzdict build [--entries] [--no-dat] INPUT.txt OUTPUT.dict\n";

int failWith(const std::string& message) {
  std::fprintf(stderr, "qzdict: %s\n", message.c_str());
  return 1;
}

// Writes the whole file, or removes what was written and reports why.
bool writeFile(const char* path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  error = std::string(path) + ": " + std::strerror(written ? errno : write_errno);
  std::remove(path);
  return false;
}

int build(bool with_entries, bool with_dat, const char* input, const char* output) {
  const auto started = std::chrono::steady_clock::now();

  auto words = dict_writer::readWordList(input);
  if (!words) return failWith(words.error());

  dict_writer::DoubleArray dat;
  if (with_dat) {
    auto built = dict_writer::buildDoubleArray(*words);
    if (!built) return failWith(std::string(input) + ": " + built.error());
    dat = std::move(*built);
  }
  std::span<const dict_writer::Word> entries;
  if (with_entries) entries = *words;
  auto bytes = dict_writer::serializeDict(dat, entries);
  if (!bytes) return failWith(std::string(input) + ": " + bytes.error());

  std::string error;
  if (!writeFile(output, *bytes, error)) return failWith(error);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %zu word lines, %zu states for %llu trie nodes, %zu entries, %zu bytes, "
              "%.2f s\n",
              output, words->size(), dat.base.size(),
              static_cast<unsigned long long>(dat.trie_nodes), entries.size(), bytes->size(),
              seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "build") {
    std::fputs(usage, stderr);
    return 2;
  }
  bool with_entries = false;
  bool with_dat = true;
  const char* paths[2] = {nullptr, nullptr};
  int path_count = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--entries") {
      with_entries = true;
    } else if (arg == "--no-dat") {
      with_dat = false;
    } else if (arg.starts_with("--") || path_count == 2) {
      std::fputs(usage, stderr);
      return 2;
    } else {
      paths[path_count++] = argv[i];
    }
  }
  if (path_count != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    return build(with_entries, with_dat, paths[0], paths[1]);
  } catch (const std::bad_alloc&) {
    return failWith("out of memory");
  }
}
