#pragma once

// Limits on passphrase guessing: a token bucket per client address for
// failed logins, and a cap on the bcrypt checks running at once (each takes
// a core for a quarter of a second).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovik::server {

using LimiterClock = std::function<std::chrono::steady_clock::time_point()>;

// Each address holds up to `burst` tokens and gets `per_minute` back per
// minute. A login attempt takes one before the check; a successful one
// gives it back, so only failures count.
class LoginRateLimiter {
 public:
  LoginRateLimiter(std::int64_t per_minute, std::int64_t burst, LimiterClock clock = {});

  // Takes a token for the address; false when it has none left.
  bool TryAcquire(const std::string& address);
  // Gives the token of a successful login back.
  void Refund(const std::string& address);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point updated;
  };
  void refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const;
  void forgetFullBuckets(std::chrono::steady_clock::time_point now);

  double per_second_;
  double burst_;
  LimiterClock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// At most `slots` callers inside at once; the others wait their turn.
class CheckSlots {
 public:
  explicit CheckSlots(std::size_t slots);
  void Enter();
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

// Half the cores, at least one.
std::size_t DefaultCheckSlots();

// The address part of "address:port" ("127.0.0.1:4000" gives "127.0.0.1").
std::string ClientAddress(std::string_view remote_address);

// The bucket a client address spends from: an IPv4 address itself; an IPv6
// address its /64 ("2001:db8:1:2::/64"), since one host usually holds a whole
// /64; an IPv4-mapped IPv6 address its IPv4 form.
std::string RateLimitKey(std::string_view client_address);

}  // namespace tovik::server
