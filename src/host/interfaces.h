#pragma once

// The host's own network interfaces, read from the operating system: kinds by
// name, traffic counters from /proc/net/dev, link speed from /sys/class/net.
// The text and path functions are pure so tests can feed them fixture files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::host {

inline constexpr const char* kProcNetDev = "/proc/net/dev";
inline constexpr const char* kSysClassNet = "/sys/class/net";

struct InterfaceStats {
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
  std::uint64_t RxPackets = 0;
  std::uint64_t TxPackets = 0;
};

// "bridge", "tap", "virtual", "libvirt-bridge", "physical", "wireless" or
// "unknown", by the first matching name prefix.
std::string DetermineInterfaceType(std::string_view name);

// The counters of one interface from the text of /proc/net/dev; error
// "interface <name> not found in /proc/net/dev" when no line of 11 or more fields
// carries that name.
core::Result<InterfaceStats> ParseInterfaceStats(std::string_view proc_net_dev, std::string_view name);
// The same over a file; an unreadable file gives its error.
core::Result<InterfaceStats> GetInterfaceStats(const std::string& name, const std::string& proc_path = kProcNetDev);

// "100 Mbps", "2.5 Gbps", or "Unknown" for no text, "-1" or a non-integer.
std::string FormatInterfaceSpeed(const std::optional<std::string>& speed_text);
// The speed of <sys_root>/<name>/speed.
std::string GetInterfaceSpeed(const std::string& name, const std::string& sys_root = kSysClassNet);

// One interface as the operating system lists it.
struct HostLink {
  std::string name;
  std::int64_t mtu = 0;
  std::vector<std::uint8_t> hardware_address;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> addresses;  // "address/prefix", in the system's order
};

// "aa:bb:..." in lower case; "" for no address.
std::string FormatMACAddress(const std::vector<std::uint8_t>& bytes);

// The link-level address a link of ARP hardware type `hardware_type` reports,
// from the `length` bytes the kernel gives (`bytes` may hold fewer): none when
// every byte is zero, or when it is the IPv4 or IPv6 address of an IP-in-IP,
// 6in4 or GRE tunnel rather than a hardware address.
std::vector<std::uint8_t> ReportedHardwareAddress(unsigned hardware_type, std::size_t length,
                                                  std::vector<std::uint8_t> bytes);

// Where the counters and speeds are read from.
struct InterfaceSources {
  std::string proc_net_dev = kProcNetDev;
  std::string sys_class_net = kSysClassNet;
};

// The records of the non-loopback links, in order.
std::vector<core::SystemInterface> BuildSystemInterfaces(const std::vector<HostLink>& links,
                                                         const InterfaceSources& sources);

// The system's interface list (getifaddrs, SIOCGIFMTU); "failed to get
// network interfaces: <cause>" on failure.
core::Result<std::vector<HostLink>> ListHostLinks();

}  // namespace tovik::host
