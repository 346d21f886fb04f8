#pragma once

#include <memory>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "host/cpu_times.h"
#include "host/memory_figures.h"
#include "libvirtclient/client_interface.h"
#include "libvirtclient/connection_source.h"

namespace tovik::libvirtclient {

// Fixed at compile time, unlike the ISO and template pools, whose names are given to NewClient.
inline constexpr const char* kManagedPoolName = "tovik-image-library";
inline constexpr const char* kManagedPoolPath = "/var/lib/tovik/images";

// The hypervisor client. Each operation takes a connection from the client's
// source for its whole run: one fixed connection (NewClient), one replaced
// when lost (NewReconnectingClient), or none (the stand-by client, which gives
// the stand-by replies). Its fields never change after construction; it is
// safe to share between threads.
class Client : public ClientInterface {
 public:
  // A remote client (`remote`) reaches a hypervisor on another machine: its
  // files are written through libvirt, never on this machine's disk. The
  // activity log is a new one unless given.
  Client(std::shared_ptr<ConnectionSource> source, std::string iso_pool_name, std::string template_pool_name,
         bool remote = false, std::shared_ptr<activity::Log> activity = nullptr);
  ~Client() override;

  // Domains.
  Result<std::vector<core::VM_Summary>> GetVMSummaries() override;
  Result<std::vector<core::VM_Summary>> GetVMSummariesWithCPU(const CPUFigures& known) override;
  Result<core::VM_Detailed> GetVMDetails(const std::string& uuid) override;
  Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig& config) override;
  Result<std::string> CreateVMFromTemplate(const std::string& template_uuid, const std::string& snapshot_name,
                                           const std::string& name) override;
  Status DeleteVM(const std::string& uuid, bool delete_disks) override;
  Status PerformVMAction(const std::string& uuid, VMAction action) override;
  Status AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                        const std::string& target_device) override;
  Status AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                    const std::string& model) override;
  Result<bool> CheckGuestAgentStatus(const std::string& uuid) override;
  Result<std::string> GetGuestAgentStatus(const std::string& name) override;
  Status InstallGuestAgent(const std::string& uuid) override;
  Result<std::string> GetVMSerialConsolePath(const std::string& uuid) override;
  Result<std::unique_ptr<ByteChannel>> OpenConsole(const std::string& name) override;
  Result<std::unique_ptr<AsyncConsole>> OpenAsyncConsole(const std::string& name) override;
  Status DetachDiskFromVM(const std::string& uuid, const std::string& target_device) override;
  Status DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) override;
  Status CheckVMDisplay(const std::string& uuid) override;
  Result<core::UniqueFd> OpenVMDisplay(const std::string& uuid) override;
  Result<ScreenImageBytes> GetVMScreenshot(const std::string& uuid) override;
  // Snapshots.
  Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) override;
  Result<core::Snapshot> CreateVMSnapshot(const std::string& uuid, const core::CreateSnapshotRequest& request) override;
  Status DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override;
  Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override;
  // Storage.
  Result<std::vector<core::StoragePool>> GetStoragePools() override;
  Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) override;
  Status CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) override;
  Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                      const core::VolumeConfig& config) override;
  Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) override;
  // Networks.
  Result<std::vector<core::Network>> GetNetworks() override;
  Status CreateNetwork(const std::string& network_name, const std::string& bridge_name,
                       const NetworkAddressing& addressing = {}) override;
  Status UpdateNetwork(const std::string& network_name, NetworkAction action) override;
  Status DeleteNetwork(const std::string& network_name) override;
  // Host.
  Result<core::HostResources> GetHostResources() override;
  Result<host::MemoryFigures> GetHostMemory() override;
  Result<core::HostStatus> GetHostStatus() override;
  Result<core::OptionalList<core::SystemInterface>> GetSystemInterfaces() override;
  bool HasHypervisor() const override { return source_->HasHypervisor(); }
  std::uint64_t Reconnects() const override { return source_->Reconnects(); }
  std::unique_ptr<ConnectionWatch> WatchConnection(const std::function<void()>& on_lost) override;
  Status Close() override;
  // Images.
  Result<std::vector<core::Image>> GetImages() override;
  Result<std::vector<core::Image>> GetISOs() override;
  Result<std::vector<core::Image>> GetTemplates() override;
  Result<core::Image> ImportImageFromPath(const std::string& path) override;
  Result<core::Image> ImportImageByMoving(const std::string& path) override;
  Status DeleteImage(const std::string& image_name) override;
  // Statistics.
  Result<DomainStatsSnapshot> GetAllDomainStats() override;
  Result<core::PerformanceSample> GetVMPerformance(const std::string& uuid) override;
  std::vector<core::ActivityEvent> GetActivity() override;

  // By VM name, for the commands.
  Status StartVM(const std::string& name);
  Status StopVM(const std::string& name);
  Status ForceStopVM(const std::string& name);
  Status RestartVM(const std::string& name, bool force);
  // GetVMScreenshot of the VM named `name`.
  Result<ScreenImageBytes> ScreenshotVM(const std::string& name);

  // The connection of the operation running on this thread (else the
  // source's current one; nullptr when there is none), for this package's
  // helpers.
  _virConnect* connection() const;
  activity::Log& activity() { return *activity_; }
  bool remote() const { return remote_; }

  // The hypervisor host's CPU times from libvirt's node calls (for a host
  // whose /proc is not this machine's).
  Result<host::CPUTimes> GetNodeCPUTimes();

 private:
  // Marks the link of an operation as this thread's connection while it lives.
  class OperationScope {
   public:
    OperationScope(const Client& client, _virConnect* connection);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

   private:
    const Client* previous_client_;
    _virConnect* previous_connection_;
  };

  // Runs `call` on a connection from the source; a failure that shows the
  // connection gone comes back as kUnavailable.
  template <typename Call>
  auto run(Call call) -> decltype(call()) {
    auto link = source_->Acquire();
    if (!link) return link.error();
    OperationScope scope(*this, (*link)->connection());
    auto result = call();
    if (!result) return source_->Checked(**link, result.error());
    return result;
  }
  bool standBy() const { return !source_->HasHypervisor(); }

  // Whether an import copies its source or takes it over.
  enum class ImportTransfer { kCopy, kMove };
  Result<core::Image> importImage(const std::string& path, ImportTransfer transfer);

  std::shared_ptr<ConnectionSource> source_;
  std::shared_ptr<activity::Log> activity_;
  std::string iso_pool_name_;
  std::string template_pool_name_;
  bool remote_ = false;
};

// Opens a connection ("" lets libvirt choose) and ensures the managed image
// pool on it (abandoned imports removed).
Result<ConnectPtr> OpenConnection(const std::string& uri);

// A client over the connection OpenConnection gives.
Result<std::unique_ptr<Client>> NewClient(const std::string& uri, const std::string& iso_pool_name,
                                          const std::string& template_pool_name);

// As NewClient, over a few connections (PooledSource), each replaced when it
// is lost (libvirt's event loop started first, for the close callbacks).
Result<std::unique_ptr<Client>> NewReconnectingClient(const std::string& uri, const std::string& iso_pool_name,
                                                      const std::string& template_pool_name);

// Opens a connection to a hypervisor on another machine and ensures the
// managed image pool there (its folder made by libvirt on that host).
Result<ConnectPtr> OpenRemoteConnection(const std::string& uri);

// A new activity log of the size every client keeps.
std::shared_ptr<activity::Log> NewActivityLog();

}  // namespace tovik::libvirtclient
