#pragma once

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/records.h"

namespace tovik::activity {

// A small in-memory log of recent user-visible VM actions, oldest first,
// trimmed from the front to its maximum size. Safe for concurrent use.
class Logger {
 public:
  explicit Logger(std::size_t max_size);

  void Add(const std::string& action, const std::string& target, const std::string& status, const std::string& message);
  // A copy of the events, oldest first.
  std::vector<core::ActivityEvent> Get() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<core::ActivityEvent> events_;
  std::size_t max_size_;
};

}  // namespace tovik::activity
