/*
 * Checks how records of the host's network interfaces are put together. The small steps come
 * first, each on plain values: type from the name, counters from the text of /proc/net/dev, speed
 * and hardware address as text. The builder then joins them for a hand-made list of links, reading
 * a fixture file and a temporary folder in place of the system's own. Only the last test asks the
 * running host for its links.
 */
#include "host/interfaces.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovik::host {
namespace {

// Files under tests/host/testdata/.
std::string FixturePath(const std::string& name) {
  return std::string(TOVIK_SOURCE_DIR) + "/tests/host/testdata/" + name;
}

// A fixture that cannot be opened reads as empty text, so the parser tests would then report the
// interface as not found.
std::string ReadFixture(const std::string& name) {
  std::ifstream file(FixturePath(name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct TypeCase {
  const char* name;
  const char* kind;
};

TEST(DetermineInterfaceType, KindsByNamePrefix) {
  // Prefixes are matched with regard to case, and a single letter is not enough: "b" and "e" stay
  // unknown. Names such as veth0 and docker0 match none of the known prefixes and are not guessed
  // at.
  const TypeCase cases[] = {
      {"br0", "bridge"},
      {"br-x", "bridge"},
      {"tap3", "tap"},
      {"vnet3", "virtual"},
      {"virbr0", "libvirt-bridge"},
      {"enp3s0", "physical"},
      {"eth0", "physical"},
      {"wlan0", "wireless"},
      {"wlp2s0", "wireless"},
      {"docker0", "unknown"},
      {"veth0", "unknown"},
      {"", "unknown"},
      {"b", "unknown"},
      {"e", "unknown"},
      {"BR0", "unknown"},
      {"ifb0", "unknown"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(DetermineInterfaceType(test_case.name), test_case.kind) << test_case.name;
  }
}

TEST(ParseInterfaceStats, TakesTheLineOfTheExactName) {
  // The fixture also has a veth0 line, whose name ends in eth0, so a substring search could pick
  // the wrong counters.
  auto stats = ParseInterfaceStats(ReadFixture("interfaces/proc_net_dev.txt"), "eth0");
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->RxBytes, 711266963u);
  EXPECT_EQ(stats->RxPackets, 16319u);
  EXPECT_EQ(stats->TxBytes, 872569u);
  EXPECT_EQ(stats->TxPackets, 9759u);
}

TEST(ParseInterfaceStats, SkipsShortLinesAndGoesOn) {
  auto stats = ParseInterfaceStats(ReadFixture("interfaces/proc_net_dev.txt"), "short");
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->RxBytes, 10u);
  EXPECT_EQ(stats->RxPackets, 20u);
  EXPECT_EQ(stats->TxBytes, 30u);
  EXPECT_EQ(stats->TxPackets, 40u);
}

TEST(ParseInterfaceStats, CounterGluedToTheColonStillCounts) {
  // With no space after the colon, splitting on white space alone would join the name and the
  // first counter, so the colon has to end the name.
  auto stats = ParseInterfaceStats(ReadFixture("interfaces/proc_net_dev.txt"), "virbr0");
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->RxBytes, 1234567890u);
  EXPECT_EQ(stats->RxPackets, 55u);
  EXPECT_EQ(stats->TxBytes, 987654321u);
  EXPECT_EQ(stats->TxPackets, 66u);
}

TEST(ParseInterfaceStats, UnparsableCountersAreZero) {
  auto stats = ParseInterfaceStats(ReadFixture("interfaces/proc_net_dev.txt"), "wlan0");
  ASSERT_TRUE(stats) << stats.error().message();
  // This is the largest 64-bit value, 2^64 - 1, and must be kept whole. A counter that cannot be
  // parsed becomes 0 without spoiling the line: the last one is still read as 7.
  EXPECT_EQ(stats->RxBytes, 18446744073709551615u);
  EXPECT_EQ(stats->RxPackets, 0u);
  EXPECT_EQ(stats->TxBytes, 0u);
  EXPECT_EQ(stats->TxPackets, 7u);
}

TEST(ParseInterfaceStats, MissingInterfaceIsAnError) {
  // A mere prefix of a name, an empty name and pieces of the two heading lines must not match
  // anything.
  for (const char* name : {"eth1", "eth", "face |bytes", "", "Inter-|   Receive"}) {
    auto stats = ParseInterfaceStats(ReadFixture("interfaces/proc_net_dev.txt"), name);
    ASSERT_FALSE(stats) << name;
    EXPECT_EQ(stats.error().message(), std::string("interface ") + name + " not found in /proc/net/dev");
  }
}

TEST(GetInterfaceStats, ReadsTheFileAndReportsAMissingOne) {
  auto stats = GetInterfaceStats("veth0", FixturePath("interfaces/proc_net_dev.txt"));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->RxBytes, 111u);
  EXPECT_EQ(stats->TxPackets, 444u);
  auto missing = GetInterfaceStats("eth0", "/nonexistent/net/dev");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent/net/dev: no such file or directory");
}

TEST(FormatInterfaceSpeed, MegabitsBelowAThousandElseGigabits) {
  // From 1000 on, the value is divided by 1000 and given one decimal, so 1050 becomes 1.05 and is
  // shown as 1.1. White space around the number is allowed, as sysfs ends it with a newline, and
  // so is one plus sign. Negative values, which the kernel uses for an unknown speed, and other
  // text give "Unknown".
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"100", "100 Mbps"},    {"100\n", "100 Mbps"},     {"1000", "1.0 Gbps"},   {"2500\n", "2.5 Gbps"},
      {"10000", "10.0 Gbps"}, {"999", "999 Mbps"},       {"0", "0 Mbps"},        {"-1", "Unknown"},
      {" -1\n", "Unknown"},   {"", "Unknown"},           {"fast", "Unknown"},    {"10.5", "Unknown"},
      {"100 Mb", "Unknown"},  {std::nullopt, "Unknown"}, {"25000", "25.0 Gbps"}, {"1050", "1.1 Gbps"},
      {"+2500", "2.5 Gbps"},  {"+", "Unknown"},          {"+-1", "Unknown"},     {"--1", "Unknown"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FormatInterfaceSpeed(text), expected) << text.value_or("(none)");
  }
}

class SysClassNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("tovik-sys-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "eth0");
    std::filesystem::create_directories(root_ / "veth0");
    std::ofstream(root_ / "eth0" / "speed") << "1000\n";
    std::ofstream(root_ / "speed") << "100\n";  // must never be read for odd names
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

TEST_F(SysClassNet, SpeedFileOrUnknown) {
  EXPECT_EQ(GetInterfaceSpeed("eth0", root()), "1.0 Gbps");
  EXPECT_EQ(GetInterfaceSpeed("veth0", root()), "Unknown");  // no speed file
  EXPECT_EQ(GetInterfaceSpeed("absent", root()), "Unknown");
  // Joined to the root as a path, "", "." and "eth0/.." would all lead to the speed file in the
  // root itself and give "100 Mbps". Names that are not a single path component must be refused
  // before any file is opened.
  EXPECT_EQ(GetInterfaceSpeed("", root()), "Unknown");
  EXPECT_EQ(GetInterfaceSpeed(".", root()), "Unknown");
  EXPECT_EQ(GetInterfaceSpeed("../eth0", root()), "Unknown");
  EXPECT_EQ(GetInterfaceSpeed("eth0/..", root()), "Unknown");
}

TEST(FormatMACAddress, LowerCaseHexPairs) {
  // Each byte takes two digits, so 0x0a keeps its leading zero. The length is not fixed at six: no
  // bytes give an empty string.
  EXPECT_EQ(FormatMACAddress({0x02, 0xFC, 0x00, 0x0a, 0xB0, 0x01}), "02:fc:00:0a:b0:01");
  EXPECT_EQ(FormatMACAddress({}), "");
  EXPECT_EQ(FormatMACAddress({0xff}), "ff");
}

TEST(ReportedHardwareAddress, ZeroAndTunnelAddressesAreNone) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes mac = {0x02, 0xfc, 0, 0, 0, 1};
  const Bytes local_ipv4 = {10, 0, 0, 1};
  struct Case {
    unsigned hardware_type;
    // The full length of the address, which can exceed the bytes at hand, as in the 16-byte tunnel
    // cases below.
    std::size_t length;
    Bytes bytes;
    Bytes expected;
  };
  // A tunnel's link address is its local IP endpoint and not a MAC, so 4 bytes on an IPv4 tunnel
  // and 16 on an IPv6 one are dropped. Type and length must both fit; an address of zeros is
  // dropped on Ethernet too.
  const Case cases[] = {
      {ARPHRD_ETHER, 6, mac, mac},
      {ARPHRD_ETHER, 6, Bytes(6, 0), {}},
      {ARPHRD_SIT, 4, Bytes(4, 0), {}},
      {ARPHRD_TUNNEL, 4, local_ipv4, {}},
      {ARPHRD_IPGRE, 4, local_ipv4, {}},
      {ARPHRD_SIT, 4, local_ipv4, {}},
      {ARPHRD_TUNNEL6, 16, Bytes(8, 0xfe), {}},  // only the first 8 of 16 bytes at hand
      {ARPHRD_IP6GRE, 16, Bytes(8, 0xfe), {}},
      {ARPHRD_ETHER, 4, local_ipv4, local_ipv4},  // not a tunnel: kept
      {ARPHRD_TUNNEL, 6, mac, mac},               // not an IPv4 address: kept
      {ARPHRD_NONE, 0, {}, {}},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(ReportedHardwareAddress(test_case.hardware_type, test_case.length, test_case.bytes), test_case.expected)
        << test_case.hardware_type << " " << test_case.length;
  }
}

