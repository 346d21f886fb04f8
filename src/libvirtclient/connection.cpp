#include "libvirtclient/connection.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include "libvirtclient/errors.h"
#include "libvirtclient/event_loop.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

struct ConnectionLink::CloseContext {
  std::shared_ptr<std::atomic<bool>> lost;
  // Weak, so a late callback cannot keep the watchers alive after the keeper is gone.
  std::weak_ptr<LossWatchers> watchers;
};

namespace {

constexpr const char* kClosedText = "libvirt connection closed";

// libvirt's close callback: the daemon went away, the socket broke or a
// keepalive went unanswered. Our own close (reason "client") is no loss.
void onConnectionClosed(virConnectPtr /*connection*/, int reason, void* opaque) {
  if (reason == VIR_CONNECT_CLOSE_REASON_CLIENT) return;
  auto* context = static_cast<ConnectionLink::CloseContext*>(opaque);
  // exchange returns the old value, so a loss that markLost has already announced is not announced
  // again.
  if (context->lost->exchange(true)) return;
  if (auto watchers = context->watchers.lock()) watchers->Notify();
}

// A libvirt failure of the connection as the server reports it: kind
// kUnavailable, with a libvirt error code.
core::Error unavailable(const core::Error& error) {
  if (error.code() != 0) return error.WithKind(core::ErrorKind::kUnavailable);
  // An error without a code gets VIR_ERR_NO_CONNECT, because Checked takes kUnavailable as proof
  // of a lost connection only with a nonzero code.
  return core::Error(error.message(), VIR_ERR_NO_CONNECT, VIR_FROM_NONE).WithKind(core::ErrorKind::kUnavailable);
}

}  // namespace

