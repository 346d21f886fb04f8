#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "libvirtclient/byte_channel.h"
#include "libvirtclient/domain_stats.h"

namespace tovik::libvirtclient {

template <typename T>
using Result = core::Result<T>;
using Status = core::Status;

// The steps of OpenConsole, as the context of its errors (Error::context()).
inline constexpr std::string_view kLookupDomainContext = "failed to lookup domain";
inline constexpr std::string_view kCreateStreamContext = "failed to create stream";
inline constexpr std::string_view kOpenConsoleContext = "failed to open console";

// The refusals of the display operations (kConflict).
inline constexpr std::string_view kVMNotRunning = "VM is not running";
inline constexpr std::string_view kVMHasNoDisplay = "VM has no graphical display";

// A screen image as the hypervisor gives it: "image/png" or
// "image/x-portable-pixmap" (PPM) bytes.
struct ScreenImageBytes {
  std::string mime_type;
  std::string bytes;
};

// Keeps a callback of WatchConnection registered while it lives.
class ConnectionWatch {
 public:
  virtual ~ConnectionWatch() = default;
};

// CPU use figures of running VMs by UUID (percent, as the listing computes it).
using CPUFigures = std::unordered_map<std::string, double>;

// Everything the server and the commands may do with the hypervisor. `Client`
// talks to libvirt; the stand-by client answers when libvirt is unreachable.
// No libvirt type appears here: callers see records, texts and channels.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;

