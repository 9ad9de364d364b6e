// List<T>: the growable array of plain records that every module uses.
//
// Records are trivially copyable values, so growth is a plain reallocate(). Every operation that
// may allocate returns Result<void> and leaves the list unchanged when memory runs out. The list
// owns its storage (move-only) and returns it to the allocator when destroyed. In the
// fault-injection build the allocating members pass their caller's source location on to the
// allocator (QZ_ALLOC_SITE), so that allocation sites are the lines that use the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "alloc.hpp"
#include "error.hpp"

template <class T>
class List {
  static_assert(std::is_trivially_copyable_v<T>, "List holds plain records");

 public:
  List() noexcept = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  List(List&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      alloc::release(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~List() { alloc::release(data_); }

  // Makes room for at least `capacity` records in all, allocating exactly that much when the
  // list must grow.
  [[nodiscard]] Result<void> reserve(size_t capacity QZ_ALLOC_SITE) noexcept {
    if (capacity <= capacity_) return {};
    if (capacity > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
    void* grown = alloc::reallocate(data_, capacity * sizeof(T) QZ_ALLOC_SITE_FORWARD);
    if (grown == nullptr) return fail(Error::OutOfMemory);
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return {};
  }

  [[nodiscard]] Result<void> append(const T& item QZ_ALLOC_SITE) noexcept {
    if (size_ == capacity_) QZ_TRY(grow(size_ + 1 QZ_ALLOC_SITE_FORWARD));
    data_[size_++] = item;
    return {};
  }

  [[nodiscard]] Result<void> appendSlice(std::span<const T> items QZ_ALLOC_SITE) noexcept {
    if (items.empty()) return {};
    if (items.size() > capacity_ - size_) {
      if (items.size() > SIZE_MAX - size_) return fail(Error::OutOfMemory);
      QZ_TRY(grow(size_ + items.size() QZ_ALLOC_SITE_FORWARD));
    }
    std::memcpy(static_cast<void*>(data_ + size_), items.data(), items.size() * sizeof(T));
    size_ += items.size();
    return {};
  }

  // Appends without a capacity check; the caller has reserved the room.
  void appendAssumeCapacity(const T& item) noexcept {
    QZ_INVARIANT(size_ < capacity_);
    data_[size_++] = item;
  }

  // Forgets every record but keeps the storage.
  void clear() noexcept { size_ = 0; }
  // Forgets the records from index `size` on but keeps the storage.
  void truncate(size_t size) noexcept {
    QZ_INVARIANT(size <= size_);
    size_ = size;
  }

  [[nodiscard]] size_t size() const noexcept { return size_; }
  [[nodiscard]] size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  [[nodiscard]] std::span<T> items() noexcept { return {data_, size_}; }
  [[nodiscard]] std::span<const T> items() const noexcept { return {data_, size_}; }
  [[nodiscard]] T& operator[](size_t i) noexcept { return data_[i]; }
  [[nodiscard]] const T& operator[](size_t i) const noexcept { return data_[i]; }
  [[nodiscard]] T* begin() noexcept { return data_; }
  [[nodiscard]] T* end() noexcept { return data_ + size_; }
  [[nodiscard]] const T* begin() const noexcept { return data_; }
  [[nodiscard]] const T* end() const noexcept { return data_ + size_; }

 private:
  // Doubles the capacity (at least 8 records, at least `needed`).
  [[nodiscard]] Result<void> grow(size_t needed QZ_ALLOC_SITE) noexcept {
    size_t next = capacity_ < 4 ? 8 : capacity_ * 2;
    if (next < capacity_ || next < needed) next = needed;
    return reserve(next QZ_ALLOC_SITE_FORWARD);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
