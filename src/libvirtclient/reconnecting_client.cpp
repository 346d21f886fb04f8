#include "libvirtclient/reconnecting_client.h"

#include <libvirt/libvirt.h>

#include "libvirtclient/event_loop.h"

namespace tovik::libvirtclient {

ReconnectingClient::ReconnectingClient(ConnectionSettings settings, std::shared_ptr<Client> first)
    : keeper_(std::move(settings), std::move(first)) {}

Result<std::unique_ptr<ReconnectingClient>> NewReconnectingClient(const std::string& uri,
                                                                  const std::string& iso_pool_name,
                                                                  const std::string& template_pool_name) {
  // libvirt needs its event loop registered before a connection is opened for that connection to
  // deliver events, so this precedes NewClient.
  StartEventLoop();
  auto first = NewClient(uri, iso_pool_name, template_pool_name);
  // The first connection has to succeed: without it no ReconnectingClient is made.
  if (!first) return first.error();
  // The keeper gets the same three values the first client was made with.
  ConnectionSettings settings{.uri = uri, .iso_pool_name = iso_pool_name, .template_pool_name = template_pool_name};
  return std::make_unique<ReconnectingClient>(std::move(settings), std::shared_ptr<Client>(std::move(*first)));
}

// The return type is that of the lambda, a Status or some Result. Both can be built from an error,
// which lets one template return the failure of Acquire for either kind. The local link stays in
// scope until the call and the check of its error are over.
template <typename Call>
auto ReconnectingClient::run(Call call) -> decltype(call(std::declval<Client&>())) {
  auto link = keeper_.Acquire();
  if (!link) return link.error();
  auto result = call((*link)->client());
  // The link that was used goes along with the error, since another one may be current by now. The
  // caller sees what Checked returns, not the raw error.
  if (!result) return keeper_.Checked(**link, result.error());
  return result;
}

Status ReconnectingClient::Close() { return keeper_.Close(); }

// Read from the keeper without acquiring a link, so it does not fail for want of a connection.
std::vector<core::ActivityEvent> ReconnectingClient::GetActivity() { return keeper_.activity()->Get(); }

// The host's interfaces are read without libvirt: no connection is needed.
Result<core::OptionalList<core::SystemInterface>> ReconnectingClient::GetSystemInterfaces() {
  // A failure on the current link is returned without Checked, because it says nothing about the
  // libvirt connection. Without a current link, run acquires one to get at a client.
  auto link = keeper_.Current();
  if (!link) return run([](Client& client) { return client.GetSystemInterfaces(); });
  return link->client().GetSystemInterfaces();
}

std::unique_ptr<ConnectionWatch> ReconnectingClient::WatchConnection(const std::function<void()>& on_lost) {
  return keeper_.Watch(on_lost);
}

// Capturing by reference is enough here and in the methods below: run finishes the call before it
// returns, so the arguments outlive the lambda.
Status ReconnectingClient::AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                                          const std::string& target_device) {
  return run([&](Client& client) { return client.AttachDiskToVM(uuid, volume_path, target_device); });
}

Status ReconnectingClient::AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                                      const std::string& model) {
  return run([&](Client& client) { return client.AttachNetworkInterfaceToVM(uuid, network_name, model); });
}

Result<bool> ReconnectingClient::CheckGuestAgentStatus(const std::string& uuid) {
  return run([&](Client& client) { return client.CheckGuestAgentStatus(uuid); });
}

// An error does not prove that nothing happened: the client defines the network before it starts
// it, and neither step is undone or repeated here.
Status ReconnectingClient::CreateNetwork(const std::string& network_name, const std::string& bridge_name) {
  return run([&](Client& client) { return client.CreateNetwork(network_name, bridge_name); });
}

// All libvirt calls the client makes for this one operation share the link acquired at its start.
Result<core::VM_Detailed> ReconnectingClient::CreateVM(const core::VMCreationConfig& config) {
  return run([&](Client& client) { return client.CreateVM(config); });
}

Result<std::string> ReconnectingClient::CreateVMFromTemplate(const std::string& template_uuid,
                                                             const std::string& snapshot_name,
                                                             const std::string& name) {
  return run([&](Client& client) { return client.CreateVMFromTemplate(template_uuid, snapshot_name, name); });
}

Result<core::Snapshot> ReconnectingClient::CreateVMSnapshot(const std::string& uuid,
                                                            const core::CreateSnapshotRequest& request) {
  return run([&](Client& client) { return client.CreateVMSnapshot(uuid, request); });
}

Status ReconnectingClient::CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) {
  return run([&](Client& client) { return client.CreateVolume(pool_name, config); });
}

Status ReconnectingClient::DeleteImage(const std::string& image_name) {
  return run([&](Client& client) { return client.DeleteImage(image_name); });
}

Status ReconnectingClient::DeleteNetwork(const std::string& network_name) {
  return run([&](Client& client) { return client.DeleteNetwork(network_name); });
}

Status ReconnectingClient::DeleteVM(const std::string& uuid, bool delete_disks) {
  return run([&](Client& client) { return client.DeleteVM(uuid, delete_disks); });
}

Status ReconnectingClient::DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) {
  return run([&](Client& client) { return client.DeleteVMSnapshot(uuid, snapshot_name); });
}

Status ReconnectingClient::DeleteVolume(const std::string& pool_name, const std::string& volume_name) {
  return run([&](Client& client) { return client.DeleteVolume(pool_name, volume_name); });
}

Status ReconnectingClient::DetachDiskFromVM(const std::string& uuid, const std::string& target_device) {
  return run([&](Client& client) { return client.DetachDiskFromVM(uuid, target_device); });
}

