/*
 * Keeps one libvirt connection subscribed to domain, network and storage pool events and passes
 * them to a sink as Event values. A supervisor thread opens the connection, registers the
 * callbacks, watches for loss, and tears down and reconnects until Stop. The callbacks translate
 * libvirt's codes and go through State::deliver, which drops events once teardown has begun. After
 * a reconnect the supervisor sends a kReset event, since changes may have been missed in between.
 * The event loop must be running before the connection is opened, so the constructor acquires it
 * before it starts the thread.
 */
#include "libvirtclient/events/event_monitor.h"

#include <libvirt/libvirt.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/records.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/events/event_loop.h"
#include "libvirtclient/events/event_names.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient::events {

namespace {

// With 3 pings sent 5 seconds apart, a silent peer is given up after roughly 15 to 20 seconds.
constexpr int kKeepAliveInterval = 5;    // seconds between pings on a remote connection
constexpr unsigned kKeepAliveCount = 3;  // unanswered pings before it counts as lost

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// Shared by the monitor, the supervisor and the registered callbacks. Where both locks are needed,
// mutex is taken before sink_mutex. The sink runs under sink_mutex, and for kReset under mutex
// too, so it must not call Connected, DomainUUID or Stop: they take mutex and could deadlock.
struct EventMonitor::State {
  std::string uri;
  EventSink sink;
  MonitorOptions options;

  // The connection and its subscriptions; the supervisor changes them.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  ConnectPtr connection;
  std::vector<int> domain_callbacks;
  // -1 stands for not registered; teardown deregisters only ids of 0 and above.
  int network_callback = -1;
  int pool_callback = -1;
  bool close_callback = false;
  std::atomic<bool> lost{false};

  // Held while an event goes to the sink; delivering is false once the
  // subscriptions are being taken down.
  std::mutex sink_mutex;
  bool delivering = false;

  std::thread supervisor;

