#pragma once

// The stand-by client of limited mode: answers for the hypervisor when libvirt
// cannot be reached, without touching libvirt. Most operations fail with a
// fixed text; a few return fixed sample data. It holds no state.

#include "libvirtclient/client_interface.h"

namespace tovik::cmd {

// The general refusal, used by each operation that has neither a text of its own nor a canned
// answer.
inline constexpr const char* kNotAvailable = "libvirt connection not available";
// Used by InstallGuestAgent, UpdateNetwork and UpdateVolume in place of the general refusal.
inline constexpr const char* kNotImplementedInDummy = "not implemented in dummy client";
// Returned by GetStoragePools only. Creating or deleting a volume gives the general text instead.
inline constexpr const char* kPoolsRequired = "libvirt connection required for storage pool management";
inline constexpr const char* kVolumesRequired = "libvirt connection required for volume management";

class DummyClient final : public libvirtclient::ClientInterface {
 public:
  using Status = libvirtclient::Status;
  // An alias template, so the declarations below read the same as the interface's while naming the
  // same types.
  template <typename T>
  using Result = libvirtclient::Result<T>;

  Status AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                        const std::string& target_device) override;
  Status AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                    const std::string& model) override;
  Result<bool> CheckGuestAgentStatus(const std::string& uuid) override;
  Status Close() override;
  Status CheckVMDisplay(const std::string& uuid) override;
  Status CreateNetwork(const std::string& network_name, const std::string& bridge_name) override;
  Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig& config) override;
  Result<std::string> CreateVMFromTemplate(const std::string& template_uuid, const std::string& snapshot_name,
                                           const std::string& name) override;
  Result<core::Snapshot> CreateVMSnapshot(const std::string& uuid, const core::CreateSnapshotRequest& request) override;
  Status CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) override;
  Status DeleteImage(const std::string& image_name) override;
  Status DeleteNetwork(const std::string& network_name) override;
  Status DeleteVM(const std::string& uuid, bool delete_disks) override;
  Status DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override;
  Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) override;
  Status DetachDiskFromVM(const std::string& uuid, const std::string& target_device) override;
  Status DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) override;
  std::vector<core::ActivityEvent> GetActivity() override;
  Result<libvirtclient::DomainStatsSnapshot> GetAllDomainStats() override;
  Result<std::string> GetGuestAgentStatus(const std::string& name) override;
  Result<core::HostResources> GetHostResources() override;
  Result<core::HostStatus> GetHostStatus() override;
  Result<std::vector<core::Image>> GetISOs() override;
  Result<std::vector<core::Image>> GetImages() override;
  Result<std::vector<core::Network>> GetNetworks() override;
  Result<std::vector<core::StoragePool>> GetStoragePools() override;
  Result<core::OptionalList<core::SystemInterface>> GetSystemInterfaces() override;
  Result<std::vector<core::Image>> GetTemplates() override;
  Result<core::VM_Detailed> GetVMDetails(const std::string& uuid) override;
  Result<core::PerformanceSample> GetVMPerformance(const std::string& uuid) override;
  Result<libvirtclient::ScreenImageBytes> GetVMScreenshot(const std::string& uuid) override;
  Result<std::string> GetVMSerialConsolePath(const std::string& uuid) override;
  Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) override;
  Result<std::vector<core::VM_Summary>> GetVMSummaries() override;
  Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) override;
  Result<core::Image> ImportImageFromPath(const std::string& path) override;
  Result<core::Image> ImportImageByMoving(const std::string& path) override;
  Status InstallGuestAgent(const std::string& uuid) override;
  Result<std::unique_ptr<libvirtclient::ByteChannel>> OpenConsole(const std::string& name) override;
  Result<core::UniqueFd> OpenVMDisplay(const std::string& uuid) override;
  Status PerformVMAction(const std::string& uuid, const std::string& action) override;
  Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override;
  Status UpdateNetwork(const std::string& network_name, const std::string& action) override;
  Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                      const core::VolumeConfig& config) override;
  bool HasHypervisor() const override { return false; }
};

// Memory figures of this process: what it has obtained from the operating
// system and what its live allocations use, in KiB.
struct ProcessMemory {
  // Heap and mapped blocks together, rounded down to whole KiB. It leaves out code, stacks and
  // memory mapped by other means than the allocator.
  std::uint64_t obtained_kb = 0;
  // Counts mapped blocks in full, and is rounded down on its own, so the difference from
  // obtained_kb can be off by a KiB.
  std::uint64_t in_use_kb = 0;
};
// Takes a fresh reading from the allocator on each call and caches nothing.
ProcessMemory ReadProcessMemory();

}  // namespace tovik::cmd
