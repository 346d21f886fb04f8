#pragma once

// Where a running VM's serial console lives on the host.

#include <string>

#include "core/result.h"

namespace tovik::libvirtclient {

// The source path of the first console, else the first serial port, whose
// type is exactly "pty" and whose path is not empty; "" when none has one.
core::Result<std::string> extractPTYPathFromXML(const std::string& domain_xml);

}  // namespace tovik::libvirtclient
