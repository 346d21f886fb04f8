#pragma once

// A file of this machine written into a storage pool of the hypervisor's host
// through libvirt's volume upload stream: the way files reach a remote host,
// whose folders this process cannot write. Holes of a sparse file are sent
// as holes.

#include <libvirt/libvirt.h>

#include <string>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

// A new volume `name` in `pool` with the file's bytes; the volume is removed
// again when the upload fails. Errors: kConflict when the name is taken,
// kNotFound for a missing file.
core::Result<StorageVolPtr> UploadFileAsVolume(virStoragePoolPtr pool, const std::string& name,
                                               const std::string& file);

}  // namespace tovik::libvirtclient
