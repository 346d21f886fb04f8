#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "core/unique_fd.h"
#include "libvirtclient/async_console.h"
#include "libvirtclient/byte_channel.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// The refusals of the display operations (kConflict).
inline constexpr std::string_view kVMNotRunning = "VM is not running";
inline constexpr std::string_view kVMHasNoDisplay = "VM has no graphical display";

// A screen image as the hypervisor gives it: "image/png" or
// "image/x-portable-pixmap" (PPM) bytes.
struct ScreenImageBytes {
  std::string mime_type;
  std::string bytes;
};

// The steps of OpenConsole, as the context of its errors (Error::context()).
inline constexpr std::string_view kLookupDomainContext = "failed to lookup domain";
inline constexpr std::string_view kCreateStreamContext = "failed to create stream";
inline constexpr std::string_view kOpenConsoleContext = "failed to open console";

// A change of a VM's run state.
enum class VMAction { kStart, kStop, kReboot, kForceStop, kPause, kResume };

// The action named "start", "stop", "reboot", "force-stop", "pause" or "resume"; nullopt for any other text.
std::optional<VMAction> ParseVMAction(std::string_view name);

// CPU use figures of running VMs by UUID (percent, as the listing computes it).
using CPUFigures = std::unordered_map<std::string, double>;

// Virtual machines: listing, details, creation, deletion, run state, devices,
// guest agent and serial console. VMs are named by UUID unless said.
class DomainsInterface {
 public:
  virtual ~DomainsInterface() = default;

  // Every defined VM with its state, figures and addresses.
  virtual Result<std::vector<core::VM_Summary>> GetVMSummaries() = 0;
  // The listing with the CPU use of each running VM that `known` has a
  // figure for taken from there; the others are sampled as usual. The client
  // skips its one-second sample when every running VM has a figure.
  virtual Result<std::vector<core::VM_Summary>> GetVMSummariesWithCPU(const CPUFigures& known) = 0;
  // The VM's summary, definition, disks and interfaces (kNotFound when unknown).
  virtual Result<core::VM_Detailed> GetVMDetails(const std::string& uuid) = 0;
  // Defines and starts a VM with its disk, seed image and interfaces; the details of the new VM.
  virtual Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig& config) = 0;
  // Defines a new VM named `name` from the template VM's definition, its first
  // disk copied at the state of the template's internal snapshot; the template
  // is left as it is. Gives the new VM's UUID.
  virtual Result<std::string> CreateVMFromTemplate(const std::string& template_uuid, const std::string& snapshot_name,
                                                   const std::string& name) = 0;
  // Stops and undefines the VM; with `delete_disks` also removes its own volumes.
  virtual Status DeleteVM(const std::string& uuid, bool delete_disks) = 0;
  // Changes the VM's run state and records it in the activity log.
  virtual Status PerformVMAction(const std::string& uuid, VMAction action) = 0;
  // Attaches the volume at `volume_path` as disk `target_device` (live and persistent).
  virtual Status AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                                const std::string& target_device) = 0;
  // Attaches an interface on network `network_name` with NIC model `model`.
  virtual Status AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                            const std::string& model) = 0;
  // Whether the VM's guest agent answers.
  virtual Result<bool> CheckGuestAgentStatus(const std::string& uuid) = 0;
  // The guest agent's state text of the VM named `name`.
  virtual Result<std::string> GetGuestAgentStatus(const std::string& name) = 0;
  // Installs the guest agent inside the running VM.
  virtual Status InstallGuestAgent(const std::string& uuid) = 0;
  // The pty path of the VM's serial console.
  virtual Result<std::string> GetVMSerialConsolePath(const std::string& uuid) = 0;
  // The serial console of the domain named `name` (exact name; no listing).
  // Errors, each wrapping libvirt's: "failed to lookup domain: <cause>" (of kind
  // kNotFound when there is no such domain), "failed to create stream: <cause>",
  // "failed to open console: <cause>" (the domain is not running, or its console is
  // in use).
  virtual Result<std::unique_ptr<ByteChannel>> OpenConsole(const std::string& name) = 0;
  // The same console on a non-blocking stream driven by the libvirt event
  // loop (for a server that keeps no thread per session). Same errors.
  virtual Result<std::unique_ptr<AsyncConsole>> OpenAsyncConsole(const std::string& name) = 0;
  // Removes the disk of that target device ("vdb") from the running VM and
  // from its definition, whichever holds it (live and config detach); a VM
  // that is not running loses it from its definition. Not-found kind when the
  // VM has no such disk.
  virtual Status DetachDiskFromVM(const std::string& uuid, const std::string& target_device) = 0;
  // The same for the network interface of that MAC address (letter case ignored).
  virtual Status DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) = 0;
  // Whether the VM's graphical display can be opened now. Errors, of kind
  // kConflict: "VM is not running", "VM has no graphical display" (its
  // definition has none), "graphical display not available over <transport>"
  // (a remote connection); the lookup's of kind kNotFound.
  virtual Status CheckVMDisplay(const std::string& uuid) = 0;
  // A connected socket to the VM's first graphical display, speaking RFB
  // from its first byte (virDomainOpenGraphicsFD); the caller owns it. The
  // CheckVMDisplay refusals, or "failed to open graphical display: <cause>".
  virtual Result<core::UniqueFd> OpenVMDisplay(const std::string& uuid) = 0;
  // The current screen (virDomainScreenshot of the first screen). Errors as
  // CheckVMDisplay's, but a VM without a display in its definition is
  // refused only when the hypervisor has no screen for it; else "failed to
  // take screenshot: <cause>".
  virtual Result<ScreenImageBytes> GetVMScreenshot(const std::string& uuid) = 0;
};

}  // namespace tovik::libvirtclient
