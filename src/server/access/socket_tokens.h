#pragma once

// Single-use tokens for WebSocket openings (the serial console, the
// display): a browser cannot send the bearer header when it opens a
// WebSocket, so the detail reply hands out a token that opens one socket of
// one kind for one VM, once, within 60 s, with the credential of the asker.
// Tokens are kept by their SHA-256 digest; at most 4096 wait at once (expired
// ones go first). Safe for concurrent use (one lock).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/access/credentials.h"

namespace tovik::server {

inline constexpr std::string_view kConsoleSocket = "console";
inline constexpr std::string_view kDisplaySocket = "display";
inline constexpr std::chrono::seconds kSocketTokenLifetime{60};

using SocketTokenClock = std::function<std::chrono::steady_clock::time_point()>;

class SocketTokenStore {
 public:
  explicit SocketTokenStore(SocketTokenClock clock = {});

  // A fresh token (64 lower-case hexadecimal characters) for one socket of
  // `kind` to the VM.
  core::Result<std::string> Issue(std::string_view kind, std::string_view vm_uuid, const Credential& credential);
  // Takes the token: the asker's credential when it was issued for this kind
  // and VM and has not expired. Either way it cannot be used again.
  std::optional<Credential> Redeem(std::string_view kind, std::string_view vm_uuid, std::string_view token);

 private:
  struct Pending {
    std::string kind;
    std::string vm_uuid;
    Credential credential;
    std::chrono::steady_clock::time_point expires;
  };
  void dropExpiredLocked(std::chrono::steady_clock::time_point now);

  SocketTokenClock clock_;
  std::mutex mu_;
  std::map<std::string, Pending> pending_;  // by digest
};

}  // namespace tovik::server
