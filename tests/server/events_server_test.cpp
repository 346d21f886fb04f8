// GET /api/events over real HTTP on 127.0.0.1, fed by the event monitor on
// libvirt's test:///default driver. Connections to test:///default within
// one process share one driver state, so changes made here on a connection
// of the test's own reach the monitor's connection as real libvirt events.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "server/support/event_stream_reader.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testsupport::CurlClient;
using testsupport::EventStreamReader;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;
using testsupport::StreamEvent;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr const char* kURI = "test:///default";
constexpr const char* kVMName = "tovik-test-events";
constexpr const char* kVMUUID = "6b9e1a35-1f0e-4d3c-9a51-00000000e001";

// The test driver accepts only domains of type 'test'. Memory without a unit is in KiB, so 65536
// is 64 MiB.
std::string domainXML() {
  return std::string("<domain type='test'><name>") + kVMName + "</name><uuid>" + kVMUUID +
         "</uuid><memory>65536</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>";
}

// Runs a server whose event monitor watches the test driver, and holds a second connection,
// changes_, through which tests alter domains, networks and pools behind the server's back. Tests
// read the resulting events with readers from open().
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // SetUp calls this with the defaults, and a test may call it again to get a fresh server with
  // other limits. The server goes before the client because its event options point into the
  // client's activity log.
  void start(events::HubLimits limits, std::chrono::milliseconds keep_alive = 15s) {
    server_.reset();
    client_.reset();
    auto client = libvirtclient::NewClient(kURI, "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    RunningServerOptions options;
    options.events = {.watch_hypervisor = true,
                      .libvirt_uri = kURI,
                      .activity_log = &client_->activity(),
                      .keep_alive = keep_alive,
                      .limits = limits};
    server_ = std::make_unique<RunningServer>(*client_, options);
    ASSERT_GT(server_->port(), 0);
    // Polls for up to 100 x 50 ms = 5 seconds. A change made before the monitor is connected would
    // produce no event, so no test may begin earlier.
    for (int i = 0; i < 100 && !server_->server().events().monitor_connected(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(server_->server().events().monitor_connected());
    changes_.reset(virConnectOpen(kURI));
    ASSERT_TRUE(changes_);
  }

  void TearDown() override {
    // Same order as in start(): the server uses the client's activity log and must be gone first.
    server_.reset();
    client_.reset();
  }

  // A stream that has answered its head; events from here on reach it.
  std::unique_ptr<EventStreamReader> open(const std::vector<std::string>& headers = {kBearer},
                                          const std::string& path = "/api/events", int receive_buffer = 0) {
    auto reader = std::make_unique<EventStreamReader>(server_->port(), path, headers, receive_buffer);
    // The status is known only once the head has been read. The head is kept so that tests can
    // check its header lines or print it on failure.
    head_ = reader->ReadHead();
    // A refused request carries no stream, so nothing more is read and the caller checks status().
    // On success the retry block is consumed here, which leaves the first real event or comment as
    // the next thing a test reads.
    if (reader->status() == 200) {
      // The first block is the reconnection delay, then the subscription is live.
      auto retry = reader->NextBlock();
      retry_ = retry ? retry->block : "";
    }
    return reader;
  }

  void waitForSubscribers(std::size_t count) {
    // The server notices a closed connection some time after the client closes it, so the count is
    // polled for up to 200 x 10 ms = 2 seconds. The check after the loop reports the actual count
    // if it never matched.
    for (int i = 0; i < 200 && server_->server().events().hub()->subscriber_count() != count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_->server().events().hub()->subscriber_count(), count);
  }

  // The caller owns the returned handle and wraps it in a DomainPtr. Defining also publishes a
  // "defined" event, so it matters whether a stream is opened before or after this call.
  virDomainPtr defineVM() {
    virDomainPtr domain = virDomainDefineXML(changes_.get(), domainXML().c_str());
    EXPECT_NE(domain, nullptr);
    return domain;
  }

  // The state GET /api/vms gives the VM.
  std::string listedState(const std::string& uuid) {
    HttpResult listing = curl_.Request("GET", server_->URL("/api/vms"), {kBearer});
    for (const auto& vm : nlohmann::json::parse(listing.body)) {
      if (vm.value("uuid", "") == uuid) return vm.value("state", "");
    }
    // No real state has this text, so a VM missing from the listing fails the comparison with a
    // readable message.
    return "(not listed)";
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  libvirtclient::ConnectPtr changes_;  // the test's own connection: changes "outside tovik"
  CurlClient curl_;
  std::string head_;
  std::string retry_;
};

TEST_F(EventsTest, StreamAnswersWithTheEventStreamHeadThenTheRetryDelay) {
  auto reader = open();
  EXPECT_EQ(reader->status(), 200) << head_;
  EXPECT_NE(head_.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head_;
  EXPECT_NE(head_.find("Cache-Control: no-cache\r\n"), std::string::npos) << head_;
  EXPECT_NE(head_.find("X-Accel-Buffering: no\r\n"), std::string::npos) << head_;
  // The delay is in milliseconds: a client waits 3 seconds before it reconnects.
  EXPECT_EQ(retry_, "retry: 3000");
}

TEST_F(EventsTest, StreamNeedsAuthentication) {
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, std::vector<std::string>{"Authorization: Bearer wrong"}}) {
    EventStreamReader reader(server_->port(), "/api/events", headers);
    reader.ReadHead();
    EXPECT_EQ(reader.status(), 401);
  }
  // Refused requests must not take up a subscriber's place.
  waitForSubscribers(0);
}

TEST_F(EventsTest, DomainLifecycleArrivesInOrderWithTheListedStates) {
  auto reader = open();
  libvirtclient::DomainPtr domain(defineVM());
  ASSERT_TRUE(domain);
  struct Step {
    const char* type;
    const char* state;
    int (*change)(virDomainPtr);
  };
  const std::vector<Step> steps = {
      {"defined", "Shutoff", nullptr},           {"started", "Running", virDomainCreate},
      {"suspended", "Paused", virDomainSuspend}, {"resumed", "Running", virDomainResume},
      {"stopped", "Shutoff", virDomainDestroy},  {"undefined", "", virDomainUndefine},
  };
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  std::uint64_t last_id = 0;
  for (const Step& step : steps) {
    if (step.change) {
      ASSERT_EQ(step.change(domain.get()), 0) << step.type;
    }
    auto event = reader->NextOfKind("domain");
    ASSERT_TRUE(event) << "no event for " << step.type;
    ordered_json data = event->json();
    std::vector<std::string> keys;
    for (const auto& item : data.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "type", "uuid", "name", "state", "time", "host"}));
    EXPECT_EQ(data["host"], "local");
    EXPECT_EQ(data["type"], step.type);
    EXPECT_EQ(data["state"], step.state) << step.type;
    EXPECT_EQ(data["uuid"], kVMUUID);
    EXPECT_EQ(data["name"], kVMName);
    EXPECT_EQ(data["kind"], "domain");
    EXPECT_EQ(event->id, std::to_string(data["id"].get<std::uint64_t>()));
    EXPECT_GT(data["id"].get<std::uint64_t>(), last_id);
    last_id = data["id"].get<std::uint64_t>();
    EXPECT_TRUE(std::regex_match(data["time"].get<std::string>(), rfc3339)) << data["time"];
    if (std::string(step.type) != "undefined") {
      EXPECT_EQ(listedState(kVMUUID), step.state) << "the listing agrees after " << step.type;
    }
  }
}

