#pragma once

// Pieces of the device attachment operations, exposed for their tests.

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {

// The file-backed virtio qcow2 disk element; values are escaped.
std::string buildDiskXML(const std::string& volume_path, const std::string& target_device);

// "bridge" when the first host interface of that name is a bridge, "direct"
// when it is physical, "network" otherwise.
std::string chooseInterfaceKind(const std::vector<core::SystemInterface>& host_interfaces,
                                const std::string& source_name);

// The interface element of a kind ("bridge", "direct" or "network"); values are escaped.
std::string buildInterfaceXML(const std::string& kind, const std::string& source_name, const std::string& model);

// The domain description with the element inserted before its last
// "</devices>"; errors "failed to parse domain XML: <cause>" and "could not find
// </devices> tag in domain XML".
core::Result<std::string> addInterfaceToXML(const std::string& domain_xml, const std::string& interface_xml);

}  // namespace tovik::libvirtclient
