#pragma once

// The disks of a VM as volumes of storage pools, and their twins made on the
// target host.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient::move {

struct DiskVolume {
  std::string source_path;  // the disk's file on the source ("" for a type='volume' disk)
  std::string pool;
  std::string name;
  std::string format;  // "qcow2", "raw", "iso", ...
  std::uint64_t capacity = 0;
  std::uint64_t physical = 0;  // bytes of the file on the source
  bool read_only = false;      // copied as a file before a live move (not by the migration)
  std::string target_path;     // the made twin's path on the target
};

// The file and volume disks of the domain XML as volumes of `source`'s pools.
// Errors: a disk outside every pool, a volume with a backing file.
core::Result<std::vector<DiskVolume>> DiskVolumesOf(virConnectPtr source, const std::string& domain_xml);

// The domain XML with every file disk pointing at its twin's path.
core::Result<std::string> WithTargetPaths(const std::string& domain_xml, const std::vector<DiskVolume>& disks);

// The volumes made on the target; removes them when released unless kept.
class TargetVolumes {
 public:
  explicit TargetVolumes(virConnectPtr target) : target_(target) {}
  TargetVolumes(const TargetVolumes&) = delete;
  TargetVolumes& operator=(const TargetVolumes&) = delete;
  ~TargetVolumes();

  // Checks every pool and name first, then makes each twin (filling target_path).
  core::Status Create(std::vector<DiskVolume>& disks);
  StorageVolPtr Volume(const DiskVolume& disk) const;
  void Keep() { kept_ = true; }

 private:
  virConnectPtr target_;
  std::vector<StorageVolPtr> made_;
  bool kept_ = false;
};

// Removes the source's volumes of `disks` (after a move); the first failure is returned, the rest still tried.
core::Status DeleteSourceVolumes(virConnectPtr source, const std::vector<DiskVolume>& disks);

}  // namespace tovik::libvirtclient::move
