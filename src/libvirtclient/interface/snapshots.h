#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// Internal snapshots of a VM named by UUID.
class SnapshotsInterface {
 public:
  virtual ~SnapshotsInterface() = default;

  // The VM's snapshots (at most a fixed number).
  virtual Result<std::vector<core::Snapshot>> GetVMSnapshots(const std::string& uuid) = 0;
  // Takes a snapshot named and described by `request`; the new snapshot.
  virtual Result<core::Snapshot> CreateVMSnapshot(const std::string& uuid,
                                                  const core::CreateSnapshotRequest& request) = 0;
  // Removes the snapshot (kNotFound when the VM has none of that name).
  virtual Status DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) = 0;
  // Returns the VM to the snapshot's state.
  virtual Status RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) = 0;
};

}  // namespace tovik::libvirtclient
