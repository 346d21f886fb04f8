#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "libvirtclient/domain_stats.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// Figures and the record of what happened: counters, samples, the activity log.
class StatisticsInterface {
 public:
  virtual ~StatisticsInterface() = default;

  // The counters of every active domain in one hypervisor call, and the UUIDs
  // of every defined domain.
  virtual Result<DomainStatsSnapshot> GetAllDomainStats() = 0;
  // One CPU, memory, disk and network sample of the VM.
  virtual Result<core::PerformanceSample> GetVMPerformance(const std::string& uuid) = 0;
  // The newest entries of the client's activity log, oldest first.
  virtual std::vector<core::ActivityEvent> GetActivity() = 0;
};

}  // namespace tovik::libvirtclient
