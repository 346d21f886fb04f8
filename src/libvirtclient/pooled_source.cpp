#include "libvirtclient/pooled_source.h"

#include <algorithm>

namespace tovik::libvirtclient {

namespace {

// The watches of every member, released together.
class WatchGroup final : public ConnectionWatch {
 public:
  std::vector<std::unique_ptr<ConnectionWatch>> watches;
};

}  // namespace

std::size_t PoolSizeFor(const std::string& uri, std::size_t size) {
  const bool node_file = uri.starts_with("test:///") && uri != "test:///default";
  return node_file ? 1 : size;
}

PooledSource::PooledSource(const ConnectionSettings& settings, std::size_t size, ConnectPtr first) {
  size = std::max<std::size_t>(size, 1);
  members_.reserve(size);
  if (first) {
    members_.push_back(std::make_unique<ReconnectingSource>(settings, std::move(first)));
  } else {
    members_.push_back(std::make_unique<ReconnectingSource>(settings));
  }
  while (members_.size() < size) members_.push_back(std::make_unique<ReconnectingSource>(settings));
}

// The member whose connection is live comes first; when the one in turn
// fails, the first member (whose failure is already spaced) is not tried
// again, so a host that is down costs one failed attempt at most.
Result<std::shared_ptr<ConnectionLink>> PooledSource::Acquire() {
  const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % members_.size();
  auto link = members_[index]->Acquire();
  if (link || index == 0) return link;
  auto fallback = members_[0]->Acquire();
  return fallback ? fallback : link;
}

void PooledSource::Adopt(ConnectPtr connection) { members_.front()->Adopt(std::move(connection)); }

void PooledSource::Warm() {
  for (const auto& member : members_) (void)member->Acquire();
}

std::shared_ptr<ConnectionLink> PooledSource::Current() const { return members_.front()->Current(); }

core::Error PooledSource::Checked(ConnectionLink& link, const core::Error& error) {
  for (const auto& member : members_) {
    if (member->Current().get() == &link) return member->Checked(link, error);
  }
  // The member has replaced the link meanwhile: judge it by the first one's rules.
  return members_.front()->Checked(link, error);
}

std::unique_ptr<ConnectionWatch> PooledSource::Watch(std::function<void()> on_lost) {
  auto group = std::make_unique<WatchGroup>();
  for (const auto& member : members_) group->watches.push_back(member->Watch(on_lost));
  return group;
}

Status PooledSource::Close() {
  Status first_failure;
  for (const auto& member : members_) {
    if (Status closed = member->Close(); !closed && first_failure) first_failure = closed;
  }
  return first_failure;
}

std::uint64_t PooledSource::Reconnects() const {
  std::uint64_t total = 0;
  for (const auto& member : members_) total += member->Reconnects();
  return total;
}

}  // namespace tovik::libvirtclient
