#pragma once

// Where the client takes its libvirt connection from, one operation at a time.
// Each connection is owned by one link for that link's whole life, so a handle
// of an old connection never meets a new one: an operation takes the link of
// the live connection and keeps it to its end, even when another thread
// reconnects meanwhile.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "libvirtclient/connect_ptr.h"
#include "libvirtclient/interface/common.h"
#include "libvirtclient/interface/host.h"

namespace tovik::libvirtclient {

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

// One libvirt connection, and whether it is known to be gone. While the close
// callback is registered, libvirt's close callback marks it lost and tells
// the watchers.
class ConnectionLink {
 public:
  // What the close callback reads. The link owns it: drivers without close
  // callbacks accept the registration but never release it.
  struct CloseContext;

  explicit ConnectionLink(ConnectPtr connection);
  ~ConnectionLink();
  ConnectionLink(const ConnectionLink&) = delete;
  ConnectionLink& operator=(const ConnectionLink&) = delete;

  // Registers the close callback. The callback shares only the lost flag,
  // never the link, so the link is never released on libvirt's thread.
  void WatchClose(const std::weak_ptr<LossWatchers>& watchers);
  // Unregisters it (before the connection is closed on purpose).
  void StopWatching();
  // Closes the connection; connection() is nullptr afterwards.
  Status Close();

  _virConnect* connection() const { return connection_.get(); }
  bool lost() const { return *lost_; }
  // Marks the connection lost; true for the first caller.
  bool MarkLost() { return !lost_->exchange(true); }

 private:
  ConnectPtr connection_;
  std::shared_ptr<std::atomic<bool>> lost_;
  std::unique_ptr<CloseContext> close_context_;
  std::atomic<bool> watching_{false};
};

// The state of the client's connection: one fixed connection, one that is
// replaced when lost (ReconnectingSource), or none at all (StandBySource).
class ConnectionSource {
 public:
  virtual ~ConnectionSource() = default;

  // The link of a live connection for one operation; an error of kind
  // kUnavailable when there is none.
  virtual Result<std::shared_ptr<ConnectionLink>> Acquire() = 0;
  // The current link whatever its state (nullptr when there is none).
  virtual std::shared_ptr<ConnectionLink> Current() const = 0;
  // After a call on `link` failed: the error as the caller should see it
  // (kind kUnavailable when it shows the connection gone).
  virtual core::Error Checked(ConnectionLink& link, const core::Error& error) = 0;
  virtual std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost) = 0;
  // Closes the connection; later operations fail.
  virtual Status Close() = 0;
  // False for the stand-by source.
  virtual bool HasHypervisor() const { return true; }
  // New connections opened after one was lost.
  virtual std::uint64_t Reconnects() const { return 0; }
};

// The connection opened once by NewClient, used until it is closed.
class SingleConnection final : public ConnectionSource {
 public:
  explicit SingleConnection(ConnectPtr connection);

  Result<std::shared_ptr<ConnectionLink>> Acquire() override { return link_; }
  std::shared_ptr<ConnectionLink> Current() const override { return link_; }
  core::Error Checked(ConnectionLink& /*link*/, const core::Error& error) override { return error; }
  std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost) override;
  Status Close() override { return link_->Close(); }

 private:
  std::shared_ptr<ConnectionLink> link_;
};

}  // namespace tovik::libvirtclient
