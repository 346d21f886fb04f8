#include "libvirtclient/standby_client.h"

#include "host/process_memory.h"

namespace tovik::libvirtclient {

Result<std::shared_ptr<ConnectionLink>> StandBySource::Acquire() {
  return core::Error(kNotAvailable, core::ErrorKind::kUnavailable);
}

// Stand-by never has a connection to lose.
std::unique_ptr<ConnectionWatch> StandBySource::Watch(std::function<void()> /*on_lost*/) {
  return std::make_unique<ConnectionWatch>();
}

StandByClient::StandByClient() : Client(std::make_shared<StandBySource>(), "", "") {}

namespace standby {

core::VM_Detailed SampleVM(const std::string& uuid) {
  core::VM_Detailed vm;
  vm.Summary = {.Name = "demo-vm",
                .UUID = uuid,
                .State = "running",
                .MemoryKB = 2097152,
                .VCPUs = 2,
                .CPUPercent = 15.5,
                .UptimeSec = 3600,
                .OSInfo = "Ubuntu 22.04",
                .IPAddresses = std::vector<std::string>{"192.168.122.100"}};
  vm.MaxMemoryKB = 4194304;
  vm.XML = "<domain></domain>";
  vm.Disks = std::vector<core::Disk>{{"/var/lib/libvirt/images/demo-vm.qcow2", "vda", "disk"}};
  vm.Nics = std::vector<core::NIC>{{"52:54:00:12:34:56", "default", "virtio"}};
  vm.OS = "linux";
  return vm;
}

core::HostResources ProcessResources() {
  host::ProcessMemory memory = host::ReadProcessMemory();
  std::uint64_t free_kb = memory.obtained_kb > memory.in_use_kb ? memory.obtained_kb - memory.in_use_kb : 0;
  return core::HostResources{.TotalMemoryKB = memory.obtained_kb,
                             .FreeMemoryKB = free_kb,
                             .CPUCores = host::UsableCPUs(),
                             .StorageTotalB = 536870912000ULL,
                             .StorageUsedB = 107374182400ULL,
                             .ActiveInterfaces = 2};
}

core::HostStatus SampleHostStatus() {
  core::HostStatus status{.Hostname = "localhost", .HypervisorVersion = "QEMU 6.2.0"};
  status.HealthChecks = {{"info", "System running in development mode (libvirt not connected)"}};
  return status;
}

core::Error NotImplemented() { return core::Error(kNotImplementedInStandBy); }

}  // namespace standby

}  // namespace tovik::libvirtclient
