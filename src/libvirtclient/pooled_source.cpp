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
  members_.resize(size);
  members_[0].source = first ? std::make_unique<ReconnectingSource>(settings, std::move(first))
                             : std::make_unique<ReconnectingSource>(settings);
  for (std::size_t i = 1; i < size; ++i) members_[i].source = std::make_unique<ReconnectingSource>(settings);
}

namespace {

bool live(const ReconnectingSource& source) {
  auto link = source.Current();
  return link && link->connection() != nullptr && !link->lost();
}

}  // namespace

// The live member with the fewest operations; when every live one is in
// use, a member without a connection (which connects); with none live, the
// first member.
PooledSource::Member& PooledSource::choose() {
  std::lock_guard lock(choose_mutex_);
  Member* least = nullptr;
  Member* idle = nullptr;
  for (Member& member : members_) {
    if (!live(*member.source)) {
      if (idle == nullptr) idle = &member;
      continue;
    }
    if (least == nullptr || member.running->load() < least->running->load()) least = &member;
  }
  Member& chosen = least == nullptr ? members_[0] : (least->running->load() > 0 && idle != nullptr ? *idle : *least);
  chosen.running->fetch_add(1);
  return chosen;
}

std::shared_ptr<ConnectionLink> PooledSource::lease(const Member& member, std::shared_ptr<ConnectionLink> link) {
  struct Lease {
    std::shared_ptr<ConnectionLink> link;
    std::shared_ptr<std::atomic<int>> running;
    Lease(std::shared_ptr<ConnectionLink> held, std::shared_ptr<std::atomic<int>> count)
        : link(std::move(held)), running(std::move(count)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { running->fetch_sub(1); }
  };
  auto held = std::make_shared<Lease>(std::move(link), member.running);
  ConnectionLink* raw = held->link.get();
  return {std::move(held), raw};
}

// When the chosen member fails, the first member (whose failure is already
// spaced) is not tried again, so a host that is down costs one failed attempt
// at most.
Result<std::shared_ptr<ConnectionLink>> PooledSource::Acquire() {
  Member& chosen = choose();
  auto link = chosen.source->Acquire();
  if (link) return lease(chosen, std::move(*link));
  chosen.running->fetch_sub(1);
  if (&chosen == &members_[0]) return link;
  Member& first = members_[0];
  first.running->fetch_add(1);
  auto fallback = first.source->Acquire();
  if (fallback) return lease(first, std::move(*fallback));
  first.running->fetch_sub(1);
  return link;
}

void PooledSource::Adopt(ConnectPtr connection) { members_.front().source->Adopt(std::move(connection)); }

std::size_t PooledSource::connected() const {
  return static_cast<std::size_t>(
      std::count_if(members_.begin(), members_.end(), [](const Member& member) { return live(*member.source); }));
}

std::shared_ptr<ConnectionLink> PooledSource::Current() const { return members_.front().source->Current(); }

core::Error PooledSource::Checked(ConnectionLink& link, const core::Error& error) {
  for (const Member& member : members_) {
    if (member.source->Current().get() == &link) return member.source->Checked(link, error);
  }
  // The member has replaced the link meanwhile: judge it by the first one's rules.
  return members_.front().source->Checked(link, error);
}

std::unique_ptr<ConnectionWatch> PooledSource::Watch(std::function<void()> on_lost) {
  auto group = std::make_unique<WatchGroup>();
  for (const Member& member : members_) group->watches.push_back(member.source->Watch(on_lost));
  return group;
}

Status PooledSource::Close() {
  Status first_failure;
  for (const Member& member : members_) {
    if (Status closed = member.source->Close(); !closed && first_failure) first_failure = closed;
  }
  return first_failure;
}

std::uint64_t PooledSource::Reconnects() const {
  std::uint64_t total = 0;
  for (const Member& member : members_) total += member.source->Reconnects();
  return total;
}

}  // namespace tovik::libvirtclient
