#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/name_checks.h"
#include "libvirtclient/storage_records.h"

namespace tovik::libvirtclient {

namespace {

// Gives a new volume that libvirt left owned by root the owner and group its
// pool declares. Silent: any failure ends the repair, the volume stays as is.
void repairOwnership(virStoragePoolPtr pool, virStorageVolPtr volume) {
  std::string path = TakeString(virStorageVolGetPath(volume));
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || status.st_uid != 0) return;
  std::string pool_xml = TakeString(virStoragePoolGetXMLDesc(pool, 0));
  std::optional<FileOwner> owner = declaredPoolOwner(pool_xml);
  if (!owner) return;
  while (::chown(path.c_str(), owner->user, owner->group) != 0 && errno == EINTR) {
  }
}

}  // namespace

Status Client::CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) {
  return run([&]() -> Status {
    StoragePoolPtr pool(virStoragePoolLookupByName(connection(), pool_name.c_str()));
    if (!pool) return LastError().Wrap("lookup pool");
    if (Status free = CheckVolumeNameFree(pool.get(), config.Name); !free) return free;
    const std::string xml = buildVolumeXML(config);
    StorageVolPtr volume(virStorageVolCreateXML(pool.get(), xml.c_str(), 0));
    if (!volume) return LastError().Wrap("create vol");
    repairOwnership(pool.get(), volume.get());
    virResetLastError();
    return {};
  });
}

}  // namespace tovik::libvirtclient
