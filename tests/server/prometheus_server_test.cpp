// GET /metrics over a real server on 127.0.0.1 and libvirt's test driver: a
// node file of 200 running domains, the scrape checked by Debian's promtool,
// its figures against the sampler's own, the credentials it needs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/client.h"
#include "server/prometheus/prometheus_text.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr int kDomains = 200;
// A name with the three characters a label value escapes.
constexpr const char* kOddName = "odd\"name\\with";
constexpr const char* kOddNameXML = "odd&quot;name\\with";

std::string writeNodeFile(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "node.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < kDomains; ++i) {
    const std::string name = i == 0 ? std::string(kOddNameXML) : "scrape-" + std::to_string(i);
    file << "  <domain type='test'><name>" << name << "</name><memory>524288</memory><vcpu>2</vcpu>"
         << "<os><type>hvm</type></os><devices><disk type='file' device='disk'><source file='/scrape/disk-" << i
         << ".img'/><target dev='vda'/></disk><interface type='network'><source network='default'/></interface>"
         << "</devices></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

// Sample lines by "name{labels}", comments skipped.
std::map<std::string, double> samplesOf(const std::string& body) {
  std::map<std::string, double> samples;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// `promtool check metrics` with the file on its standard input (an argument
// vector, no shell): its exit status, -1 when it could not run.
int promtoolCheck(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
  char* argv[] = {const_cast<char*>("promtool"), const_cast<char*>("check"), const_cast<char*>("metrics"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "promtool", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class PrometheusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient("test://" + writeNodeFile(dir_.path()), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
    // Two passes: the host's CPU share needs two readings, and /proc/stat
    // counts in clock ticks (10 ms): two readings within one tick are equal
    // and give no share.
    server_->server().metrics().sampler().SampleOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_->server().metrics().sampler().SampleOnce();
  }

  HttpResult scrape() { return curl_.Request("GET", server_->URL("/metrics"), {kBearer}); }

  testsupport::TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(PrometheusTest, ScrapePassesPromtool) {
  HttpResult answer = scrape();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("content-type"), prometheus::kContentType);
  const std::string file = (dir_.path() / "scrape.txt").string();
  std::ofstream(file) << answer.body;
  EXPECT_EQ(promtoolCheck(file), 0) << "promtool check metrics < " << file;

  const auto samples = samplesOf(answer.body);
  EXPECT_EQ(samples.at("tovik_host_up{host=\"local\"}"), 1);
  EXPECT_EQ(samples.at("tovik_host_vms{host=\"local\",state=\"running\"}"), kDomains);
  EXPECT_EQ(samples.at("tovik_host_vms{host=\"local\",state=\"shutoff\"}"), 0);
  EXPECT_GT(samples.at("tovik_host_memory_total_bytes{host=\"local\"}"), 0);
  const double busy = samples.at("tovik_host_cpu_busy_ratio{host=\"local\"}");
  EXPECT_GE(busy, 0);
  EXPECT_LE(busy, 1);
  std::size_t vm_states = 0;
  for (const auto& [series, value] : samples) vm_states += series.starts_with("tovik_vm_state{");
  EXPECT_EQ(vm_states, static_cast<std::size_t>(kDomains));
  // The odd name, escaped as the format requires.
  bool escaped = false;
  for (const auto& [series, value] : samples) escaped |= series.find("vm=\"odd\\\"name\\\\with\"") != std::string::npos;
  EXPECT_TRUE(escaped) << "no escaped label for " << kOddName;
  EXPECT_LE(answer.body.size(), 200u * 1024) << "one scrape at 200 domains";
}

TEST_F(PrometheusTest, CountersNeverGoDownAndMatchTheSampler) {
  const auto first = samplesOf(scrape().body);
  server_->server().metrics().sampler().SampleOnce();
  curl_.Request("GET", server_->URL("/api/vms"), {kBearer});
  const auto second = samplesOf(scrape().body);
  std::size_t counters = 0;
  for (const auto& [series, value] : first) {
    const std::string name = series.substr(0, series.find('{'));
    const bool counter =
        name.ends_with("_total") || name.ends_with("_bucket") || name.ends_with("_count") || name.ends_with("_sum");
    if (!counter) continue;
    ++counters;
    ASSERT_TRUE(second.contains(series)) << series << " vanished";
    EXPECT_GE(second.at(series), value) << series;
  }
  EXPECT_GT(counters, static_cast<std::size_t>(kDomains) * 5);
  EXPECT_GT(second.at("tovik_http_requests_total{route=\"/api/vms\",status=\"200\"}"), 0);
  EXPECT_GE(second.at("tovik_http_requests_total{route=\"/metrics\",status=\"200\"}"), 1);
  EXPECT_GE(second.at("tovik_http_open_connections"), 1);

  // Each VM's CPU counter is the newest pass's figure, in seconds.
  auto latest = server_->server().metrics().store().LatestVMs();
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->active.size(), static_cast<std::size_t>(kDomains));
  for (const libvirtclient::DomainStats& vm : latest->active) {
    if (vm.name == kOddName) continue;
    const std::string series =
        "tovik_vm_cpu_seconds_total{host=\"local\",vm=\"" + vm.name + "\",uuid=\"" + vm.uuid + "\"}";
    ASSERT_TRUE(second.contains(series)) << series;
    EXPECT_DOUBLE_EQ(second.at(series), static_cast<double>(vm.cpu_time_ns) / 1e9) << series;
  }
}

TEST_F(PrometheusTest, ShutOffVMsCountAndKeepTheirStateOnly) {
  auto latest = server_->server().metrics().store().LatestVMs();
  ASSERT_TRUE(latest);
  const std::string uuid = latest->active.back().uuid;
  const std::string name = latest->active.back().name;
  ASSERT_TRUE(client_->PerformVMAction(uuid, libvirtclient::VMAction::kForceStop));
  server_->server().metrics().sampler().SampleOnce();
  const auto samples = samplesOf(scrape().body);
  EXPECT_EQ(samples.at("tovik_host_vms{host=\"local\",state=\"shutoff\"}"), 1);
  EXPECT_EQ(samples.at("tovik_host_vms{host=\"local\",state=\"running\"}"), kDomains - 1);
  const std::string labels = "{host=\"local\",vm=\"" + name + "\",uuid=\"" + uuid + "\"}";
  EXPECT_EQ(samples.at("tovik_vm_state" + labels), 5);
  EXPECT_FALSE(samples.contains("tovik_vm_cpu_seconds_total" + labels));
}

TEST_F(PrometheusTest, NeedsTheAPIKey) {
  for (const std::vector<std::string>& headers : {std::vector<std::string>{},
                                                  {"Authorization: Bearer wrong"},
                                                  {"Authorization: Basic " + std::string(kTestAPIKey)}}) {
    HttpResult refused = curl_.Request("GET", server_->URL("/metrics"), headers);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body.find("tovik_"), std::string::npos);
  }
  EXPECT_EQ(curl_.Request("POST", server_->URL("/metrics"), {kBearer}).status, 405);
}

}  // namespace
}  // namespace tovik::server
