#pragma once

// Domain lookups of the VM operations: every failure reads "lookup domain: <cause>"
// and is of kind kNotFound.

#include <libvirt/libvirt.h>

#include <string>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

core::Result<DomainPtr> lookupDomainByUUID(virConnectPtr connection, const std::string& uuid);
core::Result<DomainPtr> lookupDomainByName(virConnectPtr connection, const std::string& name);

// The domain's libvirt name, or "" when it cannot be read.
std::string domainName(virDomainPtr domain);

}  // namespace tovik::libvirtclient
