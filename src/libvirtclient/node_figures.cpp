// The host's CPU times and memory through libvirt, for a hypervisor on
// another machine.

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

Result<host::MemoryFigures> Client::GetNodeMemoryFigures() {
  return run([&]() -> Result<host::MemoryFigures> {
    int count = 0;
    if (virNodeGetMemoryStats(connection(), VIR_NODE_MEMORY_STATS_ALL_CELLS, nullptr, &count, 0) < 0 || count <= 0) {
      return LastError().Wrap("failed to get node memory stats");
    }
    std::vector<virNodeMemoryStats> stats(static_cast<std::size_t>(count));
    if (virNodeGetMemoryStats(connection(), VIR_NODE_MEMORY_STATS_ALL_CELLS, stats.data(), &count, 0) < 0) {
      return LastError().Wrap("failed to get node memory stats");
    }
    std::uint64_t total_kb = 0;
    std::uint64_t reusable_kb = 0;  // free, buffers and page cache
    for (int i = 0; i < count; ++i) {
      const virNodeMemoryStats& field = stats[static_cast<std::size_t>(i)];
      if (std::strcmp(field.field, VIR_NODE_MEMORY_STATS_TOTAL) == 0) {
        total_kb = field.value;
      } else if (std::strcmp(field.field, VIR_NODE_MEMORY_STATS_FREE) == 0 ||
                 std::strcmp(field.field, VIR_NODE_MEMORY_STATS_BUFFERS) == 0 ||
                 std::strcmp(field.field, VIR_NODE_MEMORY_STATS_CACHED) == 0) {
        reusable_kb += field.value;
      }
    }
    if (total_kb == 0) return core::Error("failed to get node memory stats: no total");
    const std::uint64_t used_kb = reusable_kb < total_kb ? total_kb - reusable_kb : 0;
    return host::MemoryFigures{.total_bytes = total_kb * 1024, .used_bytes = used_kb * 1024};
  });
}

}  // namespace tovik::libvirtclient
