#pragma once

#include <memory>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "libvirtclient/client_interface.h"
#include "libvirtclient/connect_ptr.h"

namespace tovik::libvirtclient {

inline constexpr const char* kManagedPoolName = "tovik-image-library";
inline constexpr const char* kManagedPoolPath = "/var/lib/tovik/images";

// The hypervisor client over one libvirt connection. Its fields never change
// after NewClient; it is safe to share between threads. The activity log may
// be shared with the clients of later connections (ReconnectingClient).
class Client final : public ClientInterface {
 public:
  Client(ConnectPtr connection, std::string iso_pool_name, std::string template_pool_name,
         std::shared_ptr<activity::Logger> activity = nullptr);
  ~Client() override;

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
  Status DetachDiskFromVM(const std::string& uuid, const std::string& target_device) override;
  Status DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) override;
  Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) override;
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

  // Beyond the interface.
  Status StartVM(const std::string& name);
  Status StopVM(const std::string& name);
  Status ForceStopVM(const std::string& name);
  Status RestartVM(const std::string& name, bool force);
  // GetVMScreenshot of the VM named `name`.
  Result<ScreenImageBytes> ScreenshotVM(const std::string& name);

  // The open connection (nullptr after Close), for this package's helpers.
  _virConnect* connection() const { return connection_.get(); }
  activity::Logger& activity() { return *activity_; }
  const std::shared_ptr<activity::Logger>& shared_activity() const { return activity_; }

 private:
  // Whether an import copies its source or takes it over.
  enum class ImportTransfer { kCopy, kMove };
  Result<core::Image> importImage(const std::string& path, ImportTransfer transfer);

  ConnectPtr connection_;
  std::shared_ptr<activity::Logger> activity_;
  std::string iso_pool_name_;
  std::string template_pool_name_;
};

// Opens the connection ("" lets libvirt choose), ensures the managed image
// pool and creates the activity log.
Result<std::unique_ptr<Client>> NewClient(const std::string& uri, const std::string& iso_pool_name,
                                          const std::string& template_pool_name);

// A new activity log of the size every client keeps.
std::shared_ptr<activity::Logger> NewActivityLog();

// "0s", "59s", "1h", "1d 1h 1m 1s".
std::string FormatUptime(std::uint64_t seconds);

}  // namespace tovik::libvirtclient
