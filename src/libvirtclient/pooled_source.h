#pragma once

// A few reconnecting connections to one hypervisor, taken in turn: libvirtd
// serves a bounded number of calls at once per connection, so concurrent
// operations spread over the members. Each member reconnects on its own.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/connection.h"

namespace tovik::libvirtclient {

inline constexpr std::size_t kDefaultPoolSize = 4;

// kDefaultPoolSize, or 1 for a test-driver node file ("test:///<path>"),
// whose every connection has a private copy of the file's state.
std::size_t PoolSizeFor(const std::string& uri, std::size_t size = kDefaultPoolSize);

class PooledSource final : public ConnectionSource {
 public:
  // `first` is the connection opened at start (nullptr: every member
  // connects on first use); the other members connect on first use.
  PooledSource(const ConnectionSettings& settings, std::size_t size, ConnectPtr first);
  PooledSource(const PooledSource&) = delete;
  PooledSource& operator=(const PooledSource&) = delete;

  Result<std::shared_ptr<ConnectionLink>> Acquire() override;
  std::shared_ptr<ConnectionLink> Current() const override;
  core::Error Checked(ConnectionLink& link, const core::Error& error) override;
  // Hears the loss of any member's connection.
  std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost) override;
  Status Close() override;
  std::uint64_t Reconnects() const override;

  // Gives the first member a connection opened elsewhere (kept only when it
  // has no live one).
  void Adopt(ConnectPtr connection);
  // Connects every member that has no connection yet.
  void Warm();

  std::size_t size() const { return members_.size(); }

 private:
  std::vector<std::unique_ptr<ReconnectingSource>> members_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace tovik::libvirtclient
