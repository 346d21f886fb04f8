/*
 * Describes network interfaces for display: their kind, traffic counters, link speed and hardware
 * address. The Get functions read a kernel file and pass its text to ParseInterfaceStats or
 * FormatInterfaceSpeed, which work on plain text and need no real interface. Failures differ by
 * path: missing statistics are an error, while a speed that cannot be learned becomes "Unknown".
 */
#include "host/interfaces.h"

#include <linux/if_arp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <utility>

#include "core/trim.h"
#include "core/unique_fd.h"

namespace tovik::host {

namespace {

// The first matching prefix wins. Matching starts at the name's beginning, so "virbr0" is not
// caught by "br". An entry that extends another one's prefix must be placed before it, or it would
// never be reached.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKindsByPrefix{{
    {"br", "bridge"},
    {"tap", "tap"},
    {"vnet", "virtual"},
    {"virbr", "libvirt-bridge"},
    {"en", "physical"},
    {"eth", "physical"},
    {"wl", "wireless"},
}};

// The name plus ten counters, because statsOfLine reads up to counters[9].
constexpr std::size_t kMinStatsFields = 11;

// A malformed or overflowing counter becomes 0, so one bad field does not discard the rest of the
// line.
std::uint64_t parseCounter(const std::string& field) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

std::vector<std::string> splitFields(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(field);
  return fields;
}

// The name field counts as field 0 even when a counter follows the colon
// without a space, so the counters never shift.
std::optional<InterfaceStats> statsOfLine(std::string_view line, std::string_view name) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || core::Trim(line.substr(0, colon)) != name) return std::nullopt;
  std::vector<std::string> counters = splitFields(line.substr(colon + 1));
  // For "eth0:100 2 0 0 0 0 0 0 300 4" there are 10 counters, and 10 + 1 meets the minimum: 100
  // bytes and 2 packets received, 300 bytes and 4 packets sent. A shorter line is passed over as
  // if the name did not match.
  if (counters.size() + 1 < kMinStatsFields) return std::nullopt;
  return InterfaceStats{.RxBytes = parseCounter(counters[0]),
                        .TxBytes = parseCounter(counters[8]),
                        .RxPackets = parseCounter(counters[1]),
                        .TxPackets = parseCounter(counters[9])};
}

// A name that stays one path component below the interface folder.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string DetermineInterfaceType(std::string_view name) {
  for (const auto& [prefix, kind] : kKindsByPrefix) {
    if (name.starts_with(prefix)) return std::string(kind);
  }
  return "unknown";
}

core::Result<InterfaceStats> ParseInterfaceStats(std::string_view proc_net_dev, std::string_view name) {
  std::size_t start = 0;
  while (start < proc_net_dev.size()) {
    std::size_t end = proc_net_dev.find('\n', start);
    // A last line without a newline still gets parsed; start then moves past the end and stops the
    // loop.
    if (end == std::string_view::npos) end = proc_net_dev.size();
    if (auto stats = statsOfLine(proc_net_dev.substr(start, end - start), name)) return *stats;
    start = end + 1;
  }
  return core::Error("interface " + std::string(name) + " not found in /proc/net/dev", core::ErrorKind::kNotFound);
}

core::Result<InterfaceStats> GetInterfaceStats(const std::string& name, const std::string& proc_path) {
  core::Result<std::string> text = core::ReadFile(proc_path);
  if (!text) return text.error();
  return ParseInterfaceStats(*text, name);
}

std::string FormatInterfaceSpeed(const std::optional<std::string>& speed_text) {
  if (!speed_text) return "Unknown";
  std::string_view text = core::Trim(*speed_text);
  // The kernel writes -1 when the link speed is not known.
  if (text == "-1") return "Unknown";
  std::string_view digits = text;
  // std::from_chars does not accept a plus sign, so it is removed first. Without the check that
  // follows, "+-5" would be read as -5.
  if (digits.starts_with('+')) {  // a plus sign is allowed, but not before a minus sign
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return "Unknown";
  }
  long long speed = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), speed);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return "Unknown";
  // The input is in Mbps: "100" gives "100 Mbps", "1000" gives "1.0 Gbps" and "2500" gives "2.5
  // Gbps".
  if (speed < 1000) return std::to_string(speed) + " Mbps";
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.1f Gbps", static_cast<double>(speed) / 1000.0);
  return buffer.data();
}

std::string GetInterfaceSpeed(const std::string& name, const std::string& sys_root) {
  // The name becomes part of a path, so one such as "../x" must be turned away before the file is
  // read.
  if (!isPlainFileName(name)) return "Unknown";
  core::Result<std::string> text = core::ReadFile(sys_root + "/" + name + "/speed");
  return FormatInterfaceSpeed(text ? std::optional<std::string>(std::move(text).value()) : std::nullopt);
}

std::string FormatMACAddress(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    // Room for two hex digits and the terminating null. Bytes 0x52, 0x54, 0x00 come out as
    // "52:54:00", and an empty list as an empty string.
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", byte);
    if (!text.empty()) text += ':';
    text += hex.data();
  }
  return text;
}

std::vector<std::uint8_t> ReportedHardwareAddress(unsigned hardware_type, std::size_t length,
                                                  std::vector<std::uint8_t> bytes) {
  constexpr std::size_t kIPv4Length = 4;
  constexpr std::size_t kIPv6Length = 16;
  bool ipv4_tunnel = hardware_type == ARPHRD_TUNNEL || hardware_type == ARPHRD_IPGRE || hardware_type == ARPHRD_SIT;
  bool ipv6_tunnel = hardware_type == ARPHRD_TUNNEL6 || hardware_type == ARPHRD_IP6GRE;
  // On these tunnels the hardware address field holds the tunnel's IP address, 4 or 16 bytes long,
  // which must not be shown as a MAC address. Both type and length have to match.
  if ((length == kIPv4Length && ipv4_tunnel) || (length == kIPv6Length && ipv6_tunnel)) return {};
  // An all-zero address, as the loopback interface has, is reported as none; an empty list also
  // passes this test and stays empty.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; })) return {};
  return bytes;
}

}  // namespace tovik::host
