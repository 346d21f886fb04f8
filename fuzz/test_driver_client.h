/*
 * Stands between the server and a real libvirt client: most calls go to that client with their
 * arguments unchanged, and the rest are answered here without reaching it. Both kinds come back as
 * ordinary return values, so the handlers above need no special case for the fuzzer. What a
 * forwarded call changes in the test driver stays there for later inputs, until the harness builds
 * a new client on runs 0, 20000, 40000 and so on. A failure can therefore depend on inputs that
 * came before it.
 */
#pragma once

// The client the HTTP fuzz target serves from: the real client over libvirt's
// test driver, with two changes. The VM listing skips its one-second pause
// between the two CPU readings, and the calls that would write or read files
// of this host (new VMs and their seed images, disk deletion, image import
// and removal, the guest-agent install, consoles) are refused with an error,
// as a hypervisor that cannot do them would answer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/client_interface.h"
#include "libvirtclient/vm_listing.h"

namespace tovik::fuzz {

using core::Result;
using core::Status;

// A method added to the interface has to be sorted here: forward it if it stays within the libvirt
// connection, refuse it if it works on host files. The override on each method makes the compiler
// reject a signature that no longer matches the interface.
class TestDriverClient final : public libvirtclient::ClientInterface {
 public:
  // Takes sole ownership. The pointer must not be null, since the forwarding methods use it
  // unchecked; the harness tests the result of NewClient before moving the client in.
  explicit TestDriverClient(std::unique_ptr<libvirtclient::Client> real) : real_(std::move(real)) {}

  Status AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                        const std::string& target_device) override {
    return real_->AttachDiskToVM(uuid, volume_path, target_device);
  }
  Status AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                    const std::string& model) override {
    return real_->AttachNetworkInterfaceToVM(uuid, network_name, model);
  }
  Result<bool> CheckGuestAgentStatus(const std::string& uuid) override { return real_->CheckGuestAgentStatus(uuid); }
  Status Close() override { return real_->Close(); }
  Status CreateNetwork(const std::string& network_name, const std::string& bridge_name) override {
    return real_->CreateNetwork(network_name, bridge_name);
  }
  // The configuration is left unnamed because it is not looked at: valid or not, it gets the same
  // error.
  Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig&) override { return refused(); }
  Result<std::string> CreateVMFromTemplate(const std::string&, const std::string&, const std::string&) override {
    return refused();
  }
  Result<core::Snapshot> CreateVMSnapshot(const std::string& uuid,
                                          const core::CreateSnapshotRequest& request) override {
    return real_->CreateVMSnapshot(uuid, request);
  }
  Status CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) override {
    return real_->CreateVolume(pool_name, config);
  }
  Status DeleteImage(const std::string&) override { return refused(); }
  Status DeleteNetwork(const std::string& network_name) override { return real_->DeleteNetwork(network_name); }
  // With delete_disks set, the whole call is refused, not just the disk part, so the VM stays
  // defined as well. The literal false below keeps disk removal out of the forwarded call whatever
  // the caller passed.
  Status DeleteVM(const std::string& uuid, bool delete_disks) override {
    if (delete_disks) return refused();
    return real_->DeleteVM(uuid, false);
  }
  Status DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override {
    return real_->DeleteVMSnapshot(uuid, snapshot_name);
  }
  Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) override {
    return real_->DeleteVolume(pool_name, volume_name);
  }
  // Returns a bare list with no room for an error, so this call could not be refused the way the
  // others are.
  std::vector<core::ActivityEvent> GetActivity() override { return real_->GetActivity(); }
  Result<libvirtclient::DomainStatsSnapshot> GetAllDomainStats() override { return real_->GetAllDomainStats(); }
  Result<std::string> GetGuestAgentStatus(const std::string& name) override { return real_->GetGuestAgentStatus(name); }
  Result<core::HostResources> GetHostResources() override { return real_->GetHostResources(); }
  Result<core::HostStatus> GetHostStatus() override { return real_->GetHostStatus(); }
  Result<std::vector<core::Image>> GetISOs() override { return real_->GetISOs(); }
  Result<std::vector<core::Image>> GetImages() override { return real_->GetImages(); }
  Result<std::vector<core::Network>> GetNetworks() override { return real_->GetNetworks(); }
  Result<std::vector<core::StoragePool>> GetStoragePools() override { return real_->GetStoragePools(); }
  Result<core::OptionalList<core::SystemInterface>> GetSystemInterfaces() override {
    return real_->GetSystemInterfaces();
  }
  Result<std::vector<core::Image>> GetTemplates() override { return real_->GetTemplates(); }
  Result<core::VM_Detailed> GetVMDetails(const std::string& uuid) override { return real_->GetVMDetails(uuid); }
  Result<core::PerformanceSample> GetVMPerformance(const std::string& uuid) override {
    return real_->GetVMPerformance(uuid);
  }
  // Hands back only the path as text; opening the console is what OpenConsole refuses.
  Result<std::string> GetVMSerialConsolePath(const std::string& uuid) override {
    return real_->GetVMSerialConsolePath(uuid);
  }
  Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) override {
    return real_->GetVMSnapshots(uuid);
  }
  Result<std::vector<core::VM_Summary>> GetVMSummaries() override {
    // Calls the listing function directly with a pause that does nothing, so the two CPU readings
    // follow each other at once and the usage figures mean little. With a one-second pause, 20000
    // listing requests would spend over five and a half hours waiting.
    return libvirtclient::listVMSummaries(real_->connection(), [] {});
  }
  Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) override {
    return real_->GetVolumes(pool_name);
  }
  Result<core::Image> ImportImageFromPath(const std::string&) override { return refused(); }
  Result<core::Image> ImportImageByMoving(const std::string&) override { return refused(); }
  Status InstallGuestAgent(const std::string&) override { return refused(); }
  // The caller gets an error and no channel, so there is nothing to read from or close.
  Result<std::unique_ptr<libvirtclient::ByteChannel>> OpenConsole(const std::string&) override { return refused(); }
  Status PerformVMAction(const std::string& uuid, const std::string& action) override {
    return real_->PerformVMAction(uuid, action);
  }
  Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) override {
    return real_->RevertToVMSnapshot(uuid, snapshot_name);
  }
  Status UpdateNetwork(const std::string& network_name, const std::string& action) override {
    return real_->UpdateNetwork(network_name, action);
  }
  Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                      const core::VolumeConfig& config) override {
    return real_->UpdateVolume(pool_name, volume_name, config);
  }

 private:
  // Returns a plain Error, which converts to Status and to every Result type used above, so one
  // helper serves all the refused calls.
  static core::Error refused() {
    return core::Error("not done under the fuzzer: it would touch the host's files", core::ErrorKind::kUnavailable);
  }

  // Owns the connection the VM listing borrows. The harness destroys the server before this
  // object, because the server is built on a reference to it.
  std::unique_ptr<libvirtclient::Client> real_;
};

}  // namespace tovik::fuzz
