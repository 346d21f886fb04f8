#pragma once

// Volumes of a storage pool as Image records.

#include <libvirt/libvirt.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {

// "iso" when the lower-cased name ends in ".iso", else "template".
std::string imageTypeForName(std::string_view name);

// Every volume of the pool in libvirt's order, without refreshing the pool
// first; `pool_name` fills each record's Pool. Failure: "failed to list
// volumes: <cause>". Name, path or size that cannot be read stay empty. The
// hidden files of imports still being copied are left out.
core::Result<std::vector<core::Image>> listPoolImages(virStoragePoolPtr pool, const std::string& pool_name);

}  // namespace tovik::libvirtclient
