#pragma once

// A fixed-capacity ring of values: pushing onto a full ring replaces the
// oldest. Its storage is part of the object; it never allocates.

#include <array>
#include <cstddef>

namespace tovik::server::metrics {

template <typename T, std::size_t Capacity>
class RingBuffer {
  static_assert(Capacity > 0);

 public:
  void Push(const T& value) {
    items_[(start_ + size_) % Capacity] = value;
    if (size_ < Capacity) {
      ++size_;
    } else {
      start_ = (start_ + 1) % Capacity;
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return Capacity; }

  // 0 is the oldest value held, size() - 1 the newest.
  const T& operator[](std::size_t index) const { return items_[(start_ + index) % Capacity]; }
  const T& back() const { return (*this)[size_ - 1]; }

 private:
  std::array<T, Capacity> items_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tovik::server::metrics
