#include "libvirtclient/errors.h"
#include "libvirtclient/move/steps.h"
#include "libvirtclient/move/volume_copy.h"

namespace tovik::libvirtclient::move {

core::Result<std::uint64_t> CopyDisks(const MoveContext& context, bool read_only_only) {
  std::uint64_t before = 0;
  for (const DiskVolume& disk : *context.disks) {
    if (read_only_only && !disk.read_only) continue;
    StoragePoolPtr pool(virStoragePoolLookupByName(context.source, disk.pool.c_str()));
    StorageVolPtr from(pool ? virStorageVolLookupByName(pool.get(), disk.name.c_str()) : nullptr);
    if (!from) return LastError().Wrap("volume " + disk.name + " on the source host");
    StorageVolPtr to = context.twins->Volume(disk);
    if (!to) return core::Error("volume " + disk.name + " was not made on the target host");
    auto copied = CopyVolume(
        context.source, from.get(), context.target, to.get(),
        [&](std::uint64_t done) { context.Report("copying disks", before + done); }, *context.cancel);
    if (!copied) return copied.error();
    before += disk.physical;
  }
  return before;
}

}  // namespace tovik::libvirtclient::move
