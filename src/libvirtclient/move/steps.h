#pragma once

// The two kinds of move, after the common checks of MoveVM.

#include <atomic>
#include <vector>

#include "core/result.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/move/disks.h"
#include "libvirtclient/move/move.h"

namespace tovik::libvirtclient::move {

struct MoveContext {
  virConnectPtr source = nullptr;
  virConnectPtr target = nullptr;
  virDomainPtr domain = nullptr;  // on the source
  const MoveRequest* request = nullptr;
  std::string domain_xml;          // migratable (live) or inactive (cold), secure
  std::vector<DiskVolume>* disks;  // twins already made on the target
  TargetVolumes* twins = nullptr;
  const ProgressCallback* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t bytes_total = 0;

  void Report(const char* phase, std::uint64_t done) const {
    if (*progress) (*progress)(MoveProgress{phase, done, bytes_total});
  }
};

// Copies the disks with `read_only` (all: read_only_only false) to their
// twins; the bytes copied.
core::Result<std::uint64_t> CopyDisks(const MoveContext& context, bool read_only_only);

core::Result<MoveOutcome> LiveMove(const MoveContext& context);
core::Result<MoveOutcome> ColdMove(const MoveContext& context);

}  // namespace tovik::libvirtclient::move
