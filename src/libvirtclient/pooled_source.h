#pragma once

// A few reconnecting connections to one hypervisor: libvirtd serves a
// bounded number of calls at once per connection, so concurrent operations
// spread over the members. An operation takes the live member with the fewest
// operations running; a member without a connection connects only when every
// live one is in use, so a quiet host holds one connection. Each member
// reconnects on its own.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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
  // `first` is the connection opened at start (nullptr: the first member
  // connects on first use); the other members connect when demand needs them.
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

  std::size_t size() const { return members_.size(); }
  // Members holding a live connection now.
  std::size_t connected() const;

 private:
  struct Member {
    std::unique_ptr<ReconnectingSource> source;
    // Operations holding this member's link; shared with their leases.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  };
  // The member an operation should take (its count already raised).
  Member& choose();
  // The link, counted on `member` until the operation lets it go.
  static std::shared_ptr<ConnectionLink> lease(const Member& member, std::shared_ptr<ConnectionLink> link);

  std::vector<Member> members_;
  std::mutex choose_mutex_;  // one choice at a time, so two callers do not both take the same idle member
};

}  // namespace tovik::libvirtclient