TEST_F(EventsTest, NetworkAndPoolLifecycleCarryActiveOrInactive) {
  auto reader = open();
  const std::string network_xml =
      "<network><name>tovik-test-events-net</name><bridge name='tovikev0'/>"
      "<ip address='192.168.251.1' netmask='255.255.255.0'/></network>";
  libvirtclient::NetworkPtr network(virNetworkDefineXML(changes_.get(), network_xml.c_str()));
  ASSERT_TRUE(network);
  ASSERT_EQ(virNetworkCreate(network.get()), 0);
  ASSERT_EQ(virNetworkDestroy(network.get()), 0);
  ASSERT_EQ(virNetworkUndefine(network.get()), 0);
  testsupport::TempDir dir;
  const std::string pool_xml = "<pool type='dir'><name>tovik-test-events-pool</name><target><path>" +
                               dir.path().string() + "</path></target></pool>";
  libvirtclient::StoragePoolPtr pool(virStoragePoolDefineXML(changes_.get(), pool_xml.c_str(), 0));
  ASSERT_TRUE(pool);
  ASSERT_EQ(virStoragePoolCreate(pool.get(), 0), 0);
  ASSERT_EQ(virStoragePoolDestroy(pool.get()), 0);
  ASSERT_EQ(virStoragePoolUndefine(pool.get()), 0);
  // Networks and pools report only whether they are active. After "undefined" nothing is left to
  // have a state, so it is empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"defined", "inactive"}, {"started", "active"}, {"stopped", "inactive"}, {"undefined", ""}};
  // All changes were made before any reading, the network's four first and then the pool's four;
  // the loops read them back in that order.
  for (const auto& [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"network", "tovik-test-events-net"}, {"storage-pool", "tovik-test-events-pool"}}) {
    for (const auto& [type, state] : expected) {
      auto event = reader->NextOfKind(kind);
      ASSERT_TRUE(event) << kind << " " << type;
      ordered_json data = event->json();
      EXPECT_EQ(data["type"], type) << kind;
      EXPECT_EQ(data["state"], state) << kind << " " << type;
      EXPECT_EQ(data["name"], name);
      // The XML gives no UUID, so libvirt picks one and only its length can be checked: 32 hex
      // digits and 4 hyphens.
      EXPECT_EQ(data["uuid"].get<std::string>().size(), 36u);
    }
  }
}

