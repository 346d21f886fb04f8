#include "activity/activity.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <mutex>

namespace tovik::activity {

namespace {

std::string randomID() {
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

}  // namespace

Logger::Logger(std::size_t max_size) : max_size_(max_size) { events_.reserve(max_size); }

void Logger::Add(const std::string& action, const std::string& target, const std::string& status,
                 const std::string& message) {
  std::unique_lock lock(mu_);
  core::ActivityEvent event;
  event.ID = randomID();
  event.Timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  event.Action = action;
  event.Target = target;
  event.Status = status;
  event.Message = message;
  events_.push_back(std::move(event));
  if (events_.size() > max_size_) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - max_size_));
  }
}

std::vector<core::ActivityEvent> Logger::Get() const {
  std::shared_lock lock(mu_);
  return events_;
}

}  // namespace tovik::activity
