#pragma once

// The hosts of the server: "local" first, then the registry's remote hosts
// in its order. Remote hosts connect in parallel, each on a thread of its
// own, so a host that is down never holds up another. A removed host stops at
// once but its object stays until the set goes: a request that found it may
// still be using its client.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/hosts/host.h"

namespace tovik::server::hosts {

class HostSet {
 public:
  HostSet(std::unique_ptr<Host> local, HostSettings settings, std::shared_ptr<events::EventHub> hub,
          activity::Log& log);
  ~HostSet();
  HostSet(const HostSet&) = delete;
  HostSet& operator=(const HostSet&) = delete;

  // Adds the remote hosts and starts connecting them; returns at once.
  // Entries named "local" or taken twice are skipped with a warning.
  void Start(const std::vector<HostEntry>& entries);
  // Stops every host. Idempotent.
  void Stop();

  // The host of that name; nullptr when there is none.
  std::shared_ptr<Host> Find(std::string_view name) const;
  // As Find, also among removed hosts (for a request that found its host
  // before it was removed).
  std::shared_ptr<Host> Resolve(std::string_view name) const;
  Host& local() const { return *local_; }
  const HostSettings& settings() const { return settings_; }
  // Every host in registry order.
  std::vector<std::shared_ptr<Host>> List() const;
  // The remote hosts as the registry keeps them.
  std::vector<HostEntry> Entries() const;

  // Adds a remote host and starts connecting it. Errors: kConflict for a
  // taken name.
  core::Result<std::shared_ptr<Host>> Add(const HostEntry& entry);
  // Removes a remote host; kNotFound for an unknown name.
  core::Status Remove(std::string_view name);

 private:
  void connectInBackground(const std::shared_ptr<Host>& host);

  std::shared_ptr<Host> local_;
  HostSettings settings_;
  std::shared_ptr<events::EventHub> hub_;
  activity::Log& log_;
  mutable std::mutex mutex_;  // guards the fields below
  std::vector<std::shared_ptr<Host>> hosts_;
  std::vector<std::shared_ptr<Host>> removed_;
  bool stopped_ = false;
};

}  // namespace tovik::server::hosts
