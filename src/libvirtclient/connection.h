#pragma once

// The connection source of a long-running process: the connection is
// replaced on the next operation after it was lost (the daemon restarted).
// While the daemon is away operations fail at once with errors of kind
// kUnavailable.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "libvirtclient/connection_source.h"

namespace tovik::libvirtclient {

struct ConnectionSettings {
  std::string uri;  // "" lets libvirt choose
  // After a failed reconnect, calls fail at once for this long before the
  // next attempt (so a crowd of requests does not queue on connect attempts).
  std::chrono::milliseconds retry_spacing{200};
};

class ReconnectingSource final : public ConnectionSource {
 public:
  // `first` is the connection opened at start (nullptr: it was lost, and the
  // first call reconnects and tells the watchers).
  ReconnectingSource(ConnectionSettings settings, ConnectPtr first);
  // Without a connection yet: the first call connects, and nothing was lost.
  explicit ReconnectingSource(ConnectionSettings settings);
  ReconnectingSource(const ReconnectingSource&) = delete;
  ReconnectingSource& operator=(const ReconnectingSource&) = delete;

  // The current link, or a new one when the current one is lost. The error
  // (kind kUnavailable) is the connect failure.
  Result<std::shared_ptr<ConnectionLink>> Acquire() override;
  std::shared_ptr<ConnectionLink> Current() const override;
  // When the error or the connection's own state shows that the connection is
  // gone, marks it lost (the next Acquire reconnects) and gives the error with
  // kind kUnavailable; else the error.
  core::Error Checked(ConnectionLink& link, const core::Error& error) override;
  std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost) override;
  // Takes a connection opened elsewhere when the source has no live one
  // (else the connection is closed again).
  void Adopt(ConnectPtr connection);
  // Closes the current connection; later calls fail and nothing reconnects.
  Status Close() override;
  // Lets the current connection go (it closes once no operation holds it)
  // without losing anything: the next call connects again, no watcher hears
  // of it and no reconnect is counted.
  void Release();
  std::uint64_t Reconnects() const override { return reconnects_.load(); }

 private:
  Result<std::shared_ptr<ConnectionLink>> connect();
  void markLost(ConnectionLink& link);

  ConnectionSettings settings_;
  std::shared_ptr<LossWatchers> watchers_ = std::make_shared<LossWatchers>();
  mutable std::shared_mutex mutex_;  // guards the fields below
  std::shared_ptr<ConnectionLink> link_;
  bool closed_ = false;
  std::atomic<std::uint64_t> reconnects_{0};
  std::optional<core::Error> last_failure_;
  bool connect_on_first_use_ = false;
  std::chrono::steady_clock::time_point last_attempt_;
};

}  // namespace tovik::libvirtclient
