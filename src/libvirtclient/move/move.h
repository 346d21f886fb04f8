#pragma once

// Moving a VM from one libvirt host to another over two connections.
//
// Live (running VM): the disks' volumes are made first in the target's pools
// of the same names (same names, formats and sizes), read-only disks (the
// seed ISO) are copied there as files, then one peer-to-peer migration with
// non-shared disks copies memory and writable disks while the guest runs.
// Cold (stopped VM): every disk's volume is copied between the hosts with
// libvirt's download and upload streams (sparse), checked by its SHA-256, then
// the VM is defined on the target and undefined on the source.
// Success removes the source's volumes; any failure or a cancel leaves the
// source as it was and removes what was made on the target.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "libvirtclient/connect_ptr.h"

namespace tovik::libvirtclient::move {

struct MoveRequest {
  std::string vm;          // the VM's name on the source
  std::string target_uri;  // the target's libvirt URI as the source daemon reaches it
  std::string source_uri;  // the source's URI (its address, for a move to a host without one)
  // true: live (the VM must run), false: cold (the VM must be stopped),
  // unset: live when the VM runs, else cold.
  std::optional<bool> live;
};

struct MoveProgress {
  std::string phase;  // "preparing", "copying disks", "copying memory", "finishing"
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct MoveOutcome {
  std::uint64_t bytes_total = 0;
  std::int64_t downtime_ms = -1;  // live moves only; -1 when unknown
  std::string warning;            // the VM moved, but a source volume could not be removed
  bool live = false;
};

// Called from the moving thread, at least once a second while bytes move.
using ProgressCallback = std::function<void(const MoveProgress&)>;

// Moves `request.vm` from `source` to `target`. Setting `cancel` stops the
// move within a second (error kMoveCancelled, see IsCancelled). Errors: "VM NAME not found" (not found); "a live move
// needs a running VM" / "a cold move needs a stopped VM" (conflict); "storage pool P does not exist on the target host"
// and disks outside pools (invalid argument); "a VM named NAME already exists on the target host", "volume V already
// exists in pool P on the target host" (conflict); copy and migration failures with libvirt's error.
core::Result<MoveOutcome> MoveVM(_virConnect* source, _virConnect* target, const MoveRequest& request,
                                 const ProgressCallback& progress, const std::atomic<bool>& cancel);

// The message of the error a cancelled move gives.
inline constexpr const char* kMoveCancelled = "move cancelled";
inline bool IsCancelled(const core::Error& error) { return error.message() == kMoveCancelled; }

// The host part of a libvirt URI ("qemu+tcp://root@10.0.0.2:16509/system" →
// "10.0.0.2"), "" for a URI without one.
std::string HostOfURI(const std::string& uri);

// Opens a connection to `uri` (kUnavailable when it cannot).
core::Result<ConnectPtr> OpenHost(const std::string& uri);

}  // namespace tovik::libvirtclient::move
