// The metric sampler on the real qemu:///system daemon with a running tiny
// guest on a NAT network of its own: its counters against `virsh domstats`
// read just before and just after, its rates against the counters' own
// deltas, and the host's CPU use against /proc/stat read around it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/guest_agent.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;
using Stats = std::map<std::string, std::uint64_t>;

const auto kBootTimeout = GuestDeadline(seconds(120));
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// A program's standard output (argument vector, no shell); "" when it fails.
std::string outputOf(const std::vector<std::string>& arguments) {
  // The child writes its standard output into pipe_ends[1] and the parent reads it from
  // pipe_ends[0].
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<char*> argv;
    // execvp wants mutable pointers; they point into the strings of `arguments`, which the child
    // holds in its own copy until the exec replaces it.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached when execvp fails. _exit skips the exit handlers and buffered output that the child
    // inherited from the test process.
    _exit(127);
  }
  // Without this close the parent would hold a write end itself, and the read loop would never see
  // end of file.
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on writing and never exit.
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

// `virsh domstats` of one domain as name -> number (text fields left out).
Stats virshStats(const std::string& name) {
  Stats stats;
  std::istringstream lines(outputOf({"virsh", "-c", "qemu:///system", "domstats", "--cpu-total", "--balloon", "--vcpu",
                                     "--interface", "--block", name}));
  for (std::string line; std::getline(lines, line);) {
    std::size_t equals = line.find('=');
    // The heading line with the domain's name has no '=' and is skipped.
    if (equals == std::string::npos) continue;
    // Figures are indented, so the key runs from the first non-blank to the '=': "  cpu.time=42"
    // gives "cpu.time" -> 42.
    std::string key = line.substr(line.find_first_not_of(' '), equals - line.find_first_not_of(' '));
    try {
      // stoull throws on values that don't start with a number, such as a device name; the catch
      // leaves that key out of the map.
      stats[key] = std::stoull(line.substr(equals + 1));
    } catch (const std::exception&) {
    }
  }
  return stats;
}

// Adds one field over all devices of a group: with block.count = 2 it is block.0.rd.bytes +
// block.1.rd.bytes. A missing key counts as 0, because operator[] inserts it, which is also why
// `stats` isn't const.
std::uint64_t summed(Stats& stats, const std::string& group, const std::string& field) {
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < stats[group + ".count"]; ++i)
    sum += stats[group + "." + std::to_string(i) + "." + field];
  return sum;
}

// The all-CPU line of /proc/stat read here: busy and total ticks (guest time
// is already part of user time).
std::pair<double, double> procStatTicks() {
  std::ifstream file("/proc/stat");
  std::string label;
  // Eight columns are read: user, nice, system, idle, iowait, irq, softirq, steal. The guest
  // columns after them stay unread, or guest time would count twice.
  std::vector<double> fields(8);
  file >> label;
  for (double& field : fields) file >> field;
  double total = 0;
  for (double field : fields) total += field;
  // Idle (3) and iowait (4) are taken off the total to leave the busy ticks.
  return {total - fields[3] - fields[4], total};
}

class MetricsSystemTest : public SystemClientTest {
 protected:
  // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
  // here before the connection is used.
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The name is stored before creation, so TearDown also cleans up after a failed CreateNetwork.
    // Its form matches the pattern of removeLeftoverNetworks in network_system_test.cpp, which can
    // remove it after a crash.
    network_ = "tovik-test-net-" + std::to_string(getpid()) + "-90";
    removeNetwork();
    // The modulo keeps the bridge name within the 15 bytes of an interface name: 8 for "tovik-tm"
    // and at most 7 digits.
    ASSERT_TRUE(client().CreateNetwork(network_, "tovik-tm" + std::to_string(getpid() % 10000000)));
  }
  void TearDown() override {
    if (!network_.empty()) removeNetwork();
  }

  void removeNetwork() {
    libvirtclient::NetworkPtr network(virNetworkLookupByName(connection(), network_.c_str()));
    // Destroy stops a running network and undefine then drops its definition; a network that
    // doesn't exist is no error here.
    if (network && virNetworkIsActive(network.get()) == 1) virNetworkDestroy(network.get());
    if (network) virNetworkUndefine(network.get());
    virResetLastError();
  }

  std::string network_;
};