Status ReconnectingClient::DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) {
  return run([&](Client& client) { return client.DetachNetworkInterfaceFromVM(uuid, mac_address); });
}

Result<DomainStatsSnapshot> ReconnectingClient::GetAllDomainStats() {
  return run([](Client& client) { return client.GetAllDomainStats(); });
}

Result<std::string> ReconnectingClient::GetGuestAgentStatus(const std::string& name) {
  return run([&](Client& client) { return client.GetGuestAgentStatus(name); });
}

Result<core::HostResources> ReconnectingClient::GetHostResources() {
  return run([&](Client& client) { return client.GetHostResources(); });
}

Result<core::HostStatus> ReconnectingClient::GetHostStatus() {
  return run([&](Client& client) { return client.GetHostStatus(); });
}

// No pool name is passed, since the client holds the name of its ISO pool; GetTemplates works the
// same way with the template pool.
Result<std::vector<core::Image>> ReconnectingClient::GetISOs() {
  return run([&](Client& client) { return client.GetISOs(); });
}

Result<std::vector<core::Image>> ReconnectingClient::GetImages() {
  return run([&](Client& client) { return client.GetImages(); });
}

Result<std::vector<core::Network>> ReconnectingClient::GetNetworks() {
  return run([&](Client& client) { return client.GetNetworks(); });
}

Result<std::vector<core::StoragePool>> ReconnectingClient::GetStoragePools() {
  return run([&](Client& client) { return client.GetStoragePools(); });
}

Result<std::vector<core::Image>> ReconnectingClient::GetTemplates() {
  return run([&](Client& client) { return client.GetTemplates(); });
}

// VMs are addressed by UUID text and not by a libvirt handle, which belongs to a single connection
// and could not be used on another.
Result<core::VM_Detailed> ReconnectingClient::GetVMDetails(const std::string& uuid) {
  return run([&](Client& client) { return client.GetVMDetails(uuid); });
}

// Disk or interface counters that cannot be read do not reach run as a failure, so they cause no
// check of the connection.
Result<core::PerformanceSample> ReconnectingClient::GetVMPerformance(const std::string& uuid) {
  return run([&](Client& client) { return client.GetVMPerformance(uuid); });
}

Result<std::string> ReconnectingClient::GetVMSerialConsolePath(const std::string& uuid) {
  return run([&](Client& client) { return client.GetVMSerialConsolePath(uuid); });
}

Result<std::vector<core::Snapshot>> ReconnectingClient::GetVMSnapshots(const std::string& uuid) {
  return run([&](Client& client) { return client.GetVMSnapshots(uuid); });
}

Result<std::vector<core::VM_Summary>> ReconnectingClient::GetVMSummaries() {
  return run([&](Client& client) { return client.GetVMSummaries(); });
}

Result<std::vector<core::VM_Summary>> ReconnectingClient::GetVMSummariesWithCPU(const CPUFigures& known) {
  return run([&](Client& client) { return client.GetVMSummariesWithCPU(known); });
}

Result<std::vector<core::Volume>> ReconnectingClient::GetVolumes(const std::string& pool_name) {
  return run([&](Client& client) { return client.GetVolumes(pool_name); });
}

// The link stays held while the file is copied, which can take long for a large image.
Result<core::Image> ReconnectingClient::ImportImageFromPath(const std::string& path) {
  return run([&](Client& client) { return client.ImportImageFromPath(path); });
}

// Differs from ImportImageFromPath only in the transfer asked for; the checks on path and name are
// the same.
Result<core::Image> ReconnectingClient::ImportImageByMoving(const std::string& path) {
  return run([&](Client& client) { return client.ImportImageByMoving(path); });
}

Status ReconnectingClient::InstallGuestAgent(const std::string& uuid) {
  return run([&](Client& client) { return client.InstallGuestAgent(uuid); });
}

// Only the opening runs under run. Later reads and writes go to the returned channel directly, so
// their failures do not pass through Checked here.
Result<std::unique_ptr<ByteChannel>> ReconnectingClient::OpenConsole(const std::string& name) {
  return run([&](Client& client) { return client.OpenConsole(name); });
}

Status ReconnectingClient::PerformVMAction(const std::string& uuid, const std::string& action) {
  return run([&](Client& client) { return client.PerformVMAction(uuid, action); });
}

Status ReconnectingClient::RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) {
  return run([&](Client& client) { return client.RevertToVMSnapshot(uuid, snapshot_name); });
}

// Every failure from the client goes through Checked, even one unrelated to the connection, such
// as the invalid action "pause". A restart whose second half fails leaves the network stopped, as
// run does not try again.
Status ReconnectingClient::UpdateNetwork(const std::string& network_name, const std::string& action) {
  return run([&](Client& client) { return client.UpdateNetwork(network_name, action); });
}

// The arguments go on unexamined, so a wrong pool or volume name shows up only as a failure from
// the client.
Status ReconnectingClient::UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                                        const core::VolumeConfig& config) {
  return run([&](Client& client) { return client.UpdateVolume(pool_name, volume_name, config); });
}

Status ReconnectingClient::CheckVMDisplay(const std::string& uuid) {
  return run([&](Client& client) { return client.CheckVMDisplay(uuid); });
}

Result<core::UniqueFd> ReconnectingClient::OpenVMDisplay(const std::string& uuid) {
  return run([&](Client& client) { return client.OpenVMDisplay(uuid); });
}

Result<ScreenImageBytes> ReconnectingClient::GetVMScreenshot(const std::string& uuid) {
  return run([&](Client& client) { return client.GetVMScreenshot(uuid); });
}

}  // namespace tovik::libvirtclient
