/*
 * Turns the operating system's link list into the interface records the program reports. Loopback
 * links are dropped, and the others keep their order. The type is derived from the link's name,
 * while speed and counters are read per link from the two places named in the sources.
 */
#include "host/interfaces.h"

namespace tovik::host {

namespace {

core::SystemInterface recordOf(const HostLink& link, const InterfaceSources& sources) {
  core::SystemInterface record{.Name = link.name,
                               .Type = DetermineInterfaceType(link.name),
                               .State = link.up ? "up" : "down",
                               .MACAddress = FormatMACAddress(link.hardware_address),
                               .MTU = link.mtu,
                               .Speed = GetInterfaceSpeed(link.name, sources.sys_class_net)};
  if (!link.addresses.empty()) record.IPAddresses = link.addresses;
  // A link whose counters cannot be read still gets its record; the four counters then keep the
  // values a new record starts with.
  if (auto stats = GetInterfaceStats(link.name, sources.proc_net_dev)) {
    record.RxBytes = stats->RxBytes;
    record.TxBytes = stats->TxBytes;
    record.RxPackets = stats->RxPackets;
    record.TxPackets = stats->TxPackets;
  }
  return record;
}

}  // namespace

std::vector<core::SystemInterface> BuildSystemInterfaces(const std::vector<HostLink>& links,
                                                         const InterfaceSources& sources) {
  std::vector<core::SystemInterface> records;
  for (const HostLink& link : links) {
    if (!link.loopback) records.push_back(recordOf(link, sources));
  }
  return records;
}

}  // namespace tovik::host
