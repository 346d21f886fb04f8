#pragma once

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <string>

#include "core/result.h"

namespace tovik::libvirtclient {

// Who makes the pool's folder: this process (the hypervisor runs here) or
// libvirt's pool build on the hypervisor's own host.
enum class PoolFolder { kHere, kOnHypervisor };

// Makes sure the managed image pool exists, is persistent, autostarted and
// running; creates it (and its directory) when the lookup fails.
core::Status EnsureManagedPool(virConnectPtr connection, PoolFolder folder = PoolFolder::kHere);

// Creates a directory and its missing parents with mode 0755. A failure names
// the directory that could not be made: "mkdir /var/lib/tovik: permission
// denied", "mkdir /srv/file: not a directory".
core::Status MakeDirectoryTree(const std::string& path);

// The pool definition: eleven lines, no line feed after the last.
std::string ManagedPoolXML(const std::string& name, const std::string& path);

}  // namespace tovik::libvirtclient