  // Holding sink_mutex through the sink call keeps calls to the sink one at a time and lets
  // teardown wait for the one in progress. The time is stamped here, so callers leave it unset.
  void deliver(Event event) {
    std::lock_guard lock(sink_mutex);
    if (!delivering) return;
    event.time = now();
    sink(std::move(event));
  }
};

namespace {

using State = EventMonitor::State;
using StateRef = std::shared_ptr<State>;

// Each subscription holds the state alive: libvirt may still be running a
// callback when its deregistration returns, and frees the opaque after.
void* opaqueFor(const StateRef& state) { return std::make_unique<StateRef>(state).release(); }
void freeOpaque(void* opaque) { std::unique_ptr<StateRef> owned(static_cast<StateRef*>(opaque)); }
// Valid only for an opaque made by opaqueFor, which points to a StateRef. The close callback gets
// a bare State pointer and has to cast it itself.
State& stateOf(void* opaque) { return **static_cast<StateRef*>(opaque); }

std::string uuidOf(virDomainPtr domain) {
  std::array<char, VIR_UUID_STRING_BUFLEN> text{};
  return virDomainGetUUIDString(domain, text.data()) == 0 ? std::string(text.data()) : std::string();
}

std::string nameOf(virDomainPtr domain) {
  const char* name = virDomainGetName(domain);
  return name ? name : "";
}

Event domainEvent(Kind kind, virDomainPtr domain, std::string type) {
  Event event;
  event.kind = kind;
  event.type = std::move(type);
  event.uuid = uuidOf(domain);
  event.name = nameOf(domain);
  return event;
}

std::string currentDomainState(virDomainPtr domain) {
  int state = 0;
  int reason = 0;
  // A failed query, for example on a domain that has just gone, gives an empty state and the event
  // is still sent.
  if (virDomainGetState(domain, &state, &reason, 0) < 0) return "";
  return core::DomainStateName(state);
}

int onLifecycle(virConnectPtr, virDomainPtr domain, int code, int, void* opaque) {
  std::string type = DomainEventType(code);
  // An empty type marks a code with no name in this program; such an event is dropped before
  // libvirt is asked for anything more.
  if (type.empty()) return 0;
  Event event = domainEvent(Kind::kDomain, domain, std::move(type));
  std::optional<std::string> implied = DomainEventState(code);
  // The test is on the optional, not on the text: an implied empty state is used as it stands, and
  // libvirt is asked only when the code implies nothing.
  event.state = implied ? *implied : currentDomainState(domain);
  stateOf(opaque).deliver(std::move(event));
  return 0;
}

void onAgentLifecycle(virConnectPtr, virDomainPtr domain, int agent_state, int, void* opaque) {
  std::string type = AgentEventType(agent_state);
  if (!type.empty()) stateOf(opaque).deliver(domainEvent(Kind::kAgent, domain, std::move(type)));
}

void deviceEvent(virDomainPtr domain, const char* alias, const char* type, void* opaque) {
  Event event = domainEvent(Kind::kDevice, domain, type);
  event.device = alias ? alias : "";
  stateOf(opaque).deliver(std::move(event));
}

void onDeviceAdded(virConnectPtr, virDomainPtr domain, const char* alias, void* opaque) {
  deviceEvent(domain, alias, "added", opaque);
}

void onDeviceRemoved(virConnectPtr, virDomainPtr domain, const char* alias, void* opaque) {
  deviceEvent(domain, alias, "removed", opaque);
}

// The libvirt is-active calls return -1 on failure, which reads as "inactive" here.
std::string activeText(int active) { return active == 1 ? "active" : "inactive"; }

// The state a network or pool event leaves: "" once undefined, else asked.
template <typename Handle>
std::string objectState(const std::string& type, Handle handle, int (*is_active)(Handle)) {
  // These three types settle the state without a call into libvirt, and an undefined object may no
  // longer be there to ask. The remaining types do not tell whether the object is active.
  if (type == "undefined") return "";
  if (type == "started") return "active";
  if (type == "stopped") return "inactive";
  return activeText(is_active(handle));
}

void onNetworkLifecycle(virConnectPtr, virNetworkPtr network, int code, int, void* opaque) {
  Event event;
  event.kind = Kind::kNetwork;
  event.type = NetworkEventType(code);
  if (event.type.empty()) return;
  std::array<char, VIR_UUID_STRING_BUFLEN> uuid{};
  if (virNetworkGetUUIDString(network, uuid.data()) == 0) event.uuid = uuid.data();
  const char* name = virNetworkGetName(network);
  event.name = name ? name : "";
  event.state = objectState(event.type, network, virNetworkIsActive);
  stateOf(opaque).deliver(std::move(event));
}

void onPoolLifecycle(virConnectPtr, virStoragePoolPtr pool, int code, int, void* opaque) {
  Event event;
  event.kind = Kind::kStoragePool;
  event.type = StoragePoolEventType(code);
  if (event.type.empty()) return;
  std::array<char, VIR_UUID_STRING_BUFLEN> uuid{};
  if (virStoragePoolGetUUIDString(pool, uuid.data()) == 0) event.uuid = uuid.data();
  const char* name = virStoragePoolGetName(pool);
  event.name = name ? name : "";
  event.state = objectState(event.type, pool, virStoragePoolIsActive);
  stateOf(opaque).deliver(std::move(event));
}

// Only flags the loss and wakes the supervisor, which does the teardown on its own thread. It
// takes no lock, as lost is atomic and the supervisor may be holding mutex while it talks to
// libvirt.
void onClose(virConnectPtr, int, void* opaque) {
  State& state = *static_cast<State*>(opaque);
  state.lost.store(true);
  state.wake.notify_all();
}

// Pairs an event id with its callback cast to libvirt's generic type. The id decides the arguments
// libvirt passes, so a wrong pairing still compiles but calls the function with the wrong
// signature.
struct DomainSubscription {
  int id;
  virConnectDomainEventGenericCallback callback;
};

// Registers one callback whose opaque holds the state; libvirt frees the
// opaque when the callback is deregistered, but not when registering fails.
template <typename Register>
int registerHolding(const StateRef& state, Register register_callback) {
  void* opaque = opaqueFor(state);
  int id = register_callback(opaque);
  if (id < 0) freeOpaque(opaque);
  return id;
}

// Subscribes the open connection (state.mutex held). False when the
// lifecycle subscription itself failed: the connection is of no use then.
bool subscribe(const StateRef& state) {
  virConnectPtr connection = state->connection.get();
  const std::array<DomainSubscription, 4> domain_events = {{
      {VIR_DOMAIN_EVENT_ID_LIFECYCLE, VIR_DOMAIN_EVENT_CALLBACK(onLifecycle)},
      {VIR_DOMAIN_EVENT_ID_AGENT_LIFECYCLE, VIR_DOMAIN_EVENT_CALLBACK(onAgentLifecycle)},
      {VIR_DOMAIN_EVENT_ID_DEVICE_ADDED, VIR_DOMAIN_EVENT_CALLBACK(onDeviceAdded)},
      {VIR_DOMAIN_EVENT_ID_DEVICE_REMOVED, VIR_DOMAIN_EVENT_CALLBACK(onDeviceRemoved)},
  }};
  {
    std::lock_guard lock(state->sink_mutex);
    // Set before the first registration, because the loop thread may run a callback as soon as
    // that succeeds and deliver would drop its event.
    state->delivering = true;
  }
  for (const DomainSubscription& subscription : domain_events) {
    int id = registerHolding(state, [&](void* opaque) {
      return virConnectDomainEventRegisterAny(connection, nullptr, subscription.id, subscription.callback, opaque,
                                              freeOpaque);
    });
    // The other domain events are optional: a driver that refuses the agent or device events still
    // leaves a working monitor, and only the ids that were granted are kept for teardown.
    if (id < 0 && subscription.id == VIR_DOMAIN_EVENT_ID_LIFECYCLE) return false;
    if (id >= 0) state->domain_callbacks.push_back(id);
  }
  state->network_callback = registerHolding(state, [&](void* opaque) {
    return virConnectNetworkEventRegisterAny(connection, nullptr, VIR_NETWORK_EVENT_ID_LIFECYCLE,
                                             VIR_NETWORK_EVENT_CALLBACK(onNetworkLifecycle), opaque, freeOpaque);
  });
  state->pool_callback = registerHolding(state, [&](void* opaque) {
    return virConnectStoragePoolEventRegisterAny(connection, nullptr, VIR_STORAGE_POOL_EVENT_ID_LIFECYCLE,
                                                 VIR_STORAGE_POOL_EVENT_CALLBACK(onPoolLifecycle), opaque, freeOpaque);
  });
  // Local drivers accept the close callback without ever calling or freeing
  // it, so its opaque is the bare state: the supervisor keeps the state
  // alive until it has unregistered the callback, after which none runs.
  state->close_callback = virConnectRegisterCloseCallback(connection, onClose, state.get(), nullptr) == 0;
  return true;
}

// Ends delivery, drops every subscription and closes the connection
// (state.mutex held). Failures are ignored: the connection may be dead.
void teardown(State& state) {
  {
    // Taking sink_mutex waits for a delivery in progress. Callbacks that libvirt still runs after
    // this find delivering false, so the sink is not called again until subscribe sets it.
    std::lock_guard lock(state.sink_mutex);
    state.delivering = false;
  }
  virConnectPtr connection = state.connection.get();
  if (connection != nullptr) {
    for (int id : state.domain_callbacks) virConnectDomainEventDeregisterAny(connection, id);
    if (state.network_callback >= 0) virConnectNetworkEventDeregisterAny(connection, state.network_callback);
    if (state.pool_callback >= 0) virConnectStoragePoolEventDeregisterAny(connection, state.pool_callback);
    if (state.close_callback) virConnectUnregisterCloseCallback(connection, onClose);
    (void)CloseConnection(std::move(state.connection));
  }
  state.domain_callbacks.clear();
  state.network_callback = -1;
  state.pool_callback = -1;
  state.close_callback = false;
  // Cleared once the close callback is unregistered; a flag left set would make the supervisor
  // drop the next connection at once.
  state.lost.store(false);
}

// Opens and subscribes; false when either failed.
bool connect(const StateRef& state, std::unique_lock<std::mutex>& lock) {
  // Opening can block for long, so the mutex is released meanwhile to let Connected, DomainUUID
  // and Stop get through. The new connection stays in a local variable until the lock is held
  // again.
  lock.unlock();
  ConnectPtr connection(virConnectOpen(state->uri.empty() ? nullptr : state->uri.c_str()));
  if (connection) (void)virConnectSetKeepAlive(connection.get(), kKeepAliveInterval, kKeepAliveCount);
  lock.lock();
  // Stop may have been called during the open; the fresh connection is then released without
  // having been subscribed.
  if (!connection || state->stopping) return false;
  state->connection = std::move(connection);
  if (subscribe(state)) return true;
  // Clears the delivering flag that subscribe has set and closes the connection, so that the next
  // attempt starts from an empty state.
  teardown(*state);
  return false;
}

// Thread body that holds mutex except while connecting or waiting. The first attempt sends no
// reset if it succeeds; any later success does, even when no earlier attempt had worked. A failed
// attempt waits out reconnect_interval before the next, whereas a lost connection is retried at
// once.
void supervise(const StateRef& state) {
  bool attempted = false;
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    if (!state->connection) {
      bool connected = connect(state, lock);
      if (connected && attempted) {
        Event reset;
        reset.kind = Kind::kReset;
        state->deliver(std::move(reset));
      }
      attempted = true;
    } else if (state->lost.load() || virConnectIsAlive(state->connection.get()) != 1) {
      teardown(*state);
      continue;  // the first new attempt at once
    }
    // The interval also sets how often an open connection is checked with virConnectIsAlive, which
    // catches a loss that the close callback did not report. Stopping or a flagged loss ends the
    // wait early.
    state->wake.wait_for(lock, state->options.reconnect_interval,
                         [&] { return state->stopping || state->lost.load(); });
  }
  teardown(*state);
}

}  // namespace

