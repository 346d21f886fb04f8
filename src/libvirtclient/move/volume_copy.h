#pragma once

// One volume copied between two hosts: libvirt's download stream from the
// source into its upload stream to the target, holes sent as holes, never
// through a local file; then the target's copy read back and its SHA-256
// compared with the source's.

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient::move {

// Told the bytes (data and holes) done so far of this copy.
using CopyProgress = std::function<void(std::uint64_t bytes_done)>;

// Errors: libvirt's, kMoveCancelled when `cancel` was set, "the copy of
// volume V differs from its source" when the checksums differ.
core::Status CopyVolume(virConnectPtr source, virStorageVolPtr from, virConnectPtr target, virStorageVolPtr to,
                        const CopyProgress& progress, const std::atomic<bool>& cancel);

}  // namespace tovik::libvirtclient::move
