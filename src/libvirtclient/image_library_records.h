#pragma once

// The managed image library's records and documents: Images from its volumes, the
// volume description of an import, and the sweep of abandoned imports.

#include <libvirt/libvirt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

// The pool "tovik-image-library"; failure: "managed image pool not found: <cause>".
core::Result<StoragePoolPtr> lookupManagedPool(virConnectPtr connection);

// The Image of a managed pool volume; nullopt when its info cannot be read.
std::optional<core::Image> managedImageFrom(virStorageVolPtr volume);

// The Images of the volumes, in order, without those whose info cannot be read.
std::vector<core::Image> managedImagesFrom(const std::vector<StorageVolPtr>& volumes);

// Removes the hidden partial files that imports killed before their end left
// in the managed pool's folder (those no live import holds), then refreshes
// the pool so that libvirt's list matches the folder. Failures are not
// reported: the next start tries again.
void RemoveAbandonedImports(virConnectPtr connection);

// The part of the path after its last "/" (the whole path when it has none).
std::string imageNameFromPath(std::string_view path);

// The seven-line volume description of an import: name escaped, path
// "<directory>/<name>", no line feed after the last line.
std::string importVolumeXML(const std::string& name, const std::string& directory);

}  // namespace tovik::libvirtclient
