#include "libvirtclient/async_console_stream.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "libvirtclient/client_interface.h"
#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::size_t kReadSize = 4096;
// Reads per wake-up: a guest that writes without pause does not hold the
// event loop (libvirt wakes the callback again while data waits).
constexpr int kReadsPerEvent = 16;
// A send the stream refuses for now is tried again, for about a second.
constexpr int kSendRetries = 1000;
constexpr const char* kAbortedText = "console stream aborted";

// What the stream callback shares with its owner. The callback delivers with
// `mutex` held, so Close (which takes it) returns only once no delivery runs.
struct Deliveries {
  explicit Deliveries(virConnectPtr stream_connection) : connection(stream_connection) {}
  virConnectPtr connection;  // the stream's, alive while a callback runs
  std::mutex mutex;
  AsyncConsole::Events events;
  bool stopped = false;  // closed, or the end was delivered
  std::atomic<std::thread::id> delivering;
};

// The deliveries of every started console by id; a stream callback's
// opaque is its id. libvirt 9.0's remote driver never calls a stream
// callback's free function (remoteStreamCallbackFree tests a field that is
// never null), so the opaque owns nothing: a callback that runs after its
// console closed finds no entry and does nothing.
class DeliveryRegistry {
 public:
  std::uintptr_t Add(std::shared_ptr<Deliveries> deliveries) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = ++last_id_;
    entries_.emplace(id, std::move(deliveries));
    return id;
  }
  std::shared_ptr<Deliveries> Find(std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second;
  }
  void Remove(std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::map<std::uintptr_t, std::shared_ptr<Deliveries>> entries_;
  std::uintptr_t last_id_ = 0;
};

DeliveryRegistry& deliveryRegistry() {
  // Lives to the end of the process: the event loop's thread may still call in at exit.
  static auto* registry = new DeliveryRegistry();  // NOLINT(cppcoreguidelines-owning-memory)
  return *registry;
}

// A failure of the stream, as the caller should see it: of kind kUnavailable
// when the stream's connection is gone.
core::Error streamFailure(virConnectPtr connection) {
  core::Error error = LastError();
  if (virConnectIsAlive(connection) == 1) return error;
  virResetLastError();
  if (error.code() == 0) error = core::Error(error.message(), VIR_ERR_NO_CONNECT, VIR_FROM_NONE);
  return error.WithKind(core::ErrorKind::kUnavailable);
}

class AsyncConsoleStream final : public AsyncConsole {
 public:
  AsyncConsoleStream(virConnectPtr connection, StreamPtr stream)
      : connection_(connection), stream_(std::move(stream)), deliveries_(std::make_shared<Deliveries>(connection)) {}
  ~AsyncConsoleStream() override { Close(); }
  AsyncConsoleStream(const AsyncConsoleStream&) = delete;
  AsyncConsoleStream& operator=(const AsyncConsoleStream&) = delete;

  core::Status Start(Events events) override {
    std::lock_guard lock(send_mutex_);
    if (!stream_) return core::Error(kAbortedText);
    if (started_) return core::Error("console stream already started");
    {
      std::lock_guard deliver(deliveries_->mutex);
      deliveries_->events = std::move(events);
    }
    id_ = deliveryRegistry().Add(deliveries_);
    const int wanted = VIR_STREAM_EVENT_READABLE | VIR_STREAM_EVENT_ERROR | VIR_STREAM_EVENT_HANGUP;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the opaque is an id, never dereferenced
    if (virStreamEventAddCallback(stream_.get(), wanted, onEvent, reinterpret_cast<void*>(id_), nullptr) < 0) {
      deliveryRegistry().Remove(std::exchange(id_, 0));
      return LastError().Wrap("failed to watch console stream");
    }
    started_ = true;
    return {};
  }

  core::Status Send(std::string_view bytes) override {
    std::lock_guard lock(send_mutex_);
    std::size_t sent = 0;
    int refused = 0;
    while (sent < bytes.size()) {
      if (!stream_) return core::Error(kAbortedText);
      int count = virStreamSend(stream_.get(), bytes.data() + sent, bytes.size() - sent);
      // A non-blocking stream may refuse for now (the remote driver sends
      // whole packets and never does).
      if (count == -2) {
        if (++refused > kSendRetries) return core::Error("console stream would block");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (count < 0) return streamFailure(connection_);
      sent += static_cast<std::size_t>(count);
    }
    return {};
  }

  void Close() override {
    {
      // From the delivering thread the lock is already held and a callback
      // may be running (a callback that closes): only the flag then.
      const bool inside = deliveries_->delivering == std::this_thread::get_id();
      std::unique_lock deliver(deliveries_->mutex, std::defer_lock);
      if (!inside) deliver.lock();
      deliveries_->stopped = true;
      if (!inside) deliveries_->events = {};
    }
    std::lock_guard lock(send_mutex_);
    if (id_ != 0) deliveryRegistry().Remove(std::exchange(id_, 0));
    if (!stream_) return;
    if (started_ && virStreamEventRemoveCallback(stream_.get()) < 0) virResetLastError();
    if (virStreamAbort(stream_.get()) < 0) virResetLastError();
    stream_.reset();
  }

 private:
  // On the event loop's thread: the output waiting, then the end if it came.
  static void onEvent(virStreamPtr stream, int /*events*/, void* opaque) {
    std::shared_ptr<Deliveries> found = deliveryRegistry().Find(reinterpret_cast<std::uintptr_t>(opaque));
    if (!found) return;
    Deliveries& deliveries = *found;
    std::lock_guard lock(deliveries.mutex);
    if (deliveries.stopped) return;
    deliveries.delivering = std::this_thread::get_id();
    char buffer[kReadSize];
    for (int reads = 0; reads < kReadsPerEvent && !deliveries.stopped; ++reads) {
      int count = virStreamRecv(stream, buffer, sizeof buffer);
      if (count > 0) {
        deliveries.events.output(std::string_view(buffer, static_cast<std::size_t>(count)));
        continue;
      }
      if (count == -2) break;
      std::optional<core::Error> failure;
      if (count < 0) failure = streamFailure(deliveries.connection);
      deliveries.stopped = true;
      if (virStreamEventRemoveCallback(stream) < 0) virResetLastError();
      Events events = std::move(deliveries.events);
      deliveries.events = {};
      if (events.ended) events.ended(std::move(failure));
      break;
    }
    deliveries.delivering = std::thread::id();
  }

  virConnectPtr connection_;  // the stream holds a reference
  std::mutex send_mutex_;     // guards stream_, started_ and id_
  StreamPtr stream_;
  bool started_ = false;
  std::shared_ptr<Deliveries> deliveries_;
  std::uintptr_t id_ = 0;  // in the registry once started
};

}  // namespace

core::Result<std::unique_ptr<AsyncConsole>> OpenAsyncConsoleStream(virConnectPtr connection, virDomainPtr domain) {
  StreamPtr stream(virStreamNew(connection, VIR_STREAM_NONBLOCK));
  if (!stream) return LastError().Wrap(kCreateStreamContext);
  if (virDomainOpenConsole(domain, nullptr, stream.get(), 0) < 0) return LastError().Wrap(kOpenConsoleContext);
  return std::unique_ptr<AsyncConsole>(std::make_unique<AsyncConsoleStream>(connection, std::move(stream)));
}

}  // namespace tovik::libvirtclient