TEST_F(SysClassNet, BuildsRecordsWithoutLoopback) {
  std::vector<HostLink> links = {
      {.name = "lo", .mtu = 65536, .up = true, .loopback = true, .addresses = {"127.0.0.1/8"}},
      {.name = "eth0",
       .mtu = 1500,
       .hardware_address = {0x02, 0xfc, 0, 0, 0, 1},
       .up = true,
       .addresses = {"10.0.0.2/24", "fe80::1/64"}},
      {.name = "veth0", .mtu = 9000},
      {.name = "odd name:\t!", .mtu = 1}};
  // Both sources point at test data, so the counters and speeds checked below do not depend on the
  // machine.
  InterfaceSources sources{.proc_net_dev = FixturePath("interfaces/proc_net_dev.txt"), .sys_class_net = root()};
  std::vector<core::SystemInterface> records = BuildSystemInterfaces(links, sources);
  // Four links give three records: loopback is left out and the others keep their order.
  ASSERT_EQ(records.size(), 3u);
  const core::SystemInterface& eth0 = records[0];
  EXPECT_EQ(eth0.Name, "eth0");
  EXPECT_EQ(eth0.Type, "physical");
  EXPECT_EQ(eth0.State, "up");
  EXPECT_EQ(eth0.MACAddress, "02:fc:00:00:00:01");
  EXPECT_EQ(eth0.MTU, 1500);
  EXPECT_EQ(eth0.Speed, "1.0 Gbps");
  EXPECT_EQ(eth0.IPAddresses, (std::vector<std::string>{"10.0.0.2/24", "fe80::1/64"}));
  EXPECT_EQ(eth0.RxBytes, 711266963u);
  EXPECT_EQ(eth0.TxPackets, 9759u);
  const core::SystemInterface& veth0 = records[1];
  EXPECT_EQ(veth0.State, "down");
  EXPECT_EQ(veth0.MACAddress, "");
  // A link without addresses leaves the field unset, which differs from an empty list.
  EXPECT_FALSE(veth0.IPAddresses.has_value());
  EXPECT_EQ(veth0.Speed, "Unknown");
  EXPECT_EQ(veth0.RxBytes, 111u);
  // A link that has no counters and no speed file still gets a record, with zeros and "Unknown",
  // so one odd interface does not cost the whole list.
  const core::SystemInterface& odd = records[2];
  EXPECT_EQ(odd.Type, "unknown");
  EXPECT_EQ(odd.Speed, "Unknown");
  EXPECT_EQ(odd.RxBytes + odd.TxBytes + odd.RxPackets + odd.TxPackets, 0u);
}

TEST(BuildSystemInterfaces, OnlyLoopbackGivesNone) {
  std::vector<HostLink> links = {{.name = "lo", .loopback = true}};
  EXPECT_TRUE(BuildSystemInterfaces(links, {}).empty());
}

TEST(ListHostLinks, ListsThisHostWithLoopbackMarked) {
  auto links = ListHostLinks();
  ASSERT_TRUE(links) << links.error().message();
  bool saw_loopback = false;
  for (const HostLink& link : *links) {
    EXPECT_FALSE(link.name.empty());
    // The other links differ from host to host, so beyond having a name they are not checked.
    // Loopback is predictable: its address is expected with the prefix length attached.
    if (!link.loopback) continue;
    saw_loopback = true;
    EXPECT_GT(link.mtu, 0);
    EXPECT_NE(std::find(link.addresses.begin(), link.addresses.end(), "127.0.0.1/8"), link.addresses.end());
  }
  // Without this check the test would pass even if no link were marked as loopback.
  EXPECT_TRUE(saw_loopback);
}

}  // namespace
}  // namespace tovik::host
