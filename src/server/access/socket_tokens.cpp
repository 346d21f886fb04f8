#include "server/access/socket_tokens.h"

#include "core/secure_random.h"
#include "server/passphrase.h"

namespace tovik::server {

namespace {

constexpr std::size_t kMaxPending = 4096;

}  // namespace

SocketTokenStore::SocketTokenStore(SocketTokenClock clock)
    : clock_(clock ? std::move(clock) : SocketTokenClock([] { return std::chrono::steady_clock::now(); })) {}

void SocketTokenStore::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.expires <= now; });
}

core::Result<std::string> SocketTokenStore::Issue(std::string_view kind, std::string_view vm_uuid,
                                                  const Credential& credential) {
  core::Result<std::string> token = core::RandomHex(32);
  if (!token) return token.error();
  auto now = clock_();
  std::lock_guard lock(mu_);
  if (pending_.size() >= kMaxPending) dropExpiredLocked(now);
  if (pending_.size() >= kMaxPending) {
    // The oldest issued expires first.
    auto oldest = pending_.begin();
    for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
      if (entry->second.expires < oldest->second.expires) oldest = entry;
    }
    pending_.erase(oldest);
  }
  pending_[SHA256Hex(*token)] =
      Pending{std::string(kind), std::string(vm_uuid), credential, now + kSocketTokenLifetime};
  return token;
}

std::optional<Credential> SocketTokenStore::Redeem(std::string_view kind, std::string_view vm_uuid,
                                                   std::string_view token) {
  if (token.size() != 64) return std::nullopt;
  auto now = clock_();
  std::lock_guard lock(mu_);
  auto found = pending_.find(SHA256Hex(token));
  if (found == pending_.end()) return std::nullopt;
  Pending entry = std::move(found->second);
  pending_.erase(found);
  if (entry.expires <= now || entry.kind != kind || entry.vm_uuid != vm_uuid) return std::nullopt;
  return entry.credential;
}

}  // namespace tovik::server