  virtual Status AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                                const std::string& target_device) = 0;
  virtual Status AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                            const std::string& model) = 0;
  virtual Result<bool> CheckGuestAgentStatus(const std::string& uuid) = 0;
  virtual Status Close() = 0;
  // Whether the VM's graphical display can be opened now. Errors, of kind
  // kConflict: "VM is not running", "VM has no graphical display" (its
  // definition has none), "graphical display not available over <transport>"
  // (a remote connection); the lookup's of kind kNotFound.
  virtual Status CheckVMDisplay(const std::string& uuid) = 0;
  virtual Status CreateNetwork(const std::string& network_name, const std::string& bridge_name) = 0;
  virtual Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig& config) = 0;
  // Defines a new VM named `name` from the template VM's definition, its first
  // disk copied at the state of the template's internal snapshot; the template
  // is left as it is. Gives the new VM's UUID.
  virtual Result<std::string> CreateVMFromTemplate(const std::string& template_uuid, const std::string& snapshot_name,
                                                   const std::string& name) = 0;
  virtual Result<core::Snapshot> CreateVMSnapshot(const std::string& uuid,
                                                  const core::CreateSnapshotRequest& request) = 0;
  virtual Status CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) = 0;
  virtual Status DeleteImage(const std::string& image_name) = 0;
  virtual Status DeleteNetwork(const std::string& network_name) = 0;
  virtual Status DeleteVM(const std::string& uuid, bool delete_disks) = 0;
  virtual Status DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) = 0;
  virtual Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) = 0;
  // Removes the disk of that target device ("vdb") from the running VM and
  // from its definition, whichever holds it (live and config detach); a VM
  // that is not running loses it from its definition. Not-found kind when the
  // VM has no such disk.
  virtual Status DetachDiskFromVM(const std::string& uuid, const std::string& target_device) = 0;
  // The same for the network interface of that MAC address (letter case ignored).
  virtual Status DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) = 0;
  virtual std::vector<core::ActivityEvent> GetActivity() = 0;
  // The counters of every active domain in one hypervisor call, and the UUIDs
  // of every defined domain.
  virtual Result<DomainStatsSnapshot> GetAllDomainStats() = 0;
  virtual Result<std::string> GetGuestAgentStatus(const std::string& name) = 0;
  virtual Result<core::HostResources> GetHostResources() = 0;
  virtual Result<core::HostStatus> GetHostStatus() = 0;
  virtual Result<std::vector<core::Image>> GetISOs() = 0;
  virtual Result<std::vector<core::Image>> GetImages() = 0;
  virtual Result<std::vector<core::Network>> GetNetworks() = 0;
  virtual Result<std::vector<core::StoragePool>> GetStoragePools() = 0;
  // nullopt when no interface qualifies.
  virtual Result<core::OptionalList<core::SystemInterface>> GetSystemInterfaces() = 0;
  virtual Result<std::vector<core::Image>> GetTemplates() = 0;
  virtual Result<core::VM_Detailed> GetVMDetails(const std::string& uuid) = 0;
  virtual Result<core::PerformanceSample> GetVMPerformance(const std::string& uuid) = 0;
  // The current screen (virDomainScreenshot of the first screen). Errors as
  // CheckVMDisplay's, but a VM without a display in its definition is
  // refused only when the hypervisor has no screen for it; else "failed to
  // take screenshot: <cause>".
  virtual Result<ScreenImageBytes> GetVMScreenshot(const std::string& uuid) = 0;
  virtual Result<std::string> GetVMSerialConsolePath(const std::string& uuid) = 0;
  virtual Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) = 0;
  virtual Result<std::vector<core::VM_Summary>> GetVMSummaries() = 0;
  // The listing with the CPU use of each running VM that `known` has a
  // figure for taken from there; the others are sampled as usual. The client
  // skips its one-second sample when every running VM has a figure.
  virtual Result<std::vector<core::VM_Summary>> GetVMSummariesWithCPU(const CPUFigures& known) {
    auto vms = GetVMSummaries();
    if (!vms) return vms;
    for (core::VM_Summary& vm : *vms) {
      auto figure = known.find(vm.UUID);
      if (figure != known.end() && vm.State == "Running") vm.CPUPercent = figure->second;
    }
    return vms;
  }
  virtual Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) = 0;
  virtual Result<core::Image> ImportImageFromPath(const std::string& path) = 0;
  // As ImportImageFromPath, for a file the caller gives up (a finished upload
  // or download): it is moved onto the new volume rather than copied.
  virtual Result<core::Image> ImportImageByMoving(const std::string& path) = 0;
  virtual Status InstallGuestAgent(const std::string& uuid) = 0;
  // The serial console of the domain named `name` (exact name; no listing).
  // Errors, each wrapping libvirt's: "failed to lookup domain: <cause>" (of kind
  // kNotFound when there is no such domain), "failed to create stream: <cause>",
  // "failed to open console: <cause>" (the domain is not running, or its console is
  // in use).
  virtual Result<std::unique_ptr<ByteChannel>> OpenConsole(const std::string& name) = 0;
  // A connected socket to the VM's first graphical display, speaking RFB
  // from its first byte (virDomainOpenGraphicsFD); the caller owns it. The
  // CheckVMDisplay refusals, or "failed to open graphical display: <cause>".
  virtual Result<core::UniqueFd> OpenVMDisplay(const std::string& uuid) = 0;
  virtual Status PerformVMAction(const std::string& uuid, const std::string& action) = 0;
  virtual Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) = 0;
  virtual Status UpdateNetwork(const std::string& network_name, const std::string& action) = 0;
  virtual Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                              const core::VolumeConfig& config) = 0;

  // The connection's state, for the health check and open console sessions.
  // False for a client that works without a hypervisor (the stand-by client).
  virtual bool HasHypervisor() const { return true; }
  // How many times the client opened a new hypervisor connection after losing one.
  virtual std::uint64_t Reconnects() const { return 0; }
  // Calls `on_lost` each time the client learns that its hypervisor connection
  // is gone (the daemon stopped or the socket broke), on whichever thread
  // learns it; the callback must not block or call the client. It stays
  // registered while the watch lives. Clients that never lose a connection
  // never call it.
  virtual std::unique_ptr<ConnectionWatch> WatchConnection(const std::function<void()>& /*on_lost*/) {
    return std::make_unique<ConnectionWatch>();
  }
};

}  // namespace tovik::libvirtclient
