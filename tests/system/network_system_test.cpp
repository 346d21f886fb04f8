// Virtual networks created through the client on the real qemu:///system
// daemon: dnsmasq runs, the bridge carries 192.168.N.1, a guest gets a lease.
// Every network is named tovik-test-net-<pid>-<n> and removed even when a test
// fails; the host's own networks are only read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "libvirtclient/client.h"
#include "libvirtclient/xml/network_xml.h"
#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Creates NAT networks through the client or the command line program and looks for their effects
// on the host: the bridge in /sys/class/net, the dnsmasq process, and a lease for a guest.
// ScopedNetwork reserves a name and a bridge per test and removes the network when it goes out of
// scope, while the fixture first clears networks left by dead processes. The last tests read the
// host's interfaces and status and run the network commands, comparing their exact output.
constexpr auto kLeaseTimeout = seconds(180);
// Used both to build names in ScopedNetwork and to recognise them in removeLeftoverNetworks, so
// the two stay in step.
constexpr const char* kNetworkPrefix = "tovik-test-net-";

// Works for a running, a stopped or an absent network: stop first if active, then drop the
// definition. The reset clears the error that a failed lookup leaves behind, so later code doesn't
// pick it up.
void removeNetwork(virConnectPtr connection, const std::string& name) {
  libvirtclient::NetworkPtr network(virNetworkLookupByName(connection, name.c_str()));
  if (network && virNetworkIsActive(network.get()) == 1) virNetworkDestroy(network.get());
  if (network) virNetworkUndefine(network.get());
  virResetLastError();
}

// Removes tovik-test-net-<pid>-* networks of processes that are gone.
void removeLeftoverNetworks(virConnectPtr connection) {
  virNetworkPtr* raw = nullptr;
  // Flags 0 lists active and inactive networks alike, so a stopped leftover is found too.
  int count = virConnectListAllNetworks(connection, &raw, 0);
  for (const auto& network : libvirtclient::AdoptList<libvirtclient::NetworkPtr>(raw, count)) {
    // Copied into a string, because the C string belongs to the network object.
    std::string name = virNetworkGetName(network.get());
    std::smatch match;
    // The whole name must match, so the host's own networks are passed over;
    // "tovik-test-net-4242-3" gives the pid 4242.
    if (!std::regex_match(name, match, std::regex(std::string(kNetworkPrefix) + "(\\d+)-\\d+"))) continue;
    // A pid that still has a /proc entry may be another test run in progress, and its network
    // stays.
    if (!fs::exists("/proc/" + match[1].str())) removeNetwork(connection, name);
  }
}

// A network name of this process; the network goes with the object.
class ScopedNetwork {
 public:
  // Only picks the names; the test creates the network itself. The connection is borrowed and must
  // outlive the object.
  explicit ScopedNetwork(virConnectPtr connection) : connection_(connection) {
    // Shared by all objects of the process, so two networks of one run never get the same name.
    static int counter = 0;
    name_ = kNetworkPrefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
    // Kept to the 15 bytes of an interface name: pid 4194304 with counter 1 gives 41943041 %
    // 10000000, hence "tovik-tb1943041".
    bridge_ = "tovik-tb" + std::to_string((getpid() * 10 + counter) % 10000000);
  }
  // A copy would remove the network while the first object still uses it.
  ScopedNetwork(const ScopedNetwork&) = delete;
  ScopedNetwork& operator=(const ScopedNetwork&) = delete;
  // Runs on a failed ASSERT as well, and finds nothing to do when the test has already deleted the
  // network.
  ~ScopedNetwork() { removeNetwork(connection_, name_); }
  const std::string& name() const { return name_; }
  const std::string& bridge() const { return bridge_; }

 private:
  virConnectPtr connection_;
  std::string name_;
  std::string bridge_;
};

class NetworkSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Runs before each test, so what a crashed run left behind can't hold on to subnets or
    // bridges.
    removeLeftoverNetworks(connection());
  }

  std::string networkXML(const std::string& name) {
    libvirtclient::NetworkPtr network(virNetworkLookupByName(connection(), name.c_str()));
    return network ? libvirtclient::TakeString(virNetworkGetXMLDesc(network.get(), 0)) : "";
  }

  // The N of the network's 192.168.N.0/24.
  int networkNumber(const std::string& name) {
    libvirtclient::NetworkPtr network(virNetworkLookupByName(connection(), name.c_str()));
    // -1 stands for a network that doesn't exist as well as for one whose XML yields no number.
    if (!network) return -1;
    auto number = libvirtclient::usedNetworkNumber(libvirtclient::TakeString(virNetworkGetXMLDesc(network.get(), 0)));
    return number.value_or(-1);
  }

 private:
};

// The pid libvirt recorded for the network's dnsmasq, or "".
std::string dnsmasqPid(const std::string& network_name) {
  // The trailing newline is stripped because the pid becomes part of a /proc path.
  std::string pid_text = ReadFile("/run/libvirt/network/" + network_name + ".pid");
  while (!pid_text.empty() && pid_text.back() == '\n') pid_text.pop_back();
  return pid_text;
}

