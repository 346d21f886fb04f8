#pragma once

// The hypervisor client of `tovik serve`: every operation runs on the client
// of the live libvirt connection, and a connection that was lost (the daemon
// restarted) is replaced on the next call. While the daemon is away calls fail
// at once with errors of kind kUnavailable.

#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/client_interface.h"
#include "libvirtclient/connection.h"

namespace tovik::libvirtclient {

class ReconnectingClient final : public ClientInterface {
 public:
  ReconnectingClient(ConnectionSettings settings, std::shared_ptr<Client> first);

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
  Result<DomainStatsSnapshot> GetAllDomainStats() override;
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
  Result<ScreenImageBytes> GetVMScreenshot(const std::string& uuid) override;
  Result<std::string> GetVMSerialConsolePath(const std::string& uuid) override;
  Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) override;
  Result<std::vector<core::VM_Summary>> GetVMSummaries() override;
  Result<std::vector<core::VM_Summary>> GetVMSummariesWithCPU(const CPUFigures& known) override;
  Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) override;
  Result<core::Image> ImportImageFromPath(const std::string& path) override;
  Result<core::Image> ImportImageByMoving(const std::string& path) override;
  Status InstallGuestAgent(const std::string& uuid) override;
  Result<std::unique_ptr<ByteChannel>> OpenConsole(const std::string& name) override;
  Result<core::UniqueFd> OpenVMDisplay(const std::string& uuid) override;
  Status PerformVMAction(const std::string& uuid, const std::string& action) override;
  Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override;
  Status UpdateNetwork(const std::string& network_name, const std::string& action) override;
  Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                      const core::VolumeConfig& config) override;

  std::unique_ptr<ConnectionWatch> WatchConnection(const std::function<void()>& on_lost) override;
  std::uint64_t Reconnects() const override { return keeper_.reconnects(); }

  // The activity log, the same one across reconnects.
  activity::Logger& activity() { return *keeper_.activity(); }

 private:
  // Runs `call` on the client of the live connection; a failure that shows
  // the connection gone comes back as kUnavailable.
  template <typename Call>
  auto run(Call call) -> decltype(call(std::declval<Client&>()));

  ConnectionKeeper keeper_;
};

// Starts libvirt's event loop, opens the first connection as NewClient does
// (the managed image pool included) and keeps it.
Result<std::unique_ptr<ReconnectingClient>> NewReconnectingClient(const std::string& uri,
                                                                  const std::string& iso_pool_name,
                                                                  const std::string& template_pool_name);

}  // namespace tovik::libvirtclient
