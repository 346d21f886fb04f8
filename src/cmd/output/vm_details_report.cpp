#include "cmd/output/vm_details_report.h"

#include <cstdio>
#include <sstream>

#include "cmd/output/format_uptime.h"
#include "libvirtclient/client.h"

namespace tovik::cmd::output {

namespace {

constexpr std::uint64_t kKiBPerMB = 1024;

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  // The separator depends on the text gathered so far, so none stands before the first address.
  for (const std::string& address : addresses) joined += (joined.empty() ? "" : ", ") + address;
  return joined;
}

void writeSummary(std::ostream& out, const core::VM_Detailed& details) {
  const core::VM_Summary& summary = details.Summary;
  out << "\n=== VM Details: " << summary.Name << " ===\n";
  out << "UUID: " << summary.UUID << "\n";
  out << "State: " << summary.State << "\n";
  out << "Memory: " << summary.MemoryKB / kKiBPerMB << " MB\n";
  out << "vCPUs: " << summary.VCPUs << "\n";
  out << "OS: " << details.OS << "\n";
  if (summary.IPAddresses && !summary.IPAddresses->empty()) {
    out << "IP Addresses: " << joinAddresses(*summary.IPAddresses) << "\n";
  }
  if (summary.UptimeSec > 0) out << "Uptime: " << FormatUptime(summary.UptimeSec) << "\n";
  out << "CPU Usage: " << oneDecimal(summary.CPUPercent) << "%\n";
}

void writeDevices(std::ostream& out, const core::VM_Detailed& details) {
  if (details.Disks && !details.Disks->empty()) {
    out << "\nDisks:\n";
    for (const core::Disk& disk : *details.Disks) {
      out << "  - " << disk.TargetDev << ": " << disk.SourcePath << " (" << disk.Device << ")\n";
    }
  }
  if (details.Nics && !details.Nics->empty()) {
    out << "\nNetworks:\n";
    for (const core::NIC& nic : *details.Nics) {
      out << "  - " << nic.MAC << ": " << nic.Source << " (" << nic.Model << ")\n";
    }
  }
}

}  // namespace

std::string FormatVMDetails(const core::VM_Detailed& details) {
  std::ostringstream out;
  writeSummary(out, details);
  writeDevices(out, details);
  out << "\n";
  return out.str();
}

}  // namespace tovik::cmd::output
