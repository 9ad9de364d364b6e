// Scratch<T, N>: a per-call array of plain records that lives on the stack while it holds at
// most N of them and on the heap (one allocation) beyond that.
//
// The library tokenizes segments of at most 512 code points, so the per-segment arrays of the
// pipeline fit in a few kilobytes of stack and need no allocation; a longer text handed to the
// tokenizer directly still works, through the heap. The array is sized once (init) and never
// grows; its records start uninitialised. It is neither copied nor moved, since its span may
// point into the object itself.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "error.hpp"
#include "list.hpp"

template <class T, size_t N>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>, "Scratch holds plain records");
  static_assert(std::is_trivially_default_constructible_v<T>, "records start uninitialised");

 public:
  Scratch() noexcept {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Makes room for exactly `count` records; allocates only when count exceeds N. Fails with
  // OutOfMemory. Called once.
  [[nodiscard]] Result<void> init(size_t count QZ_ALLOC_SITE) noexcept {
    QZ_INVARIANT(items_.empty() && heap_.capacity() == 0);
    if (count <= N) {
      items_ = std::span<T>(inline_, count);
      return {};
    }
    QZ_TRY(heap_.reserve(count QZ_ALLOC_SITE_FORWARD));
    items_ = std::span<T>(heap_.data(), count);
    return {};
  }

  [[nodiscard]] std::span<T> items() noexcept { return items_; }
  [[nodiscard]] T* data() noexcept { return items_.data(); }
  [[nodiscard]] T& operator[](size_t i) noexcept { return items_[i]; }

 private:
  std::span<T> items_;
  List<T> heap_;
  T inline_[N];  // left uninitialised: only the records init hands out are ever written
};