bool dnsmasqRunsFor(const std::string& network_name) {
  std::string pid = dnsmasqPid(network_name);
  // The command name is compared too, since a stale pid file could point to a pid now used by
  // another program. The kernel ends comm with a newline.
  return !pid.empty() && ReadFile("/proc/" + pid + "/comm") == "dnsmasq\n";
}

TEST_F(NetworkSystemTest, CreatedNetworkRunsDnsmasqOnItsOwnBridge) {
  ScopedNetwork network(connection());
  libvirtclient::Status created = client().CreateNetwork(network.name(), network.bridge());
  ASSERT_TRUE(created) << created.error().message();
  // The client picks the number itself, so the test reads it back from the network's XML and
  // checks just its range.
  int number = networkNumber(network.name());
  ASSERT_GE(number, libvirtclient::kFirstNetworkNumber);
  ASSERT_LE(number, libvirtclient::kLastNetworkNumber);
  EXPECT_TRUE(dnsmasqRunsFor(network.name()));
  // The kernel gives this subdirectory to bridge devices, so it tells a bridge from another
  // interface of that name.
  EXPECT_TRUE(fs::is_directory("/sys/class/net/" + network.bridge() + "/bridge"));
  auto interfaces = client().GetSystemInterfaces();
  ASSERT_TRUE(interfaces) << interfaces.error().message();
  // Two layers: the result says whether the call worked, the optional inside it whether there is a
  // list.
  ASSERT_TRUE(interfaces->has_value());
  auto bridge = std::find_if((*interfaces)->begin(), (*interfaces)->end(),
                             [&](const core::SystemInterface& entry) { return entry.Name == network.bridge(); });
  ASSERT_NE(bridge, (*interfaces)->end());
  ASSERT_TRUE(bridge->IPAddresses.has_value());
  std::string address = "192.168." + std::to_string(number) + ".1/24";
  EXPECT_NE(std::find(bridge->IPAddresses->begin(), bridge->IPAddresses->end(), address), bridge->IPAddresses->end())
      << address;
  // Six pairs of hex digits and five colons: 12 + 5 = 17.
  EXPECT_EQ(bridge->MACAddress.size(), 17u);
}

TEST_F(NetworkSystemTest, StopStartAndDeleteOnTheHost) {
  ScopedNetwork network(connection());
  ASSERT_TRUE(client().CreateNetwork(network.name(), network.bridge()));
  std::string first_dnsmasq = dnsmasqPid(network.name());
  ASSERT_TRUE(client().UpdateNetwork(network.name(), libvirtclient::NetworkAction::kStop));
  EXPECT_FALSE(fs::exists("/sys/class/net/" + network.bridge()));
  ASSERT_TRUE(client().UpdateNetwork(network.name(), libvirtclient::NetworkAction::kRestart));  // inactive: starts it
  EXPECT_TRUE(fs::exists("/sys/class/net/" + network.bridge()));
  EXPECT_TRUE(dnsmasqRunsFor(network.name()));
  EXPECT_NE(dnsmasqPid(network.name()), first_dnsmasq) << "dnsmasq was not started again";
  ASSERT_TRUE(client().DeleteNetwork(network.name()));
  EXPECT_FALSE(fs::exists("/sys/class/net/" + network.bridge()));
  libvirtclient::NetworkPtr gone(virNetworkLookupByName(connection(), network.name().c_str()));
  EXPECT_FALSE(gone);
  virResetLastError();
}

std::optional<std::string> leasedAddress(virDomainPtr domain) {
  virDomainInterfacePtr* interfaces = nullptr;
  // The lease source asks libvirt's DHCP records, so no agent in the guest is needed.
  int count = virDomainInterfaceAddresses(domain, &interfaces, VIR_DOMAIN_INTERFACE_ADDRESSES_SRC_LEASE, 0);
  std::optional<std::string> address;
  for (const auto& interface : libvirtclient::AdoptList<libvirtclient::DomainInterfacePtr>(interfaces, count)) {
    // The `!address` condition keeps the first IPv4 address; the text is copied into the string
    // before the list is freed.
    for (unsigned int a = 0; a < interface->naddrs && !address; ++a) {
      if (interface->addrs[a].type == VIR_IP_ADDR_TYPE_IPV4) address = interface->addrs[a].addr;
    }
  }
  // While the guest boots this is called repeatedly, and a failed query must not leave its error
  // behind.
  virResetLastError();
  return address;
}

