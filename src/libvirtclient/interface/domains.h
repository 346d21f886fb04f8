#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "libvirtclient/byte_channel.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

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
};

}  // namespace tovik::libvirtclient
