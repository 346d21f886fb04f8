#pragma once

// The hypervisor connection of a long-running process, replaced when it is
// lost. Each connection is owned by one Client for that client's whole life,
// so a handle of an old connection never meets a new one: callers take the
// client of the live connection for one operation and keep it to the end of
// that operation, even when another thread reconnects meanwhile.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "libvirtclient/client.h"

namespace tovik::libvirtclient {

struct ConnectionSettings {
  std::string uri;  // "" lets libvirt choose
  std::string iso_pool_name;
  std::string template_pool_name;
  // After a failed reconnect, calls fail at once for this long before the
  // next attempt (so a crowd of requests does not queue on connect attempts).
  std::chrono::milliseconds retry_spacing{200};
};

// The callbacks of WatchConnection.
class LossWatchers {
 public:
  int Add(std::function<void()> callback);
  void Remove(int id);
  // Calls every callback, holding the lock (callbacks must not block).
  void Notify();

 private:
  std::mutex mutex_;
  std::map<int, std::function<void()>> callbacks_;
  int next_id_ = 0;
};

// One connection's client, and whether the connection is known to be gone.
// While it lives, libvirt's close callback of the connection marks it lost
// and tells the watchers.
class ConnectionLink {
 public:
  // What the close callback reads. The link owns it: drivers without close
  // callbacks accept the registration but never release it.
  struct CloseContext;

  explicit ConnectionLink(std::shared_ptr<Client> client);
  ~ConnectionLink();
  ConnectionLink(const ConnectionLink&) = delete;
  ConnectionLink& operator=(const ConnectionLink&) = delete;

  // Registers the close callback. The callback shares only the lost flag,
  // never the link, so the link is never released on libvirt's thread.
  void WatchClose(const std::weak_ptr<LossWatchers>& watchers);
  // Unregisters it (before the connection is closed on purpose).
  void StopWatching();

  Client& client() const { return *client_; }
  bool lost() const { return *lost_; }
  // Marks the connection lost; true for the first caller.
  bool MarkLost() { return !lost_->exchange(true); }

 private:
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::atomic<bool>> lost_;
  std::unique_ptr<CloseContext> close_context_;
  std::atomic<bool> watching_{false};
};

class ConnectionKeeper {
 public:
  // `first` is the client of the connection opened at start.
  ConnectionKeeper(ConnectionSettings settings, std::shared_ptr<Client> first);
  ConnectionKeeper(const ConnectionKeeper&) = delete;
  ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

  // The link of a live connection: the current one, or a new one when the
  // current one is lost. The error (kind kUnavailable) is the connect failure.
  Result<std::shared_ptr<ConnectionLink>> Acquire();
  // The current link whatever its state, for work that needs no connection.
  std::shared_ptr<ConnectionLink> Current() const;
  // After a call on `link` failed: when the error or the connection's own
  // state shows that the connection is gone, marks it lost (the next Acquire
  // reconnects) and gives the error with kind kUnavailable; else the error.
  core::Error Checked(ConnectionLink& link, const core::Error& error);

  std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost);
  // Closes the current connection; later calls fail and nothing reconnects.
  Status Close();

  const std::shared_ptr<activity::Logger>& activity() const { return activity_; }
  // New connections opened after the first one was lost.
  std::uint64_t reconnects() const { return reconnects_.load(); }

 private:
  Result<std::shared_ptr<ConnectionLink>> connect();
  void markLost(ConnectionLink& link);

  ConnectionSettings settings_;
  std::shared_ptr<activity::Logger> activity_;
  std::shared_ptr<LossWatchers> watchers_ = std::make_shared<LossWatchers>();
  mutable std::shared_mutex mutex_;  // guards the fields below
  std::shared_ptr<ConnectionLink> link_;
  bool closed_ = false;
  std::atomic<std::uint64_t> reconnects_{0};
  std::optional<core::Error> last_failure_;
  std::chrono::steady_clock::time_point last_attempt_;
};

}  // namespace tovik::libvirtclient