TEST_F(NetworkSystemTest, GuestOnTheNetworkGetsALeaseInTheRange) {
  // Declared before the domain, so it is destroyed after it: the guest is gone when its network is
  // removed.
  ScopedNetwork network(connection());
  ASSERT_TRUE(client().CreateNetwork(network.name(), network.bridge()));
  int number = networkNumber(network.name());
  auto domain = TestDomain::Define(connection(), {.purpose = "net-lease", .network = network.name()});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  std::optional<std::string> address;
  auto deadline = std::chrono::steady_clock::now() + kLeaseTimeout;
  // The query comes before the time check, so one last look is taken after the deadline has
  // passed.
  while (!(address = leasedAddress(domain->get())) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(address) << "no DHCP lease on " << network.name();
  std::smatch match;
  std::string prefix = "192.168." + std::to_string(number) + ".";
  ASSERT_TRUE(std::regex_match(*address, match, std::regex(prefix + "(\\d+)"))) << *address;
  int host = std::stoi(match[1].str());
  // The DHCP range starts above the bridge's own .1; an address 192.168.N.57 gives 57 here.
  EXPECT_GE(host, 10);
  EXPECT_LE(host, 254);
}

TEST_F(NetworkSystemTest, HostInterfacesOfThisMachine) {
  auto interfaces = client().GetSystemInterfaces();
  ASSERT_TRUE(interfaces) << interfaces.error().message();
  ASSERT_TRUE(interfaces->has_value()) << "a host with a network has an interface besides loopback";
  for (const core::SystemInterface& entry : **interfaces) {
    EXPECT_NE(entry.Name, "lo");
    EXPECT_TRUE(entry.State == "up" || entry.State == "down") << entry.Name;
    EXPECT_GT(entry.MTU, 0) << entry.Name;
    // Accepts "Unknown", whole megabits such as "1000 Mbps", or gigabits with one decimal such as
    // "2.5 Gbps".
    EXPECT_TRUE(std::regex_match(entry.Speed, std::regex(R"(Unknown|\d+ Mbps|\d+\.\d Gbps)"))) << entry.Speed;
  }
}

TEST_F(NetworkSystemTest, HostStatusAndResourcesOfThisMachine) {
  auto status = client().GetHostStatus();
  ASSERT_TRUE(status) << status.error().message();
  // LIBVIR_VERSION_NUMBER is fixed when the test is compiled, so the test has to be built against
  // the libvirt version that the client reports.
  EXPECT_EQ(status->HypervisorVersion, std::to_string(LIBVIR_VERSION_NUMBER));
  // Each domain must be counted under exactly one of the three states, whatever else libvirt
  // reports for it.
  EXPECT_EQ(status->TotalVMs, status->RunningVMs + status->PausedVMs + status->ShutOffVMs);
  ASSERT_FALSE(status->HealthChecks.empty());
  EXPECT_EQ(status->HealthChecks.front().Type, "info");
  auto resources = client().GetHostResources();
  ASSERT_TRUE(resources) << resources.error().message();
  EXPECT_GT(resources->TotalMemoryKB, 0u);
  EXPECT_GT(resources->StorageTotalB, 0u);
  EXPECT_GT(resources->CPUCores, 0);
}

std::string tableLineOf(const std::string& table, const std::string& name) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    // The added space demands the full name: without it "tovik-test-net-7-1" would also match the
    // line of "tovik-test-net-7-10".
    if (line.rfind(name + " ", 0) == 0) return line;
  }
  return "";
}

TEST_F(NetworkSystemTest, NetworkCommandsOfTheBinary) {
  ScopedNetwork network(connection());
  RunResult created =
      RunTovik({"network", "create", network.name(), "--bridge", network.bridge(), "--subnet", "10.9.9.0/24"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  EXPECT_EQ(created.out, "Network '" + network.name() + "' created successfully\n");
  const std::string defined = networkXML(network.name());
  EXPECT_NE(defined.find("<ip address='10.9.9.1' netmask='255.255.255.0'>"), std::string::npos) << defined;
  EXPECT_NE(defined.find("<range start='10.9.9.10' end='10.9.9.254'"), std::string::npos) << defined;

  RunResult listed = RunTovik({"network", "ls"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("NAME ", 0), 0u) << listed.out;
  EXPECT_TRUE(
      std::regex_match(tableLineOf(listed.out, network.name()),
                       std::regex(network.name() + " +Active +" + network.bridge() + " +Yes +[0-9a-f]{8}\\.\\.\\.")))
      << listed.out;
  RunResult json = RunTovik({"network", "list", "--format", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_NE(json.out.find("    \"name\": \"" + network.name() + "\",\n"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.back(), '\n');

  RunResult started = RunTovik({"network", "start", network.name()});
  EXPECT_EQ(started.exit_status, 0) << started.err;
  EXPECT_EQ(started.out, "Network '" + network.name() + "' started successfully\n");
  for (int round = 0; round < 2; ++round) {
    RunResult stopped = RunTovik({"network", "stop", network.name()});
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Network '" + network.name() + "' stopped successfully\n");
  }
  EXPECT_TRUE(std::regex_search(RunTovik({"network", "list"}).out, std::regex(network.name() + " +Inactive")));
  RunResult deleted = RunTovik({"network", "delete", network.name()});
  EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Network '" + network.name() + "' deleted successfully\n");

  RunResult missing = RunTovik({"network", "delete", network.name()});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(std::regex_match(
      missing.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to delete network: failed to lookup )"
                              R"(network '.*': virError\(Code=43, Domain=19, .*\)\n)")))
      << missing.err;
}

}  // namespace
}  // namespace tovik::testsupport
