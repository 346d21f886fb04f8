// The VM listing on the real qemu:///system daemon, through the client and
// through the real `tovik vm list` executable.
//
// One scene is shared by the tests of this file: an isolated DHCP network of
// its own, a running tiny guest on it (agent up, a DHCP lease, extra addresses
// of every kind the listing filters or keeps, a busy loop so it uses CPU), a
// shut-off guest and a guest started paused. The scene is removed when the
// suite ends, whatever the results; a dead run's network is removed by the
// next one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "support/guest_agent.h"
#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr auto kBootTimeout = seconds(120);
constexpr auto kLeaseTimeout = seconds(90);
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr unsigned kGuestMemoryMiB = 256;

// ---------------------------------------------------------------------------
// Running the executable

constexpr int kNamespaceSetupFailed = 125;

// Run in the child before tovik starts: a private mount namespace whose
// /run/libvirt is an empty tmpfs, so the daemon's sockets are unreachable for
// this one process while the daemon itself and everyone else's view stay as
// they are. kNamespaceSetupFailed (with a reason on stderr) when the
// namespace could not be made.
int hideLibvirtSockets() {
  auto fail = [](const char* what) {
    (void)!::write(2, what, std::char_traits<char>::length(what));
    return kNamespaceSetupFailed;
  };
  if (::unshare(CLONE_NEWNS) != 0) return fail("namespace setup: unshare(CLONE_NEWNS) failed\n");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail("namespace setup: private / failed\n");
  if (::mount("tovik-test", "/run/libvirt", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
    return fail("namespace setup: tmpfs over /run/libvirt failed\n");
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Guest agent

core::Result<nlohmann::json> agentJSON(virDomainPtr domain, const std::string& command) {
  auto reply = AgentCommand(domain, command, seconds(10));
  if (!reply) return reply.error();
  nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("return")) return core::Error("agent reply unreadable: " + *reply);
  return parsed["return"];
}

// Runs a program in the guest (guest-exec) and waits until it has exited.
core::Status execInGuest(virDomainPtr domain, const std::string& path, const std::vector<std::string>& args) {
  nlohmann::json command = {{"execute", "guest-exec"},
                            {"arguments", {{"path", path}, {"arg", args}, {"capture-output", true}}}};
  auto started = agentJSON(domain, command.dump());
  if (!started) return started.error().Wrap("guest-exec " + path);
  const auto pid = (*started)["pid"].get<long>();
  nlohmann::json status_command = {{"execute", "guest-exec-status"}, {"arguments", {{"pid", pid}}}};
  auto deadline = Clock::now() + seconds(30);
  for (;;) {
    auto status = agentJSON(domain, status_command.dump());
    if (!status) return status.error().Wrap("guest-exec-status");
    if (status->value("exited", false)) {
      if (status->value("exitcode", -1) != 0) return core::Error("in the guest " + path + " failed: " + status->dump());
      return {};
    }
    if (Clock::now() > deadline) return core::Error("in the guest " + path + " did not end: " + status->dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

core::Status startInGuest(virDomainPtr domain, const std::string& path, const std::vector<std::string>& args) {
  nlohmann::json command = {{"execute", "guest-exec"}, {"arguments", {{"path", path}, {"arg", args}}}};
  auto started = agentJSON(domain, command.dump());
  if (!started) return started.error().Wrap("guest-exec " + path);
  return {};
}

// Every address the agent reports, interfaces and addresses in the agent's order.
core::Result<std::vector<std::string>> reportedAddresses(virDomainPtr domain) {
  auto interfaces = agentJSON(domain, R"({"execute":"guest-network-get-interfaces"})");
  if (!interfaces) return interfaces.error();
  std::vector<std::string> addresses;
  for (const auto& interface : *interfaces) {
    if (!interface.contains("ip-addresses")) continue;
    for (const auto& address : interface["ip-addresses"]) addresses.push_back(address.value("ip-address", ""));
  }
  return addresses;
}

bool filteredOut(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address.rfind("169.254.", 0) == 0 ||
         address.rfind("fe80:", 0) == 0;
}

std::vector<std::string> keptAddresses(const std::vector<std::string>& reported) {
  std::vector<std::string> kept;
  for (const auto& address : reported) {
    if (!filteredOut(address)) kept.push_back(address);
  }
  return kept;
}

std::string joined(const std::vector<std::string>& addresses) {
  std::string text;
  for (const auto& address : addresses) text += (text.empty() ? "" : ", ") + address;
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// ---------------------------------------------------------------------------
// The scene

// A transient isolated network with DHCP; destroyed (and so gone) with the object.
class TestNetwork {
 public:
  TestNetwork(libvirtclient::NetworkPtr network, std::string name, std::string prefix)
      : network_(std::move(network)), name_(std::move(name)), prefix_(std::move(prefix)) {}
  TestNetwork(TestNetwork&&) noexcept = default;
  TestNetwork& operator=(TestNetwork&&) noexcept = default;
  ~TestNetwork() {
    if (network_) {
      virNetworkDestroy(network_.get());
      virResetLastError();
    }
  }
  const std::string& name() const { return name_; }
  const std::string& prefix() const { return prefix_; }  // "192.168.N."

 private:
  libvirtclient::NetworkPtr network_;
  std::string name_;
  std::string prefix_;
};

constexpr std::string_view kNetworkPrefix = "tovik-test-list-net-";

// Networks of this file left by runs that died before their clean-up.
void removeLeftoverNetworks(virConnectPtr connection) {
  virNetworkPtr* networks = nullptr;
  int count = virConnectListAllNetworks(connection, &networks, 0);
  if (count < 0) {
    virResetLastError();
    return;
  }
  for (auto& network : libvirtclient::AdoptList<libvirtclient::NetworkPtr>(networks, count)) {
    std::string name = virNetworkGetName(network.get());
    if (name.rfind(kNetworkPrefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + kNetworkPrefix.size(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (virNetworkIsActive(network.get()) == 1) virNetworkDestroy(network.get());
    if (virNetworkIsPersistent(network.get()) == 1) virNetworkUndefine(network.get());
    virResetLastError();
  }
}

// Everything already in use that looks like an IPv4 address: other libvirt
// networks' XML and the host's interface addresses.
std::string usedAddressText(virConnectPtr connection) {
  std::string used;
  virNetworkPtr* networks = nullptr;
  int count = virConnectListAllNetworks(connection, &networks, 0);
  for (auto& network : libvirtclient::AdoptList<libvirtclient::NetworkPtr>(networks, count < 0 ? 0 : count)) {
    if (char* xml = virNetworkGetXMLDesc(network.get(), 0)) used += libvirtclient::TakeString(xml);
  }
  virResetLastError();
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) == 0) {
    for (ifaddrs* item = addresses; item != nullptr; item = item->ifa_next) {
      if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
      char host[NI_MAXHOST] = {};
      if (::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
        used += std::string(" ") + host + " ";
      }
    }
    ::freeifaddrs(addresses);
  }
  return used;
}

core::Result<TestNetwork> createNetwork(virConnectPtr connection) {
  removeLeftoverNetworks(connection);
  const std::string name = std::string(kNetworkPrefix) + std::to_string(::getpid()) + "-1";
  const std::string used = usedAddressText(connection);
  std::string last_error = "no free 192.168.N.0/24 between 180 and 250";
  for (int n = 180; n <= 250; ++n) {
    const std::string prefix = "192.168." + std::to_string(n) + ".";
    if (used.find(prefix) != std::string::npos) continue;
    const std::string xml = "<network><name>" + name + "</name>" + "<ip address='" + prefix +
                            "1' netmask='255.255.255.0'><dhcp><range start='" + prefix + "100' end='" + prefix +
                            "200'/></dhcp></ip></network>";
    libvirtclient::NetworkPtr network(virNetworkCreateXML(connection, xml.c_str()));
    if (network) return TestNetwork(std::move(network), name, prefix);
    last_error = libvirtclient::LastError().message();
  }
  return core::Error("create network " + name + ": " + last_error);
}

struct ListScene {
  libvirtclient::ConnectPtr connection;
  std::optional<TestNetwork> network;  // declared first: removed after the domains
  std::optional<TestDomain> running;
  std::optional<TestDomain> shutoff;
  std::optional<TestDomain> paused;
  std::string lease;                        // the running guest's DHCP address
  std::vector<std::string> added_kept;      // addresses added in the guest that must be listed
  std::vector<std::string> added_filtered;  // addresses added in the guest that must not
};

// Polls the agent until a non-loopback interface holds an address of the network.
core::Result<std::string> waitForLease(virDomainPtr domain, const std::string& prefix) {
  auto deadline = Clock::now() + kLeaseTimeout;
  std::string last;
  for (;;) {
    auto addresses = reportedAddresses(domain);
    if (addresses) {
      for (const auto& address : *addresses) {
        if (address.rfind(prefix, 0) == 0) return address;
      }
      last = joined(*addresses);
    } else {
      last = addresses.error().message();
    }
    if (Clock::now() > deadline)
      return core::Error("no DHCP lease from " + prefix + "0/24; the agent reports: " + last);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

core::Result<std::unique_ptr<ListScene>> buildScene() {
  auto scene = std::make_unique<ListScene>();
  auto connection = OpenSystemConnection();
  if (!connection) return connection.error();
  scene->connection = std::move(connection.value());
  virConnectPtr conn = scene->connection.get();

  auto network = createNetwork(conn);
  if (!network) return network.error();
  scene->network.emplace(std::move(network.value()));

  auto running = TestDomain::Define(
      conn, {.purpose = "list-run", .network = scene->network->name(), .memory_mib = kGuestMemoryMiB});
  if (!running) return running.error();
  scene->running.emplace(std::move(running.value()));
  auto shutoff = TestDomain::Define(conn, {.purpose = "list-off", .memory_mib = kGuestMemoryMiB});
  if (!shutoff) return shutoff.error();
  scene->shutoff.emplace(std::move(shutoff.value()));
  auto paused = TestDomain::Define(conn, {.purpose = "list-pause", .memory_mib = kGuestMemoryMiB});
  if (!paused) return paused.error();
  scene->paused.emplace(std::move(paused.value()));

  if (auto started = scene->running->Start(); !started) return started.error();
  if (auto started = scene->paused->Start(VIR_DOMAIN_START_PAUSED); !started) return started.error();

  virDomainPtr guest = scene->running->get();
  if (auto agent = WaitForGuestAgent(guest, kBootTimeout); !agent) return agent.error();
  auto lease = waitForLease(guest, scene->network->prefix());
  if (!lease) return lease.error();
  scene->lease = *lease;

  // An address of each filtered kind that the guest does not have by itself,
  // and addresses next to the filtered ones that the listing must keep.
  // (The DHCP client's flush removes the kernel's own fe80: address of eth0.)
  scene->added_filtered = {"169.254.7.7", "fe80::7"};
  scene->added_kept = {"127.0.0.2", "fd42:7::7", "10.77.7.7"};
  const std::vector<std::vector<std::string>> commands = {
      {"addr", "add", "169.254.7.7/16", "dev", "eth0"}, {"-6", "addr", "add", "fe80::7/64", "dev", "eth0"},
      {"addr", "add", "127.0.0.2/8", "dev", "lo"},      {"-6", "addr", "add", "fd42:7::7/64", "dev", "eth0"},
      {"addr", "add", "10.77.7.7/24", "dev", "eth0"},
  };
  for (const auto& args : commands) {
    if (auto done = execInGuest(guest, "/sbin/ip", args); !done) return done.error();
  }
  // A busy loop, so that the guest really uses CPU during the listing's second.
  if (auto busy = startInGuest(guest, "/bin/sh", {"-c", "while :; do :; done"}); !busy) return busy.error();
  return scene;
}

// ---------------------------------------------------------------------------
// Fixture

class VMListSystemTest : public SystemTest {
 protected:
  static void TearDownTestSuite() {
    scene_.reset();
    scene_error_.reset();
  }

  // The shared scene, built by the first test that needs it.
  ListScene* scene() {
    if (!scene_ && !scene_error_) {
      auto built = buildScene();
      if (built) {
        scene_ = std::move(built.value());
      } else {
        scene_error_ = built.error().message();
      }
    }
    if (scene_error_) ADD_FAILURE() << "test scene: " << *scene_error_;
    return scene_.get();
  }

  // The agent's addresses, read until two readings agree around `action`
  // (they do not change by themselves; this rules out a reading mid-change).
  template <typename Action>
  std::vector<std::string> reportedAround(virDomainPtr domain, Action&& action) {
    auto before = reportedAddresses(domain);
    EXPECT_TRUE(before) << before.error().message();
    action();
    auto after = reportedAddresses(domain);
    EXPECT_TRUE(after) << after.error().message();
    if (!before || !after) return {};
    EXPECT_EQ(*before, *after) << "the guest's addresses changed during the listing";
    return *after;
  }

  // Checks that the reported list really contains what the filter has to drop
  // and keep, so that the comparison below exercises the filter.
  static void expectFilterIsExercised(const ListScene& scene, const std::vector<std::string>& reported) {
    for (const std::string& exact : std::vector<std::string>{"127.0.0.1", "::1", scene.lease}) {
      EXPECT_TRUE(contains(reported, exact)) << exact << " missing from the agent's report " << joined(reported);
    }
    for (const auto& address : scene.added_filtered) EXPECT_TRUE(contains(reported, address)) << address;
    for (const auto& address : scene.added_kept) EXPECT_TRUE(contains(reported, address)) << address;
  }

  static std::unique_ptr<ListScene> scene_;
  static std::optional<std::string> scene_error_;
};

std::unique_ptr<ListScene> VMListSystemTest::scene_;
std::optional<std::string> VMListSystemTest::scene_error_;

virDomainInfo domainInfo(virDomainPtr domain) {
  virDomainInfo info{};
  EXPECT_EQ(virDomainGetInfo(domain, &info), 0) << libvirtclient::LastError().message();
  return info;
}

std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  EXPECT_EQ(virDomainGetUUIDString(domain, uuid), 0);
  return uuid;
}

std::string agentOSName(virDomainPtr domain) {
  auto info = agentJSON(domain, R"({"execute":"guest-get-osinfo"})");
  EXPECT_TRUE(info) << info.error().message();
  return info ? info->value("name", "") : "";
}

// ---------------------------------------------------------------------------
// The client

TEST_F(VMListSystemTest, ClientListsRunningShutOffAndPausedGuestsWithCpuAgentDataAndFilteredAddresses) {
  ListScene* s = scene();
  ASSERT_NE(s, nullptr);
  auto client = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();

  virDomainPtr guest = s->running->get();
  virDomainInfo before{};
  virDomainInfo after{};
  core::Result<std::vector<core::VM_Summary>> summaries = core::Error("not run");
  std::vector<std::string> reported = reportedAround(guest, [&] {
    before = domainInfo(guest);
    summaries = (*client)->GetVMSummaries();
    after = domainInfo(guest);
  });
  ASSERT_TRUE(summaries) << summaries.error().message();
  expectFilterIsExercised(*s, reported);

  std::map<std::string, const core::VM_Summary*> by_name;
  for (const auto& summary : *summaries) {
    EXPECT_TRUE(by_name.emplace(summary.Name, &summary).second) << summary.Name << " listed twice";
  }
  for (const TestDomain* domain : {&*s->running, &*s->shutoff, &*s->paused}) {
    ASSERT_TRUE(by_name.count(domain->name())) << domain->name() << " is not listed";
  }

  const core::VM_Summary& run = *by_name[s->running->name()];
  EXPECT_EQ(run.UUID, uuidOf(guest));
  EXPECT_EQ(run.State, "Running");
  EXPECT_EQ(run.VCPUs, 1U);
  EXPECT_EQ(run.MemoryKB, after.memory);
  EXPECT_EQ(run.MemoryKB, std::uint64_t{kGuestMemoryMiB} * 1024);
  // The listing's two readings lie between ours: its CPU time difference is
  // above zero and at most ours, its uptime (CPU time in whole seconds) between ours.
  EXPECT_GT(run.CPUPercent, 0.0);
  const double outer_nanos = static_cast<double>(after.cpuTime - before.cpuTime);
  EXPECT_LE(run.CPUPercent / 100.0 * 1e9, outer_nanos + 1000.0)
      << "CPU percent " << run.CPUPercent << " exceeds the CPU time used around the listing";
  EXPECT_GE(run.UptimeSec, before.cpuTime / kNanosPerSecond);
  EXPECT_LE(run.UptimeSec, after.cpuTime / kNanosPerSecond);
  const std::string os_name = agentOSName(guest);
  EXPECT_FALSE(os_name.empty());
  EXPECT_EQ(run.OSInfo, os_name) << "the agent's OS name, not a guess from the XML";
  ASSERT_TRUE(run.IPAddresses.has_value()) << "addresses missing although the agent reports some";
  EXPECT_EQ(*run.IPAddresses, keptAddresses(reported));
  EXPECT_TRUE(contains(*run.IPAddresses, s->lease));
  for (const auto& address : s->added_kept) EXPECT_TRUE(contains(*run.IPAddresses, address)) << address;
  for (const auto& address : *run.IPAddresses) EXPECT_FALSE(filteredOut(address)) << address;

  const core::VM_Summary& off = *by_name[s->shutoff->name()];
  EXPECT_EQ(off.UUID, uuidOf(s->shutoff->get()));
  EXPECT_EQ(off.State, "Shutoff");
  EXPECT_EQ(off.CPUPercent, 0.0);
  EXPECT_EQ(off.UptimeSec, 0U);
  EXPECT_EQ(off.MemoryKB, std::uint64_t{kGuestMemoryMiB} * 1024);
  EXPECT_EQ(off.OSInfo, "Unknown");  // guessed: the XML names none of the known systems
  EXPECT_FALSE(off.IPAddresses.has_value());

  // Started paused: the guest never ran its agent, so the OS is guessed and
  // no addresses are known.
  const core::VM_Summary& paused = *by_name[s->paused->name()];
  EXPECT_EQ(paused.State, "Paused");
  EXPECT_EQ(paused.OSInfo, "Unknown");
  EXPECT_FALSE(paused.IPAddresses.has_value());
  EXPECT_EQ(paused.MemoryKB, std::uint64_t{kGuestMemoryMiB} * 1024);

  EXPECT_TRUE((*client)->Close());
}

// ---------------------------------------------------------------------------
// The executable's output

const std::string kEquals(80, '=');
const std::string kHyphens(80, '-');
// "NAME" padded to 36, "STATUS" to 12, an empty cell of 8, then CPU, MEM, UP
// and IP each after an empty cell of 8; single spaces between cells.
const std::string kHeader = "NAME" + std::string(33, ' ') + "STATUS" + std::string(16, ' ') + "CPU" +
                            std::string(9, ' ') + "MEM" + std::string(9, ' ') + "UP" + std::string(9, ' ') + "IP\n";
const std::string kHead = "\n" + kEquals + "\nVirtual Machines Status\n" + kEquals + "\n\n" + kHeader + kHyphens + "\n";
const std::string kTail = "\n" + kEquals + "\n";

struct Row {
  std::string line;
  std::string name;
  std::string colour;  // "31", "32" or "33"
  std::string state;
  std::string cpu;  // "%.1f" text
  std::string mem;  // MB
  std::string uptime;
  std::string addresses;
};

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The row as the layout prints it from its cells.
std::string rebuilt(const Row& row) {
  return padded(row.name, 36) + " " + padded("\x1b[" + row.colour + "m" + row.state + "\x1b[0m", 12) + " " +
         padded(row.cpu, 8) + "% " + padded(row.mem, 8) + "MB " + padded(row.uptime, 8) + " " + row.addresses;
}

std::optional<Row> parseRow(const std::string& line) {
  static const std::regex pattern(
      "^(.*\\S) +\x1b\\[(3[123])m([A-Za-z]+)\x1b\\[0m (-?[0-9]+\\.[0-9]) *% ([0-9]+) *MB "
      "([0-9]+[dhms](?: [0-9]+[dhms])*) +((?:[^ ].*)?)$");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  return Row{line, match[1], match[2], match[3], match[4], match[5], match[6], match[7]};
}

// Seconds of an uptime text in the layout's form ("0s", "59s", "1d 1m": the
// non-zero parts of days, hours, minutes and seconds in that order, joined by
// single spaces), or nullopt when it is not in that form.
std::optional<std::uint64_t> uptimeSeconds(const std::string& text) {
  if (text == "0s") return 0;
  static const std::regex part("^([1-9][0-9]*)([dhms])$");
  const std::string units = "dhms";
  const std::uint64_t unit_seconds[] = {86400, 3600, 60, 1};
  const std::uint64_t limits[] = {UINT64_MAX, 23, 59, 59};
  std::uint64_t total = 0;
  std::size_t next_unit = 0;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find(' ', from);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(from, end - from);
    std::smatch match;
    if (!std::regex_match(token, match, part)) return std::nullopt;
    std::size_t unit = units.find(match[2].str()[0]);
    if (unit < next_unit) return std::nullopt;
    std::uint64_t value = std::stoull(match[1]);
    if (value > limits[unit]) return std::nullopt;
    total += value * unit_seconds[unit];
    next_unit = unit + 1;
    from = end + 1;
  }
  return total;
}

// Checks the whole output against the layout; gives its rows.
std::vector<Row> expectLayout(const std::string& out) {
  std::vector<Row> rows;
  EXPECT_EQ(out.substr(0, kHead.size()), kHead) << "banner, header or separator differ";
  const bool framed = out.size() >= kHead.size() + kTail.size() && out.compare(0, kHead.size(), kHead) == 0 &&
                      out.compare(out.size() - kTail.size(), kTail.size(), kTail) == 0;
  EXPECT_TRUE(framed) << "output does not end with the closing banner:\n" << out;
  if (!framed) return rows;
  const std::string body = out.substr(kHead.size(), out.size() - kHead.size() - kTail.size());
  std::size_t from = 0;
  while (from < body.size()) {
    std::size_t end = body.find('\n', from);
    EXPECT_NE(end, std::string::npos) << "last row without line feed";
    if (end == std::string::npos) break;
    std::string line = body.substr(from, end - from);
    from = end + 1;
    auto row = parseRow(line);
    EXPECT_TRUE(row) << "row not in the layout: " << ::testing::PrintToString(line);
    if (!row) continue;
    EXPECT_EQ(rebuilt(*row), line) << "padding differs";
    static const std::set<std::string> states = {"NoState", "Running", "Blocked",   "Paused", "Shutdown",
                                                 "Shutoff", "Crashed", "Suspended", "Unknown"};
    EXPECT_TRUE(states.count(row->state)) << row->state;
    const std::string colour = row->state == "Running" ? "32" : row->state == "Shutoff" ? "31" : "33";
    EXPECT_EQ(row->colour, colour) << "colour of " << row->state;
    EXPECT_TRUE(uptimeSeconds(row->uptime)) << "uptime text " << row->uptime;
    static const std::regex address_list("^$|^[^ ,]+(, [^ ,]+)*$");
    EXPECT_TRUE(std::regex_match(row->addresses, address_list)) << row->addresses;
    rows.push_back(*row);
  }
  return rows;
}

const Row* findRow(const std::vector<Row>& rows, const std::string& name) {
  const Row* found = nullptr;
  for (const auto& row : rows) {
    if (row.name != name) continue;
    EXPECT_EQ(found, nullptr) << name << " printed twice";
    found = &row;
  }
  return found;
}

TEST_F(VMListSystemTest, ExecutableOutputMatchesTheLayoutApartFromTheFigures) {
  ListScene* s = scene();
  ASSERT_NE(s, nullptr);
  virDomainPtr guest = s->running->get();
  const std::string memory = std::to_string(kGuestMemoryMiB);

  // Extra words are ignored; --socket with the daemon's own socket lists the same daemon.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"vm", "list"},
                                                    {"vm", "list", "extra", "words"},
                                                    {"--socket", "/var/run/libvirt/libvirt-sock", "vm", "list"}}) {
    SCOPED_TRACE("tovik " + ::testing::PrintToString(arguments));
    virDomainInfo before{};
    virDomainInfo after{};
    RunResult run;
    std::vector<std::string> reported = reportedAround(guest, [&] {
      before = domainInfo(guest);
      run = RunTovik(arguments);
      after = domainInfo(guest);
    });
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectFilterIsExercised(*s, reported);
    std::vector<Row> rows = expectLayout(run.out);

    const Row* running = findRow(rows, s->running->name());
    ASSERT_NE(running, nullptr) << run.out;
    EXPECT_EQ(running->state, "Running");
    EXPECT_GT(std::stod(running->cpu), 0.0);
    const double outer_percent = static_cast<double>(after.cpuTime - before.cpuTime) / 1e7;
    EXPECT_LE(std::stod(running->cpu), outer_percent + 0.05) << "more CPU than the guest used around the run";
    EXPECT_EQ(running->mem, memory);
    auto uptime = uptimeSeconds(running->uptime);
    ASSERT_TRUE(uptime);
    EXPECT_GE(*uptime, before.cpuTime / kNanosPerSecond);
    EXPECT_LE(*uptime, after.cpuTime / kNanosPerSecond);
    EXPECT_EQ(running->addresses, joined(keptAddresses(reported)));

    const Row* off = findRow(rows, s->shutoff->name());
    ASSERT_NE(off, nullptr) << run.out;
    EXPECT_EQ(off->line, padded(s->shutoff->name(), 36) + " \x1b[31mShutoff\x1b[0m 0.0     % " + padded(memory, 8) +
                             "MB 0s       ");

    const Row* paused = findRow(rows, s->paused->name());
    ASSERT_NE(paused, nullptr) << run.out;
    EXPECT_EQ(paused->state, "Paused");
    EXPECT_EQ(paused->colour, "33");
    EXPECT_EQ(paused->mem, memory);
    EXPECT_EQ(paused->addresses, "");
  }
}

// ---------------------------------------------------------------------------
// Failures

// "YYYY/MM/DD HH:MM:SS" of a moment in a fixed zone east of UTC.
std::string stampAt(std::time_t when, int east_offset_seconds) {
  std::time_t shifted = when + east_offset_seconds;
  std::tm zone{};
  ::gmtime_r(&shifted, &zone);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &zone);
  return text;
}

TEST_F(VMListSystemTest, UnreachableLibvirtEndsWithTheConnectFatalLineInLocalTimeAndNothingOnStdout) {
  // A zone five hours forty-five east of UTC without daylight saving, given
  // in POSIX form (no zone files needed): a stamp in UTC would be off.
  constexpr int kOffset = (5 * 60 + 45) * 60;
  const std::time_t started = std::time(nullptr);
  RunResult run =
      RunTovik({"vm", "list"}, {.environment = std::vector<std::string>{"TZ=<+0545>-5:45", "PATH=/usr/bin:/bin"},
                                .in_child = hideLibvirtSockets});
  const std::time_t ended = std::time(nullptr);
  if (run.exit_status == kNamespaceSetupFailed) {
    if (SystemEnvironmentRequired()) FAIL() << run.err;
    GTEST_SKIP() << "*** cannot hide the libvirt sockets from one process: " << run.err << " ***";
  }
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "") << "something was printed before the fatal line";
  static const std::regex line(
      "^([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) Failed to connect: libvirt connect: "
      "virError\\(Code=" +
      std::to_string(VIR_ERR_SYSTEM_ERROR) + ", Domain=" + std::to_string(VIR_FROM_RPC) +
      ", Message='Failed to connect socket to '[^'\n]*libvirt-sock': No such file or directory'\\)\n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.err, match, line)) << ::testing::PrintToString(run.err);
  const std::string stamp = match[1];
  EXPECT_GE(stamp, stampAt(started, kOffset)) << "not the local time of the process";
  EXPECT_LE(stamp, stampAt(ended, kOffset)) << "not the local time of the process";

  // The daemon itself was never touched.
  auto connection = OpenSystemConnection();
  EXPECT_TRUE(connection) << connection.error().message();
}

}  // namespace
}  // namespace tovik::testsupport