EventMonitor::EventMonitor(std::string uri, EventSink sink, MonitorOptions options)
    : state_(std::make_shared<State>()) {
  state_->uri = std::move(uri);
  state_->sink = std::move(sink);
  state_->options = options;
  loop_ = EventLoop::Acquire();
  // Started last, since the thread reads uri, sink and options without further setup. It captures
  // its own reference, so the state lives at least until supervise returns.
  state_->supervisor = std::thread([state = state_] { supervise(state); });
}

EventMonitor::~EventMonitor() { Stop(); }

void EventMonitor::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    // Changed under the mutex so that the supervisor cannot test its wait condition, miss the
    // change and then sleep through the notification.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // Returns only after the supervisor's final teardown, so no event reaches the sink afterwards;
  // an open in progress has to finish first. On a later call the thread is no longer joinable and
  // this does nothing.
  if (state_->supervisor.joinable()) state_->supervisor.join();
  loop_.reset();
}

bool EventMonitor::Connected() const {
  std::lock_guard lock(state_->mutex);
  // Turns false as soon as the loss is flagged, even while the old connection is still waiting to
  // be torn down.
  return state_->connection != nullptr && !state_->lost.load();
}

std::string EventMonitor::DomainUUID(const std::string& name) const {
  // Held through the lookup so that the supervisor cannot close the connection in the middle of
  // it. No connection, an empty name and an unknown domain all give an empty string.
  std::lock_guard lock(state_->mutex);
  if (!state_->connection || name.empty()) return "";
  DomainPtr domain(virDomainLookupByName(state_->connection.get(), name.c_str()));
  return domain ? uuidOf(domain.get()) : "";
}

}  // namespace tovik::libvirtclient::events
