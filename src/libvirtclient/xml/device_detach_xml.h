#pragma once

// Finding and removing one device of a domain description: a disk by its
// target device ("vdb"), a network interface by its MAC address (letter case
// ignored). Exposed for their tests.

#include <optional>
#include <string>

#include "core/result.h"

namespace tovik::libvirtclient {

enum class DeviceKind { kDisk, kInterface };

// The device's element as text, or nullopt when the description has none of
// that key (or does not parse).
std::optional<std::string> findDeviceXML(const std::string& domain_xml, DeviceKind kind, const std::string& key);

// The description without that device; errors "failed to parse domain XML: <cause>"
// and, when it has no such device, the same text as deviceNotFound.
core::Result<std::string> removeDeviceFromXML(const std::string& domain_xml, DeviceKind kind, const std::string& key);

// "no disk with target vdb", "no network interface with MAC address 52:54:…" (not-found kind).
core::Error deviceNotFound(DeviceKind kind, const std::string& key);

}  // namespace tovik::libvirtclient
