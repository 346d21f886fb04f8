#include "cmd/dummy_client.h"

#include <malloc.h>
#include <sched.h>

namespace tovik::cmd {

namespace {

using Status = libvirtclient::Status;

// Tags the error kUnavailable, so callers can tell a missing libvirt connection from other
// failures by kind instead of by comparing text.
core::Error notAvailable() { return core::Error(kNotAvailable, core::ErrorKind::kUnavailable); }
// Passes no kind, so the error takes whatever kind core::Error defaults to. It therefore stays
// distinct from notAvailable in its text and in how it is built.
core::Error notImplemented() { return core::Error(kNotImplementedInDummy); }

// Builds the same machine for any identifier and echoes the caller's uuid back, so the reply
// matches the request even though nothing was looked up.
core::VM_Detailed sampleVM(const std::string& uuid) {
  core::VM_Detailed vm;
  // Designated initializers must follow the declaration order of the summary's fields, so a field
  // added here has to go in its declared position or the code won't compile.
  vm.Summary = {.Name = "demo-vm",
                .UUID = uuid,
                .State = "running",
                .MemoryKB = 2097152,
                .VCPUs = 2,
                .CPUPercent = 15.5,
                .UptimeSec = 3600,
                .OSInfo = "Ubuntu 22.04",
                .IPAddresses = std::vector<std::string>{"192.168.122.100"}};
  // Twice the summary's MemoryKB: 2097152 KB is 2 GiB in use, 4194304 KB is the 4 GiB ceiling.
  vm.MaxMemoryKB = 4194304;
  vm.XML = "<domain></domain>";
  vm.Disks = std::vector<core::Disk>{{"/var/lib/libvirt/images/demo-vm.qcow2", "vda", "disk"}};
  vm.Nics = std::vector<core::NIC>{{"52:54:00:12:34:56", "default", "virtio"}};
  vm.OS = "linux";
  return vm;
}

// Counts the CPUs the calling thread may be scheduled on, which can be fewer than the machine has
// when affinity is restricted, for example by taskset or a cpuset.
std::int64_t usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call can fail, for instance when the kernel's mask is
  // larger than cpu_set_t, and then 1 is reported so that the count is never zero.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

// The allocator's arenas plus its mapped blocks are what the process obtained
// for its heap; the bytes of live allocations are the in-use part.
ProcessMemory ReadProcessMemory() {
  // mallinfo2 has size_t fields, whereas the older mallinfo uses int and wraps on heaps beyond 2
  // GiB.
  struct mallinfo2 info = mallinfo2();
  // Blocks mapped directly are not part of arena, so hblkhd is added here, and again below because
  // a mapped block counts as wholly in use. With arena 1048576, hblkhd 2097152 and uordblks
  // 524288, the result is 3072 KiB obtained and 2560 KiB in use.
  std::uint64_t obtained = info.arena + info.hblkhd;
  std::uint64_t in_use = info.uordblks + info.hblkhd;
  return {obtained / 1024, in_use / 1024};
}

Status DummyClient::AttachDiskToVM(const std::string&, const std::string&, const std::string&) {
  return notAvailable();
}
Status DummyClient::AttachNetworkInterfaceToVM(const std::string&, const std::string&, const std::string&) {
  return notAvailable();
}
DummyClient::Result<bool> DummyClient::CheckGuestAgentStatus(const std::string&) { return false; }
Status DummyClient::Close() { return {}; }
Status DummyClient::CreateNetwork(const std::string&, const std::string&) { return notAvailable(); }
DummyClient::Result<core::VM_Detailed> DummyClient::CreateVM(const core::VMCreationConfig&) { return notAvailable(); }
DummyClient::Result<std::string> DummyClient::CreateVMFromTemplate(const std::string&, const std::string&,
                                                                   const std::string&) {
  return notAvailable();
}
DummyClient::Result<core::Snapshot> DummyClient::CreateVMSnapshot(const std::string&,
                                                                  const core::CreateSnapshotRequest&) {
  return notAvailable();
}
Status DummyClient::CreateVolume(const std::string&, const core::VolumeConfig&) { return notAvailable(); }
Status DummyClient::DeleteImage(const std::string&) { return notAvailable(); }
Status DummyClient::DeleteNetwork(const std::string&) { return notAvailable(); }
Status DummyClient::DeleteVM(const std::string&, bool) { return notAvailable(); }
Status DummyClient::DeleteVMSnapshot(const std::string&, const std::string&) { return notAvailable(); }
Status DummyClient::DeleteVolume(const std::string&, const std::string&) { return notAvailable(); }
Status DummyClient::DetachDiskFromVM(const std::string&, const std::string&) { return notAvailable(); }
Status DummyClient::DetachNetworkInterfaceFromVM(const std::string&, const std::string&) { return notAvailable(); }
std::vector<core::ActivityEvent> DummyClient::GetActivity() { return {}; }
DummyClient::Result<libvirtclient::DomainStatsSnapshot> DummyClient::GetAllDomainStats() { return notAvailable(); }
DummyClient::Result<std::string> DummyClient::GetGuestAgentStatus(const std::string&) { return notAvailable(); }

// Memory is this process's heap, obtained against in use, and the CPU count is its affinity. The
// storage sizes are fixed at 500 GiB total and 100 GiB used.
DummyClient::Result<core::HostResources> DummyClient::GetHostResources() {
  ProcessMemory memory = ReadProcessMemory();
  // The figures are unsigned, so a plain subtraction would wrap to a huge number if in-use ever
  // exceeded obtained. The comparison turns that case into 0.
  std::uint64_t free_kb = memory.obtained_kb > memory.in_use_kb ? memory.obtained_kb - memory.in_use_kb : 0;
  return core::HostResources{.TotalMemoryKB = memory.obtained_kb,
                             .FreeMemoryKB = free_kb,
                             .CPUCores = usableCPUs(),
                             .StorageTotalB = 536870912000ULL,
                             .StorageUsedB = 107374182400ULL,
                             .ActiveInterfaces = 2};
}

DummyClient::Result<core::HostStatus> DummyClient::GetHostStatus() {
  core::HostStatus status{.Hostname = "localhost", .HypervisorVersion = "QEMU 6.2.0"};
  // The one health check tells whoever reads the status that the values are not from a real
  // hypervisor.
  status.HealthChecks = {{"info", "System running in development mode (libvirt not connected)"}};
  return status;
}

DummyClient::Result<std::vector<core::Image>> DummyClient::GetISOs() { return notAvailable(); }
DummyClient::Result<std::vector<core::Image>> DummyClient::GetImages() { return notAvailable(); }
DummyClient::Result<std::vector<core::Network>> DummyClient::GetNetworks() { return std::vector<core::Network>{}; }
DummyClient::Result<std::vector<core::StoragePool>> DummyClient::GetStoragePools() {
  return core::Error(kPoolsRequired, core::ErrorKind::kUnavailable);
}
DummyClient::Result<core::OptionalList<core::SystemInterface>> DummyClient::GetSystemInterfaces() {
  return core::OptionalList<core::SystemInterface>(std::vector<core::SystemInterface>{});
}
DummyClient::Result<std::vector<core::Image>> DummyClient::GetTemplates() { return notAvailable(); }
DummyClient::Result<core::VM_Detailed> DummyClient::GetVMDetails(const std::string& uuid) { return sampleVM(uuid); }
DummyClient::Result<core::PerformanceSample> DummyClient::GetVMPerformance(const std::string&) {
  return notAvailable();
}
DummyClient::Result<std::string> DummyClient::GetVMSerialConsolePath(const std::string&) { return notAvailable(); }
Status DummyClient::CheckVMDisplay(const std::string&) { return notAvailable(); }
DummyClient::Result<core::UniqueFd> DummyClient::OpenVMDisplay(const std::string&) { return notAvailable(); }
DummyClient::Result<libvirtclient::ScreenImageBytes> DummyClient::GetVMScreenshot(const std::string&) {
  return notAvailable();
}
DummyClient::Result<std::vector<core::Snapshot>> DummyClient::GetVMSnapshots(const std::string&) {
  return notAvailable();
}
DummyClient::Result<std::vector<core::VM_Summary>> DummyClient::GetVMSummaries() { return notAvailable(); }
DummyClient::Result<std::vector<core::Volume>> DummyClient::GetVolumes(const std::string&) {
  return core::Error(kVolumesRequired, core::ErrorKind::kUnavailable);
}
DummyClient::Result<core::Image> DummyClient::ImportImageFromPath(const std::string&) { return notAvailable(); }
DummyClient::Result<core::Image> DummyClient::ImportImageByMoving(const std::string&) { return notAvailable(); }
Status DummyClient::InstallGuestAgent(const std::string&) { return notImplemented(); }
DummyClient::Result<std::unique_ptr<libvirtclient::ByteChannel>> DummyClient::OpenConsole(const std::string&) {
  return notAvailable();
}
Status DummyClient::PerformVMAction(const std::string&, const std::string&) { return notAvailable(); }
Status DummyClient::RevertToVMSnapshot(const std::string&, const std::string&) { return notAvailable(); }
Status DummyClient::UpdateNetwork(const std::string&, const std::string&) { return notImplemented(); }
Status DummyClient::UpdateVolume(const std::string&, const std::string&, const core::VolumeConfig&) {
  return notImplemented();
}

}  // namespace tovik::cmd
