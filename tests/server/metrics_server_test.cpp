// The metric endpoints over a real server on 127.0.0.1 and libvirt's test
// driver (test:///default: one running domain "test"; each test case runs in
// a process of its own, so its changes stay private). The test driver
// reports no CPU, disk or network counters: values are checked for shape
// here and against a real guest in the system suite.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using json = nlohmann::ordered_json;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr const char* kTestUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
constexpr const char* kUnknownUUID = "6695eb01-f6a4-8304-79aa-97f2502e19ff";
// The test driver's node: 3 GiB of memory, of which 3 MiB free (virsh
// freecell: "Total: 3072 KiB").
constexpr std::uint64_t kTestNodeBytes = std::uint64_t{3} * 1024 * 1024 * 1024;
constexpr std::uint64_t kTestNodeFreeBytes = std::uint64_t{3} * 1024 * 1024;
const std::string kBadRange = "{\"error\":\"range must be 5m or 1h\"}\n";
const std::vector<std::string> kHostKeys = {"interval",         "range", "timestamps", "cpuPercent", "memoryUsedBytes",
                                            "memoryTotalBytes", "host"};
const std::vector<std::string> kVMKeys = {"interval",
                                          "range",
                                          "timestamps",
                                          "cpuPercent",
                                          "memoryBytes",
                                          "diskReadBytesPerSecond",
                                          "diskWriteBytesPerSecond",
                                          "networkRxBytesPerSecond",
                                          "networkTxBytesPerSecond",
                                          "host"};

// Gives the keys in document order. That works because json is ordered_json here; plain
// nlohmann::json would hand them back sorted and hide a change of order.
std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Every column of the body (between "range" and "host") holds `length` numbers.
void expectColumns(const json& body, const std::vector<std::string>& keys, std::size_t length) {
  ASSERT_EQ(keysOf(body), keys) << body.dump();
  EXPECT_EQ(body["host"], "local");
  for (std::size_t i = 2; i + 1 < keys.size(); ++i) {
    ASSERT_TRUE(body[keys[i]].is_array()) << keys[i];
    EXPECT_EQ(body[keys[i]].size(), length) << keys[i];
    for (const json& value : body[keys[i]]) EXPECT_TRUE(value.is_number()) << keys[i] << ": " << value;
  }
}