TEST_F(EventsTest, ActivityEntriesArriveAsEventsWithTheListedEntry) {
  libvirtclient::DomainPtr domain(defineVM());
  ASSERT_TRUE(domain);
  auto reader = open();
  HttpResult started = curl_.Request("POST", server_->URL(std::string("/api/vms/") + kVMUUID + "/action"),
                                     {kBearer, "Content-Type: application/json"}, std::string(R"({"action":"start"})"));
  ASSERT_EQ(started.status, 200) << started.body;
  // The entry and the hypervisor's own event for the same change, in either order.
  std::optional<StreamEvent> event;
  std::optional<StreamEvent> lifecycle;
  while (!event || !lifecycle) {
    auto next = reader->NextEvent();
    ASSERT_TRUE(next) << (event ? "no domain event" : "no activity event");
    if (next->event == "activity") event = next;
    // The definition's own event may still be on its way.
    if (next->event == "domain" && next->json()["type"] == "started") lifecycle = next;
  }
  ordered_json data = event->json();
  std::vector<std::string> keys;
  for (const auto& item : data.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "type", "uuid", "name", "state", "time", "entry"}));
  EXPECT_EQ(data["type"], "VM Started");
  EXPECT_EQ(data["name"], kVMName);
  EXPECT_EQ(data["uuid"], kVMUUID);
  EXPECT_EQ(data["state"], "");
  HttpResult activity = curl_.Request("GET", server_->URL("/api/activity"), {kBearer});
  ordered_json listed = ordered_json::parse(activity.body);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(data["entry"], listed.back());
  EXPECT_EQ(data["entry"]["actor"], "api-key") << "the frame names who acted";
  EXPECT_EQ(data["entry"]["source"], "127.0.0.1");
}

// Three domain events (defined, started, stopped) and their ids.
std::vector<std::string> produceThree(EventStreamReader& reader, virDomainPtr domain) {
  // Returns two ids, for the start and the stop. The caller must have read the "defined" event
  // already, or it would be taken for the first of them. A missing event gives an empty id.
  std::vector<std::string> ids;
  (void)virDomainCreate(domain);
  (void)virDomainDestroy(domain);
  for (int i = 0; i < 2; ++i) {
    auto event = reader.NextOfKind("domain");
    ids.push_back(event ? event->id : "");
  }
  return ids;
}

