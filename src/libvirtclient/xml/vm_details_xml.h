#pragma once

// What the VM details read from a domain's XML.

#include <string_view>

#include "core/records.h"

namespace tovik::libvirtclient {

// Fills Disks, Nics and OS from the XML, in document order. A text that does
// not parse leaves the record as it is.
void applyDomainXML(core::VM_Detailed& details, std::string_view xml);

}  // namespace tovik::libvirtclient
