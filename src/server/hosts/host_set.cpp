#include "server/hosts/host_set.h"

#include <thread>

#include "logger/logger.h"
#include "server/hosts/allocator_arenas.h"

namespace tovik::server::hosts {

namespace {

// A fleet call on the local host still running when the server stops is
// given this long to leave the server's client.
constexpr std::chrono::seconds kLocalCallsDrain{10};

}  // namespace

HostSet::HostSet(std::unique_ptr<Host> local, HostSettings settings, std::shared_ptr<events::EventHub> hub,
                 activity::Log& log)
    : local_(std::move(local)), settings_(std::move(settings)), hub_(std::move(hub)), log_(log) {
  BoundAllocatorArenas();  // before the hosts' threads
  hosts_.push_back(local_);
}

HostSet::~HostSet() { Stop(); }

void HostSet::Start(const std::vector<HostEntry>& entries) {
  for (const HostEntry& entry : entries) {
    if (auto added = Add(entry); !added) {
      logger::Warn("Skipping host", {{"host", entry.name}, {"error", added.error().message()}});
    }
  }
}

// The thread holds the host: a host removed or a set stopped meanwhile only
// makes Connect start nothing.
void HostSet::connectInBackground(const std::shared_ptr<Host>& host) {
  std::thread([host] { host->Connect(); }).detach();
}

void HostSet::Stop() {
  std::vector<std::shared_ptr<Host>> hosts;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    hosts = hosts_;
  }
  for (const auto& host : hosts) host->Stop();
  local_->WaitForCalls(kLocalCallsDrain);
}

std::shared_ptr<Host> HostSet::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& host : hosts_) {
    if (host->name() == name) return host;
  }
  return nullptr;
}

std::shared_ptr<Host> HostSet::Resolve(std::string_view name) const {
  if (auto host = Find(name)) return host;
  std::lock_guard lock(mutex_);
  for (auto it = removed_.rbegin(); it != removed_.rend(); ++it) {
    if ((*it)->name() == name) return *it;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Host>> HostSet::List() const {
  std::lock_guard lock(mutex_);
  return hosts_;
}

std::vector<HostEntry> HostSet::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<HostEntry> entries;
  for (const auto& host : hosts_) {
    if (host->remote()) entries.push_back({host->name(), host->uri()});
  }
  return entries;
}

core::Result<std::shared_ptr<Host>> HostSet::Add(const HostEntry& entry) {
  std::shared_ptr<Host> host;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return core::Error("server is stopping").WithKind(core::ErrorKind::kUnavailable);
    for (const auto& known : hosts_) {
      if (known->name() == entry.name) {
        return core::Error("host " + entry.name + " already exists").WithKind(core::ErrorKind::kConflict);
      }
    }
    host = std::make_shared<Host>(entry, settings_, hub_, log_);
    hosts_.push_back(host);
  }
  connectInBackground(host);
  return host;
}

core::Status HostSet::Remove(std::string_view name) {
  std::shared_ptr<Host> host;
  {
    std::lock_guard lock(mutex_);
    for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
      if ((*it)->name() != name || !(*it)->remote()) continue;
      host = *it;
      hosts_.erase(it);
      removed_.push_back(host);
      break;
    }
  }
  if (!host) return core::Error("unknown host " + std::string(name)).WithKind(core::ErrorKind::kNotFound);
  host->Stop();
  return {};
}

}  // namespace tovik::server::hosts
