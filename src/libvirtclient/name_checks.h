#pragma once

// The checks that a new object's name is free, made before the call that
// would create it: a taken name is the caller's mistake (kind kConflict),
// never a hypervisor failure.

#include <libvirt/libvirt.h>

#include <string>

#include "core/result.h"

namespace tovik::libvirtclient {

// "a VM named <name> already exists".
core::Status CheckDomainNameFree(virConnectPtr connection, const std::string& name);
// "a network named <name> already exists".
core::Status CheckNetworkNameFree(virConnectPtr connection, const std::string& name);
// "a volume named <name> already exists in pool <pool>".
core::Status CheckVolumeNameFree(virStoragePoolPtr pool, const std::string& name);
// "a snapshot named <name> already exists".
core::Status CheckSnapshotNameFree(virDomainPtr domain, const std::string& name);

}  // namespace tovik::libvirtclient
