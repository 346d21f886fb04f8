#pragma once

// The figures of one sampling pass over every domain, free of libvirt types.

#include <cstdint>
#include <string>
#include <vector>

namespace tovik::libvirtclient {

// The cumulative counters of one active domain, as libvirt reports them at
// the moment of the call. A counter the driver does not report reads 0.
struct DomainStats {
  std::string uuid;
  std::string name;
  std::uint64_t cpu_time_ns = 0;  // CPU time of the whole domain since it started
  std::uint32_t vcpus = 0;        // vCPUs in use now
  int state = 0;                  // virDomainState (core::DomainStateName gives its name)
  // The host memory the domain occupies (its resident set) when the driver
  // reports it, otherwise the memory the guest currently holds (balloon).
  std::uint64_t memory_bytes = 0;
  std::uint64_t block_read_bytes = 0;  // summed over every disk
  std::uint64_t block_write_bytes = 0;
  std::uint64_t net_rx_bytes = 0;  // summed over every interface
  std::uint64_t net_tx_bytes = 0;
};

struct DomainStatsSnapshot {
  std::vector<DomainStats> active;         // running or paused domains
  std::vector<std::string> defined_uuids;  // every defined domain, active or not
  std::vector<std::string> defined_names;  // their names, in the same order
};

}  // namespace tovik::libvirtclient
