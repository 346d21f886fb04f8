#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<core::Snapshot> Client::CreateVMSnapshot(const std::string& /*uuid*/,
                                                const core::CreateSnapshotRequest& /*request*/) {
  return NotImplemented();
}

Status Client::DeleteVMSnapshot(const std::string& /*uuid*/, const std::string& /*snapshot_name*/) {
  return NotImplemented();
}

Result<std::vector<core::Snapshot>> Client::GetVMSnapshots(const std::string& /*uuid*/) { return NotImplemented(); }

Status Client::RevertToVMSnapshot(const std::string& /*uuid*/, const std::string& /*snapshot_name*/) {
  return NotImplemented();
}

}  // namespace tovik::libvirtclient