TEST_F(EventsTest, ReconnectingWithTheLastIdReplaysWhatWasMissed) {
  auto first = open();
  libvirtclient::DomainPtr domain(defineVM());
  ASSERT_TRUE(domain);
  auto defined = first->NextOfKind("domain");
  ASSERT_TRUE(defined);
  std::vector<std::string> later = produceThree(*first, domain.get());
  // The last id can come in the Last-Event-ID header or in the lastEventId query parameter, and
  // both must replay the same events.
  for (const std::string how : {"header", "query"}) {
    std::unique_ptr<EventStreamReader> again = how == std::string("header")
                                                   ? open({kBearer, "Last-Event-ID: " + defined->id})
                                                   : open({kBearer}, "/api/events?lastEventId=" + defined->id);
    ASSERT_EQ(again->status(), 200) << how;
    for (const std::string& id : later) {
      // NextEvent rather than NextOfKind, so an extra event of another kind would also fail the
      // comparison.
      auto replayed = again->NextEvent(1s);
      ASSERT_TRUE(replayed) << how;
      EXPECT_EQ(replayed->id, id) << how;
    }
    EXPECT_FALSE(again->NextEvent(300ms)) << how << ": nothing more than was missed";
  }
}

TEST_F(EventsTest, AnIdTheBufferNoLongerHoldsGetsAResetFirst) {
  // With room for 4 events, the 7 made below (one definition, then 3 rounds of start and stop)
  // push the definition out, so its id can no longer be resumed from.
  start({.replay = 4});
  auto first = open();
  libvirtclient::DomainPtr domain(defineVM());
  ASSERT_TRUE(domain);
  auto oldest = first->NextOfKind("domain");
  ASSERT_TRUE(oldest);
  for (int round = 0; round < 3; ++round) produceThree(*first, domain.get());
  // An id that is too old, one far beyond those handed out, and one that is no number all get the
  // same answer.
  for (const std::string& last : {oldest->id, std::string("999999999"), std::string("not-a-number")}) {
    auto again = open({kBearer, "Last-Event-ID: " + last});
    auto reset = again->NextEvent(1s);
    ASSERT_TRUE(reset) << last;
    EXPECT_EQ(reset->event, "reset") << last;
    ordered_json data = reset->json();
    EXPECT_EQ(data["kind"], "reset");
    EXPECT_EQ(data["type"], "");
    EXPECT_EQ(data["uuid"], "");
    EXPECT_EQ(data["state"], "");
    EXPECT_FALSE(again->NextEvent(200ms)) << last << ": no replay after a reset";
    // Resuming from the reset's own id misses nothing from then on.
    ASSERT_EQ(virDomainCreate(domain.get()), 0);
    auto live = again->NextOfKind("domain");
    ASSERT_TRUE(live);
    // Compared as numbers, since as text "10" would sort before "9".
    EXPECT_GT(std::stoull(live->id), std::stoull(reset->id));
    // Shuts the VM off again so that the next round can start it.
    ASSERT_EQ(virDomainDestroy(domain.get()), 0);
    // Both changes reached the hub before the next round opens its stream.
    ASSERT_TRUE(first->NextOfKind("domain"));
    ASSERT_TRUE(first->NextOfKind("domain"));
  }
}

TEST_F(EventsTest, EverySubscriberGetsEveryEventAndTheSixtyFifthIsRefused) {
  std::vector<std::unique_ptr<EventStreamReader>> readers;
  // The readers stay in the vector, so all 64 connections are open at the same time when the next
  // request is made.
  for (int i = 0; i < 64; ++i) {
    readers.push_back(open());
    ASSERT_EQ(readers.back()->status(), 200) << i;
  }
  HttpResult refused = curl_.Request("GET", server_->URL("/api/events"), {kBearer});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "{\"error\":\"too many event subscribers\"}\n");
  libvirtclient::DomainPtr domain(defineVM());
  ASSERT_TRUE(domain);
  ASSERT_EQ(virDomainCreate(domain.get()), 0);
  std::vector<std::string> ids;
  for (auto& reader : readers) {
    for (const char* type : {"defined", "started"}) {
      auto event = reader->NextOfKind("domain");
      ASSERT_TRUE(event);
      EXPECT_EQ(event->json()["type"], type);
      ids.push_back(event->id);
    }
    // Each reader adds two ids, so the last two belong to the current one and ids[0] and ids[1] to
    // the first. Equal ids show that an event is numbered once and not per subscriber.
    EXPECT_EQ(ids[ids.size() - 2], ids[0]);
    EXPECT_EQ(ids.back(), ids[1]);
  }
  // A client that goes frees its place.
  readers.pop_back();
  // Without this wait the new request could arrive while the closed stream still counts, and be
  // refused with 503.
  waitForSubscribers(63);
  EXPECT_EQ(open()->status(), 200);
}

