// The host's CPU times through libvirt, for a hypervisor on another
// machine.

#include <libvirt/libvirt.h>

#include <cstring>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

Result<host::CPUTimes> Client::GetNodeCPUTimes() {
  return run([&]() -> Result<host::CPUTimes> {
    int count = 0;
    if (virNodeGetCPUStats(connection(), VIR_NODE_CPU_STATS_ALL_CPUS, nullptr, &count, 0) < 0 || count <= 0) {
      return LastError().Wrap("failed to get node CPU stats");
    }
    std::vector<virNodeCPUStats> stats(static_cast<std::size_t>(count));
    if (virNodeGetCPUStats(connection(), VIR_NODE_CPU_STATS_ALL_CPUS, stats.data(), &count, 0) < 0) {
      return LastError().Wrap("failed to get node CPU stats");
    }
    std::uint64_t busy = 0;
    std::uint64_t idle = 0;
    for (int i = 0; i < count; ++i) {
      const virNodeCPUStats& field = stats[static_cast<std::size_t>(i)];
      if (std::strcmp(field.field, VIR_NODE_CPU_STATS_KERNEL) == 0 ||
          std::strcmp(field.field, VIR_NODE_CPU_STATS_USER) == 0) {
        busy += field.value;
      } else if (std::strcmp(field.field, VIR_NODE_CPU_STATS_IDLE) == 0 ||
                 std::strcmp(field.field, VIR_NODE_CPU_STATS_IOWAIT) == 0) {
        idle += field.value;
      }
    }
    return host::CPUTimes{.busy = busy, .total = busy + idle};
  });
}

}  // namespace tovik::libvirtclient