TEST_F(MetricsSystemTest, SamplerFiguresMatchVirshAndProcStat) {
  auto domain = TestDomain::Define(connection(), {.purpose = "metrics", .network = network_});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  // An answering agent means the guest has booted, so the disk and network counters have had time
  // to move.
  ASSERT_TRUE(WaitForGuestAgent(domain->get(), kBootTimeout));
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  ASSERT_EQ(virDomainGetUUIDString(domain->get(), uuid), 0);

  // The raw counters lie between two virsh readings around them.
  Stats before = virshStats(domain->name());
  auto snapshot = client().GetAllDomainStats();
  Stats after = virshStats(domain->name());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  // A failed virsh leaves an empty map in which each lookup gives 0; this stops the test before
  // such zeros are compared.
  ASSERT_GT(before["cpu.time"], 0u) << "virsh gave no figures";
  const libvirtclient::DomainStats* ours = nullptr;
  for (const auto& stats : snapshot->active) {
    // `ours` points into snapshot->active, so the snapshot has to stay alive and unchanged for the
    // checks below.
    if (stats.uuid == uuid) ours = &stats;
  }
  ASSERT_NE(ours, nullptr) << "the running guest is not among the active domains";
  EXPECT_EQ(ours->name, domain->name());
  EXPECT_EQ(ours->vcpus, after["vcpu.current"]);
  // CPU time only grows while the guest runs, so the client's reading can't be outside the two
  // virsh readings.
  EXPECT_GE(ours->cpu_time_ns, before["cpu.time"]);
  EXPECT_LE(ours->cpu_time_ns, after["cpu.time"]);
  struct Counter {
    const char* what;
    std::uint64_t value;
    std::uint64_t low;
    std::uint64_t high;
  };
  for (const Counter& c : {
           Counter{"block rd", ours->block_read_bytes, summed(before, "block", "rd.bytes"),
                   summed(after, "block", "rd.bytes")},
           Counter{"block wr", ours->block_write_bytes, summed(before, "block", "wr.bytes"),
                   summed(after, "block", "wr.bytes")},
           Counter{"net rx", ours->net_rx_bytes, summed(before, "net", "rx.bytes"), summed(after, "net", "rx.bytes")},
           Counter{"net tx", ours->net_tx_bytes, summed(before, "net", "tx.bytes"), summed(after, "net", "tx.bytes")},
       }) {
    EXPECT_GE(c.value, c.low) << c.what;
    EXPECT_LE(c.value, c.high) << c.what;
  }
  EXPECT_GT(ours->block_read_bytes, 0u) << "the guest booted from its disk";
  EXPECT_GT(ours->net_tx_bytes + ours->net_rx_bytes, 0u) << "the guest asked for a DHCP lease";
  // Memory is the resident set (balloon.rss, in KiB), which moves a little.
  const double rss = static_cast<double>(after["balloon.rss"]) * 1024;
  // With 0 here the 10% tolerance below would be 0 too, and two missing figures would compare as
  // equal.
  ASSERT_GT(rss, 0);
  EXPECT_NEAR(static_cast<double>(ours->memory_bytes), rss, rss * 0.1);

  // Two passes of the server's sampler 2 s apart, bracketed by virsh and /proc/stat.
  RunningServer server(client());
  auto& sampler = server.server().metrics().sampler();
  // The readings are nested: virsh outermost, then /proc/stat, then the clock, then the two
  // passes. The virsh deltas therefore cover at least what the sampler saw.
  Stats first = virshStats(domain->name());
  auto ticks_first = procStatTicks();
  const auto wall_first = std::chrono::steady_clock::now();
  sampler.SampleOnce();
  std::this_thread::sleep_for(seconds(2));
  sampler.SampleOnce();
  const auto wall_second = std::chrono::steady_clock::now();
  auto ticks_second = procStatTicks();
  Stats second = virshStats(domain->name());

  CurlClient curl;
  HttpResult vm = curl.Request("GET", server.URL(std::string("/api/vms/") + uuid + "/metrics?range=5m"), {kBearer});
  ASSERT_EQ(vm.status, 200) << vm.body;
  auto body = nlohmann::json::parse(vm.body);
  // Two passes leave one point, since a rate needs two readings.
  ASSERT_EQ(body["timestamps"].size(), 1u) << vm.body;
  const double seconds_between = std::chrono::duration<double>(wall_second - wall_first).count();
  // Nanoseconds to seconds, per second of wall time, per vCPU, in percent: 1e9 ns over 2 s on 1
  // vCPU is 50, which the check below accepts within 5 + 15 = 20 points.
  const double expected_cpu = static_cast<double>(second["cpu.time"] - first["cpu.time"]) / 1e9 / seconds_between /
                              second["vcpu.current"] * 100;
  EXPECT_NEAR(body["cpuPercent"][0].get<double>(), expected_cpu, 5 + expected_cpu * 0.3) << vm.body;
  EXPECT_NEAR(body["memoryBytes"][0].get<double>(), static_cast<double>(second["balloon.rss"]) * 1024,
              static_cast<double>(second["balloon.rss"]) * 1024 * 0.1);
  // Rates: the pass's delta is within the bracketing delta.
  const double upper_read =
      static_cast<double>(summed(second, "block", "rd.bytes") - summed(first, "block", "rd.bytes"));
  // The rate times the 2 s sleep gives back the bytes. Only an upper limit is checked, as the
  // wider virsh bracket may hold more: 10000 bytes there allow 10501 here.
  EXPECT_LE(body["diskReadBytesPerSecond"][0].get<double>() * 2, upper_read * 1.05 + 1) << vm.body;
  const double upper_rx = static_cast<double>(summed(second, "net", "rx.bytes") - summed(first, "net", "rx.bytes"));
  EXPECT_LE(body["networkRxBytesPerSecond"][0].get<double>() * 2, upper_rx * 1.05 + 1) << vm.body;

  HttpResult host = curl.Request("GET", server.URL("/api/metrics/host?range=5m"), {kBearer});
  ASSERT_EQ(host.status, 200) << host.body;
  auto host_body = nlohmann::json::parse(host.body);
  ASSERT_EQ(host_body["cpuPercent"].size(), 1u) << host.body;
  // Busy share of the ticks between the readings: 150 busy of 1000 is 15%, and the check accepts
  // 10 points either way.
  const double expected_host =
      (ticks_second.first - ticks_first.first) / (ticks_second.second - ticks_first.second) * 100;
  EXPECT_NEAR(host_body["cpuPercent"][0].get<double>(), expected_host, 10) << host.body;

  // Stopped: the point stays and no new one comes.
  ASSERT_EQ(virDomainDestroy(domain->get()), 0);
  // Two passes again, enough for a new rate if the stopped guest were still being sampled.
  sampler.SampleOnce();
  sampler.SampleOnce();
  vm = curl.Request("GET", server.URL(std::string("/api/vms/") + uuid + "/metrics"), {kBearer});
  ASSERT_EQ(vm.status, 200) << vm.body;
  EXPECT_EQ(nlohmann::json::parse(vm.body)["timestamps"].size(), 1u) << vm.body;
}

}  // namespace
}  // namespace tovik::testsupport