TEST_F(EventsTest, ASubscriberThatNeverReadsIsDroppedWithoutHoldingUpTheOthers) {
  // A small receive buffer: the idle client's socket fills after a few frames.
  auto idle = open({kBearer}, "/api/events", 4096);
  auto reading = open();
  ASSERT_EQ(idle->status(), 200);
  // Publishing straight to the hub produces load far faster than changes through libvirt would.
  std::shared_ptr<events::EventHub> hub = server_->server().events().hub();
  const std::string padding(2000, 'x');
  std::uint64_t last = 0;
  auto started = std::chrono::steady_clock::now();
  // 20 bursts of 100 events with 2000 bytes of padding each make about 4 MB, far more than the
  // idle client's socket takes in.
  for (int burst = 0; burst < 20; ++burst) {
    for (int i = 0; i < 100; ++i) {
      events::EventFields fields{.kind = "domain", .type = "started", .name = "tovik-test-load", .state = "Running"};
      fields.extra["padding"] = padding;
      last = hub->Publish(fields);
    }
    // The reading client keeps up, burst by burst.
    std::optional<StreamEvent> event;
    // Reading up to the last id of the burst keeps this client at most 100 events behind, so it is
    // not dropped for being slow itself.
    do {
      event = reading->NextEvent(5s);
      ASSERT_TRUE(event) << "the reading client got stuck in burst " << burst;
    } while (event->id != std::to_string(last));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Only the reading client is left; the idle one has lost its place although its side never
  // closed the connection.
  waitForSubscribers(1);
  // The idle client, reading at last, finds frames, then "overflow", then the end.
  std::optional<StreamEvent> previous;
  while (auto event = idle->NextEvent(5s)) previous = event;
  // The loop above ends when the stream does, so previous holds the last event the idle client
  // received.
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->event, "overflow");
  EXPECT_TRUE(idle->ClosedWithin(5s));
  // Resuming from the overflow replays from the first frame the idle client missed.
  auto resumed = open({kBearer, "Last-Event-ID: " + previous->id});
  auto first = resumed->NextEvent(2s);
  ASSERT_TRUE(first);
  // An ordinary event here shows that the hub could still replay from that id; a reset would mean
  // the missed events were gone.
  EXPECT_NE(first->event, "reset");
  EXPECT_NE(first->event, "overflow");
}

TEST_F(EventsTest, KeepAliveCommentsComeWhileNothingHappens) {
  // Replaces the default of 15 seconds, with which the 2-second wait below would run out before a
  // comment came.
  start({}, 300ms);
  auto reader = open();
  auto comment = reader->NextBlock(2s);
  ASSERT_TRUE(comment);
  // A line that begins with a colon is a comment in an event stream and no event, which is why the
  // test reads a raw block.
  EXPECT_EQ(comment->block, ": keep-alive");
}

TEST_F(EventsTest, ClientCloseAndServerShutdownEndTheStream) {
  auto leaving = open();
  auto staying = open();
  waitForSubscribers(2);
  leaving->Close();
  waitForSubscribers(1);
  auto before = std::chrono::steady_clock::now();
  // The remaining stream would stay open indefinitely on its own, so Shutdown has to end it. The
  // clock started before this call, so the 5 seconds cover the shutdown and the closing together.
  EXPECT_TRUE(server_->server().Shutdown());
  EXPECT_TRUE(staying->ClosedWithin(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace tovik::server
