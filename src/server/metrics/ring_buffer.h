#pragma once

// A bounded ring of values: pushing onto a full ring replaces the oldest.
// Its storage grows with the values pushed, doubling from a few up to
// Capacity and never past it, so a ring costs about what it holds.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tovik::server::metrics {

template <typename T, std::size_t Capacity>
class RingBuffer {
  static_assert(Capacity > 0);

 public:
  void Push(const T& value) {
    if (items_.size() < Capacity) {
      if (items_.size() == items_.capacity()) {
        items_.reserve(std::min(Capacity, std::max<std::size_t>(kFirstReserve, items_.capacity() * 2)));
      }
      items_.push_back(value);
      return;
    }
    items_[start_] = value;
    start_ = (start_ + 1) % Capacity;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  static constexpr std::size_t capacity() { return Capacity; }
  // The values' storage in bytes as allocated now.
  std::size_t allocated_bytes() const { return items_.capacity() * sizeof(T); }

  // 0 is the oldest value held, size() - 1 the newest.
  const T& operator[](std::size_t index) const { return items_[(start_ + index) % items_.size()]; }
  const T& back() const { return (*this)[items_.size() - 1]; }

 private:
  static constexpr std::size_t kFirstReserve = 8;
  std::vector<T> items_;
  std::size_t start_ = 0;  // the oldest value once the ring is full; 0 before
};

}  // namespace tovik::server::metrics