// Holds one client, one server over it and one HTTP client. Members are destroyed in reverse
// order, so the server, which is built on *client_, goes before the client does.
class MetricsTest : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp, so that a test can pass its own options. With the
  // default options points come from sampleTwice or SampleOnce, which is what lets tests expect
  // exact counts.
  void start(const RunningServerOptions& options = {}) {
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_, options);
    ASSERT_NE(server_->port(), 0);
  }

  HttpResult get(const std::string& path) { return curl_.Request("GET", server_->URL(path), {kBearer}); }

  // Uses EXPECT since gtest's ASSERT macros need a function returning void. If the body is not
  // JSON, parse throws and gtest reports the exception as a failure of the test.
  json getJSON(const std::string& path) {
    HttpResult answer = get(path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    EXPECT_EQ(answer.Header("content-type"), "application/json") << path;
    return json::parse(answer.body);
  }

  // Two passes apart in time: a baseline, then one point.
  void sampleTwice() {
    // Runs the passes on the test's own thread, so both are finished when this returns. The pause
    // is needed because a rate takes two readings with time between them: PointBetween yields
    // nothing when no time has passed.
    metrics::Sampler& sampler = server_->server().metrics().sampler();
    sampler.SampleOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sampler.SampleOnce();
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(MetricsTest, HostColumnsFollowTheRange) {
  start();
  expectColumns(getJSON("/api/metrics/host"), kHostKeys, 0);
  sampleTwice();
  const auto before = std::chrono::system_clock::now();
  for (const auto& [query, range] :
       std::vector<std::pair<std::string, std::string>>{{"", "1h"}, {"?range=1h", "1h"}, {"?range=5m", "5m"}}) {
    json body = getJSON("/api/metrics/host" + query);
    expectColumns(body, kHostKeys, 1);
    EXPECT_EQ(body["interval"], 5) << query;
    EXPECT_EQ(body["range"], range) << query;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_LE(body["timestamps"][0].get<std::int64_t>(), now);
    EXPECT_GE(body["timestamps"][0].get<std::int64_t>(), now - 5);
    EXPECT_GE(body["cpuPercent"][0].get<double>(), 0.0);
    EXPECT_LE(body["cpuPercent"][0].get<double>(), 100.0);
    EXPECT_EQ(body["memoryTotalBytes"][0].get<std::uint64_t>(), kTestNodeBytes) << query;
    EXPECT_EQ(body["memoryUsedBytes"][0].get<std::uint64_t>(), kTestNodeBytes - kTestNodeFreeBytes) << query;
  }
}

// The charts and the resource figures count the same memory: the sampler's
// host memory is the resources' total and total less free.
TEST_F(MetricsTest, HostMemoryIsTheResourcesMemory) {
  start();
  sampleTwice();
  json resources = getJSON("/api/host/resources");
  json body = getJSON("/api/metrics/host");
  const auto total_kb = resources["total_memory_kb"].get<std::uint64_t>();
  const auto free_kb = resources["free_memory_kb"].get<std::uint64_t>();
  EXPECT_EQ(body["memoryTotalBytes"][0].get<std::uint64_t>(), total_kb * 1024) << resources.dump();
  EXPECT_EQ(body["memoryUsedBytes"][0].get<std::uint64_t>(), (total_kb - free_kb) * 1024) << resources.dump();
}

TEST_F(MetricsTest, OtherRangesAre400) {
  start();
  // A range that is present but empty is refused, unlike an absent one. The names are case
  // sensitive, and %00 checks that a NUL byte in the value does not pass for an empty or shortened
  // text.
  for (const char* query : {"?range=", "?range=1H", "?range=15m", "?range=%00"}) {
    // The VM path names an existing domain, so the 400 can come from the range alone and not from
    // the VM lookup.
    for (const std::string& path :
         {std::string("/api/metrics/host"), std::string("/api/vms/") + kTestUUID + "/metrics"}) {
      HttpResult answer = get(path + query);
      EXPECT_EQ(answer.status, 400) << path << query;
      EXPECT_EQ(answer.body, kBadRange) << path << query;
      EXPECT_EQ(answer.Header("content-type"), "application/json");
    }
  }
}

TEST_F(MetricsTest, VMColumnsAfterTwoSamples) {
  start();
  const std::string path = std::string("/api/vms/") + kTestUUID + "/metrics";
  expectColumns(getJSON(path), kVMKeys, 0);  // defined, not sampled yet
  sampleTwice();
  for (const std::string query : {"", "?range=5m"}) {
    json body = getJSON(path + query);
    expectColumns(body, kVMKeys, 1);
    EXPECT_EQ(body["range"], query.empty() ? "1h" : "5m");
    EXPECT_EQ(body["cpuPercent"][0], 0.0) << "the test driver's CPU time does not move";
  }
  json upper = getJSON("/api/vms/6695EB01-F6A4-8304-79AA-97F2502E193F/metrics");
  EXPECT_EQ(upper["timestamps"].size(), 1u) << "the UUID in upper case names the same VM";

  // Exact text: the key order and the number forms.
  HttpResult raw = get(path + "?range=5m");
  const std::string time = std::to_string(upper["timestamps"][0].get<std::int64_t>());
  EXPECT_EQ(raw.body, "{\"interval\":5,\"range\":\"5m\",\"timestamps\":[" + time +
                          "],\"cpuPercent\":[0],\"memoryBytes\":[" +
                          std::to_string(upper["memoryBytes"][0].get<std::uint64_t>()) +
                          "],\"diskReadBytesPerSecond\":[0],\"diskWriteBytesPerSecond\":[0],"
                          "\"networkRxBytesPerSecond\":[0],\"networkTxBytesPerSecond\":[0],\"host\":\"local\"}\n");
}

TEST_F(MetricsTest, UnknownVMIs404AndTheRoutesNeedAuthentication) {
  start();
  sampleTwice();
  HttpResult unknown = get(std::string("/api/vms/") + kUnknownUUID + "/metrics");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"VM not found\"}\n");
  EXPECT_EQ(unknown.Header("content-type"), "application/json");
  HttpResult malformed = get("/api/vms/not-a-uuid/metrics");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body, "{\"error\":\"invalid UUID format\"}\n");
  EXPECT_EQ(malformed.Header("content-type"), "application/json");
  for (const std::string& path :
       {std::string("/api/metrics/host"), std::string("/api/vms/") + kTestUUID + "/metrics"}) {
    EXPECT_EQ(curl_.Request("GET", server_->URL(path)).status, 401) << path;
  }
}

TEST_F(MetricsTest, StoppedVMKeepsItsHistoryUndefinedVMLosesIt) {
  start();
  const std::string path = std::string("/api/vms/") + kTestUUID + "/metrics";
  sampleTwice();
  ASSERT_TRUE(client_->PerformVMAction(kTestUUID, libvirtclient::VMAction::kStop));
  sampleTwice();
  EXPECT_EQ(getJSON(path)["timestamps"].size(), 1u) << "stopped: no new points, the old one kept";
  ASSERT_TRUE(client_->DeleteVM(kTestUUID, false));
  server_->server().metrics().sampler().SampleOnce();
  HttpResult gone = get(path);
  EXPECT_EQ(gone.status, 404) << gone.body;
  EXPECT_EQ(server_->server().metrics().store().vm_count(), 0u);
}

