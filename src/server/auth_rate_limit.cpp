#include "server/auth_rate_limit.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <thread>

namespace tovik::server {

namespace {

constexpr std::size_t kForgetAbove = 4096;  // addresses remembered before full buckets are dropped

}  // namespace

// A negative rate becomes 0, so time returns no tokens; a burst below 1 becomes 1, since otherwise
// no attempt could pass.
LoginRateLimiter::LoginRateLimiter(std::int64_t per_minute, std::int64_t burst, LimiterClock clock)
    : per_second_(static_cast<double>(std::max<std::int64_t>(per_minute, 0)) / 60.0),
      burst_(static_cast<double>(std::max<std::int64_t>(burst, 1))),
      clock_(clock ? std::move(clock) : LimiterClock([] { return std::chrono::steady_clock::now(); })) {}

void LoginRateLimiter::refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const {
  std::chrono::duration<double> elapsed = now - bucket.updated;
  // At 100 per minute, 3 seconds add 5 tokens, capped at the burst.
  if (elapsed.count() > 0) bucket.tokens = std::min(burst_, bucket.tokens + elapsed.count() * per_second_);
  bucket.updated = now;
}

void LoginRateLimiter::forgetFullBuckets(std::chrono::steady_clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, now);
    // A full bucket equals the one a new address gets, so dropping it forgets nothing.
    it = it->second.tokens >= burst_ ? buckets_.erase(it) : std::next(it);
  }
}

bool LoginRateLimiter::TryAcquire(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  auto found = buckets_.find(address);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kForgetAbove) forgetFullBuckets(now);
    found = buckets_.emplace(address, Bucket{burst_, now}).first;
  }
  Bucket& bucket = found->second;
  refill(bucket, now);
  // Fractions build up between attempts, but an attempt needs a whole token.
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

void LoginRateLimiter::Refund(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(address);
  // The sweep may have dropped the bucket once it was full again.
  if (found == buckets_.end()) return;
  // Time may have refilled the bucket during the check, so the cap applies here too.
  found->second.tokens = std::min(burst_, found->second.tokens + 1.0);
}

CheckSlots::CheckSlots(std::size_t slots) : free_(std::max<std::size_t>(slots, 1)) {}

void CheckSlots::Enter() {
  std::unique_lock lock(mutex_);
  // The condition is tested again after each wake-up, as waits can end without a notification.
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void CheckSlots::Leave() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Notified after unlocking, so the woken thread does not run straight into a held mutex.
  freed_.notify_one();
}

// hardware_concurrency may return 0 when the count is unknown, which gives 1 here.
std::size_t DefaultCheckSlots() { return std::max<std::size_t>(std::thread::hardware_concurrency() / 2, 1); }

std::string ClientAddress(std::string_view remote_address) {
  // The last colon is the split point, so "[::1]:4000" gives "[::1]".
  std::size_t colon = remote_address.rfind(':');
  if (colon == std::string_view::npos) return std::string(remote_address);
  return std::string(remote_address.substr(0, colon));
}

std::string RateLimitKey(std::string_view client_address) {
  std::string text(client_address);
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    char mapped[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.s6_addr[12], mapped, sizeof(mapped));
    return mapped;
  }
  for (int i = 8; i < 16; ++i) address.s6_addr[i] = 0;
  char prefix[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, prefix, sizeof(prefix));
  return std::string(prefix) + "/64";
}

}  // namespace tovik::server