int LossWatchers::Add(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void LossWatchers::Remove(int id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

// Since the lock is held throughout, a callback cannot run once Remove has returned. The mutex is
// not recursive, so a callback that adds or drops a watch would deadlock.
void LossWatchers::Notify() {
  std::lock_guard lock(mutex_);
  for (auto& [id, callback] : callbacks_) callback();
}

ConnectionLink::ConnectionLink(ConnectPtr connection)
    : connection_(std::move(connection)), lost_(std::make_shared<std::atomic<bool>>(false)) {}

// After the unregistration libvirt no longer runs the callback, so its
// context can go.
ConnectionLink::~ConnectionLink() { StopWatching(); }

void ConnectionLink::WatchClose(const std::weak_ptr<LossWatchers>& watchers) {
  close_context_ = std::make_unique<CloseContext>(CloseContext{lost_, watchers});
  if (virConnectRegisterCloseCallback(connection(), onConnectionClosed, close_context_.get(), nullptr) < 0) {
    virResetLastError();
    return;
  }
  watching_ = true;
}

void ConnectionLink::StopWatching() {
  if (!watching_.exchange(false) || connection() == nullptr) return;
  if (virConnectUnregisterCloseCallback(connection(), onConnectionClosed) < 0) virResetLastError();
}

Status ConnectionLink::Close() {
  StopWatching();
  if (!connection_) return {};
  if (CloseConnection(std::move(connection_)) < 0) return LastError();
  return {};
}

namespace {

class WatchHandle final : public ConnectionWatch {
 public:
  WatchHandle(std::weak_ptr<LossWatchers> watchers, int id) : watchers_(std::move(watchers)), id_(id) {}
  ~WatchHandle() override {
    // The weak pointer lets a watch outlive the keeper; there is then nothing left to remove.
    if (auto watchers = watchers_.lock()) watchers->Remove(id_);
  }

 private:
  std::weak_ptr<LossWatchers> watchers_;
  int id_;
};

}  // namespace

SingleConnection::SingleConnection(ConnectPtr connection)
    : link_(std::make_shared<ConnectionLink>(std::move(connection))) {}

// A single connection is never replaced: nothing to hear.
std::unique_ptr<ConnectionWatch> SingleConnection::Watch(std::function<void()> /*on_lost*/) {
  return std::make_unique<ConnectionWatch>();
}

ReconnectingSource::ReconnectingSource(ConnectionSettings settings)
    : ReconnectingSource(std::move(settings), ConnectPtr()) {
  connect_on_first_use_ = true;
}

// The loss of a connection is heard through libvirt's close callback, and
// console streams are driven by events: both need the event loop, before the
// first connection opens.
ReconnectingSource::ReconnectingSource(ConnectionSettings settings, ConnectPtr first) : settings_(std::move(settings)) {
  StartEventLoop();
  link_ = std::make_shared<ConnectionLink>(std::move(first));
  if (link_->connection() != nullptr) link_->WatchClose(watchers_);
}

namespace {

bool alive(const ConnectionLink& link) {
  return link.connection() != nullptr && virConnectIsAlive(link.connection()) == 1;
}

}  // namespace

Result<std::shared_ptr<ConnectionLink>> ReconnectingSource::connect() {
  InitializeLibvirt();
  ConnectPtr connection(virConnectOpen(settings_.uri.empty() ? nullptr : settings_.uri.c_str()));
  if (!connection) return unavailable(LastError().Wrap("libvirt connect"));
  auto link = std::make_shared<ConnectionLink>(std::move(connection));
  link->WatchClose(watchers_);
  return link;
}

Result<std::shared_ptr<ConnectionLink>> ReconnectingSource::Acquire() {
  {
    std::shared_lock lock(mutex_);
    if (closed_) return unavailable(core::Error(kClosedText));
    if (link_ && !link_->lost() && alive(*link_)) return link_;
  }
  std::unique_lock lock(mutex_);
  if (closed_) return unavailable(core::Error(kClosedText));
  if (link_ && !link_->lost()) {
    // Another thread may have reconnected meanwhile.
    if (alive(*link_)) return link_;
    // A source made to connect on first use has lost nothing yet.
    if (link_->connection() != nullptr || !connect_on_first_use_) markLost(*link_);
  }
  auto now = std::chrono::steady_clock::now();
  if (last_failure_ && now - last_attempt_ < settings_.retry_spacing) return *last_failure_;
  last_attempt_ = now;
  auto fresh = connect();
  if (!fresh) {
    last_failure_ = fresh.error();
    return fresh.error();
  }
  last_failure_.reset();
  if (link_ && (link_->connection() != nullptr || !connect_on_first_use_)) ++reconnects_;
  link_ = *fresh;
  return link_;
}

void ReconnectingSource::Adopt(ConnectPtr connection) {
  auto link = std::make_shared<ConnectionLink>(std::move(connection));
  link->WatchClose(watchers_);
  std::unique_lock lock(mutex_);
  if (closed_ || (link_ && !link_->lost() && alive(*link_))) return;  // the new link closes as it goes
  if (link_ && link_->connection() != nullptr) ++reconnects_;
  last_failure_.reset();
  link_ = std::move(link);
}

std::shared_ptr<ConnectionLink> ReconnectingSource::Current() const {
  std::shared_lock lock(mutex_);
  return link_;
}

core::Error ReconnectingSource::Checked(ConnectionLink& link, const core::Error& error) {
  bool gone = link.lost() || (error.kind() == core::ErrorKind::kUnavailable && error.code() != 0);
  if (!gone) {
    gone = link.connection() != nullptr && virConnectIsAlive(link.connection()) != 1;
    if (gone) virResetLastError();
  }
  if (!gone) return error;
  markLost(link);
  return unavailable(error);
}

void ReconnectingSource::markLost(ConnectionLink& link) {
  if (link.MarkLost()) watchers_->Notify();
}

std::unique_ptr<ConnectionWatch> ReconnectingSource::Watch(std::function<void()> on_lost) {
  int id = watchers_->Add(std::move(on_lost));
  return std::make_unique<WatchHandle>(watchers_, id);
}

Status ReconnectingSource::Close() {
  std::shared_ptr<ConnectionLink> link;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    link = std::move(link_);
  }
  if (!link) return {};
  return link->Close();
}

}  // namespace tovik::libvirtclient