TEST_F(MetricsTest, SamplerThreadFillsTheHistoryAndStopsAtShutdown) {
  RunningServerOptions options;
  // The one test of this fixture that lets the sampler's own thread run, at 100 ms so that several
  // passes fit into a short test.
  options.metrics = {.start = true, .interval = std::chrono::milliseconds(100)};
  start(options);
  metrics::Sampler& sampler = server_->server().metrics().sampler();
  // Bounds the wait: a sampler that makes no progress fails the ASSERT below after 20 s instead of
  // hanging the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sampler.passes() < 4 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(sampler.passes(), 4u);
  EXPECT_GT(sampler.ThreadCPUTime().count(), 0);
  // Four passes are one baseline and three points, hence at least 3; more may have arrived by now.
  // The interval is reported in seconds, so 100 ms reads 0.1.
  json body = getJSON(std::string("/api/vms/") + kTestUUID + "/metrics");
  EXPECT_EQ(body["interval"], 0.1);
  EXPECT_GE(body["timestamps"].size(), 3u);
  EXPECT_GE(getJSON("/api/metrics/host")["timestamps"].size(), 1u);
  ASSERT_TRUE(server_->server().Shutdown());
  // Read after Shutdown has returned. The 300 ms that follow span about three intervals, so a
  // thread still running would raise the count.
  const std::uint64_t passes = sampler.passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sampler.passes(), passes) << "no pass after shutdown";
}

TEST(MetricsSampler, StopWakesAThreadWaitingForAnHour) {
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  metrics::MetricsStore store;
  // Built on the client and the store, so it is declared last and destroyed first.
  metrics::Sampler sampler(**client, store, {.interval = std::chrono::hours(1)});
  sampler.Start();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The first pass must come at once and not after a first interval, or this wait would run into
  // its limit. With an hour to the next pass the count is then exactly 1.
  while (sampler.passes() < 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sampler.passes(), 1u);
  const auto stop_started = std::chrono::steady_clock::now();
  sampler.Stop();
  // Not a speed target: a sampler sleeping out its interval would take an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::seconds(10));
}

TEST(MetricsSampler, LimitedModeKeepsHostFiguresOnly) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  server.server().metrics().sampler().SampleOnce();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  server.server().metrics().sampler().SampleOnce();
  CurlClient curl;
  HttpResult host = curl.Request("GET", server.URL("/api/metrics/host"), {kBearer});
  EXPECT_EQ(host.status, 200);
  EXPECT_EQ(json::parse(host.body)["timestamps"].size(), 1u);
  HttpResult vm = curl.Request("GET", server.URL(std::string("/api/vms/") + kTestUUID + "/metrics"), {kBearer});
  EXPECT_EQ(vm.status, 200) << "the stand-by client's sample VM, never sampled: " << vm.body;
  expectColumns(json::parse(vm.body), kVMKeys, 0);
}

}  // namespace
}  // namespace tovik::server

namespace tovik::server {
namespace {

// The VM list takes a running VM's CPU figure from the sampler's newest pass
// instead of sampling for a second itself; without a figure it still does.
TEST_F(MetricsTest, TheVMListTakesTheSamplersFigures) {
  start();
  auto timed = [this](const std::string& path) {
    const auto began = std::chrono::steady_clock::now();
    HttpResult answer = get(path);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return std::make_pair(json::parse(answer.body), took);
  };
  auto [unsampled, unsampled_took] = timed("/api/vms");
  EXPECT_GE(unsampled_took, std::chrono::milliseconds(900)) << "no figure yet: the one-second sample";
  ASSERT_EQ(unsampled.size(), 1u);

  sampleTwice();
  libvirtclient::CPUFigures figures = server_->server().metrics().sampler().RecentListingCPU();
  ASSERT_TRUE(figures.contains(kTestUUID));
  auto [listed, listed_took] = timed("/api/vms");
  EXPECT_LT(listed_took, std::chrono::milliseconds(50));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["uuid"], kTestUUID);
  EXPECT_EQ(listed[0]["state"], "Running");
  EXPECT_DOUBLE_EQ(listed[0]["cpu_percent"].get<double>(), figures[kTestUUID]);
  auto [templates, templates_took] = timed("/api/vm-templates");
  EXPECT_LT(templates_took, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace tovik::server
