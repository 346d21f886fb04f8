#include "activity/activity.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <mutex>
#include <utility>

namespace tovik::activity {

std::int64_t SystemSeconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string RandomEventID() {
  std::array<unsigned char, 8> bytes{};
  (void)RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0f]);
  }
  return id;
}

Logger::Logger(std::size_t max_size, Clock clock) : max_size_(max_size), clock_(std::move(clock)) {
  events_.reserve(max_size);
}

void Logger::Add(const std::string& action, const std::string& target, const std::string& status,
                 const std::string& message) {
  std::unique_lock lock(mu_);
  events_.push_back(core::ActivityEvent{RandomEventID(), clock_(), action, target, status, message});
  if (events_.size() > max_size_) {
    auto excess = static_cast<std::ptrdiff_t>(events_.size() - max_size_);
    events_.erase(events_.begin(), events_.begin() + excess);
  }
}

std::vector<core::ActivityEvent> Logger::Get() const {
  std::shared_lock lock(mu_);
  return events_;
}

}  // namespace tovik::activity
