/*
 * Turns the domain XML into disk records and removes what each one refers to, either a file or a
 * storage volume. Both routes end in pathInsideDirectory, which decides by the resolved path
 * whether the item belongs to the managed directory. Nothing is returned to the caller: skipped
 * items and failed file removals become lines on settings.warnings, which must point to a stream,
 * and the loop goes on with the next disk.
 */
#include <libvirt/virterror.h>

#include <algorithm>
#include <pugixml.hpp>
#include <system_error>

#include "core/system_error_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_delete.h"

namespace tovik::libvirtclient {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeedSuffix = "-cloudinit.iso";

// Absolute and clean, without a trailing separator ("/a/b/" is "/a/b").
fs::path cleanAbsolute(const std::string& file) {
  // The error_code overload keeps a failing lookup of the working directory from throwing; the
  // text is then normalised as it was given.
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  fs::path clean = (error ? fs::path(file) : absolute).lexically_normal();
  // lexically_normal keeps a trailing separator, which shows up as an empty filename, and
  // parent_path drops it. The root has no filename either, so it is exempted by its own test.
  return clean.has_filename() || clean == clean.root_path() ? clean : clean.parent_path();
}

fs::path resolvedDirectory(const fs::path& directory) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and accepts a missing tail, so a
  // folder that is already gone can still be compared.
  fs::path resolved = fs::weakly_canonical(directory, error);
  return error ? directory.lexically_normal() : resolved;
}

// True when every component of `directory` starts `path` and `path` has more.
bool startsWithDirectory(const fs::path& path, const fs::path& directory) {
  // The comparison goes by whole components: "/data/pool2/x" does not start with "/data/pool",
  // though its text does. A path equal to the directory has nothing left over and is refused.
  auto [directory_end, path_rest] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return directory_end == directory.end() && path_rest != path.end();
}

bool isSeedImage(const fs::path& resolved, const std::string& domain_name, const DeleteSettings& settings) {
  // Without this test an empty name would match a file called just "-cloudinit.iso".
  if (domain_name.empty()) return false;
  // Compares the whole path, so for "vm1" only "vm1-cloudinit.iso" directly in the managed
  // directory matches, not one in a subfolder. Both sides have their folders resolved through
  // links.
  return resolved == resolvedDirectory(settings.managed_directory) / (domain_name + std::string(kSeedSuffix));
}

void removeDiskFile(const std::string& domain_name, const DiskSource& disk, const DeleteSettings& settings) {
  std::string shown = cleanAbsolute(disk.file).string();
  auto inside = pathInsideDirectory(disk.file, settings.managed_directory);
  if (!inside) {
    *settings.warnings << "Warning: Skipping deletion of disk file " << shown << " - not in known storage pool\n";
    return;
  }
  if (disk.device == "cdrom" && !isSeedImage(*inside, domain_name, settings)) return;  // shared media stay
  std::error_code error;
  // remove returns false without an error when the file does not exist. That case is turned into
  // an error here so that a missing file is warned about too.
  if (!fs::remove(*inside, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) {
    *settings.warnings << "Warning: Failed to delete disk file " << shown << ": remove " << shown << ": "
                       << core::SystemErrorText(error.value()) << "\n";
  }
}

void deleteDiskVolume(virConnectPtr connection, const std::string& domain_name, const DiskSource& disk,
                      const DeleteSettings& settings) {
  // A volume's seed is recognised by pool and volume name alone, before libvirt is asked for
  // anything.
  bool own_seed = disk.pool == kManagedPoolName && disk.volume == domain_name + std::string(kSeedSuffix);
  if (disk.device == "cdrom" && !own_seed) return;  // shared media stay
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, disk.pool.c_str()));
  StorageVolPtr volume(pool ? virStorageVolLookupByName(pool.get(), disk.volume.c_str()) : nullptr);
  if (!volume) {
    // A missing pool and a missing volume both end here. The error is cleared so that a later
    // LastError on this thread does not pick it up.
    virResetLastError();
    return;
  }
  std::string path = TakeString(virStorageVolGetPath(volume.get()));
  if (path.empty()) virResetLastError();
  // The volume's path decides, not the name of its pool, so a volume of any pool is refused when
  // it lies elsewhere.
  if (path.empty() || !pathInsideDirectory(path, settings.managed_directory)) {
    *settings.warnings << "Warning: Skipping deletion of volume " << disk.pool << "/" << disk.volume
                       << " - not in known storage pool\n";
    return;
  }
  if (virStorageVolDelete(volume.get(), 0) < 0) virResetLastError();
}

}  // namespace

std::optional<std::vector<DiskSource>> readDiskSources(std::string_view xml) {
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return std::nullopt;
  std::vector<DiskSource> disks;
  // pugixml answers a missing node or attribute with an empty value, so a disk without a source
  // gets empty strings and deleteDomainDisks passes over it.
  for (pugi::xml_node disk : document.document_element().child("devices").children("disk")) {
    pugi::xml_node source = disk.child("source");
    disks.push_back(DiskSource{.device = disk.attribute("device").value(),
                               .file = source.attribute("file").value(),
                               .pool = source.attribute("pool").value(),
                               .volume = source.attribute("volume").value(),
                               .read_only = static_cast<bool>(disk.child("readonly")),
                               .shareable = static_cast<bool>(disk.child("shareable"))});
  }
  return disks;
}

std::optional<fs::path> pathInsideDirectory(const std::string& file, const fs::path& directory) {
  fs::path clean = cleanAbsolute(file);
  fs::path name = clean.filename();
  if (file.empty() || name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the folder part is resolved. If the last component is itself a link, the result names the
  // link, and removing it leaves its target alone.
  fs::path resolved = resolvedDirectory(clean.parent_path()) / name;
  if (!startsWithDirectory(resolved, resolvedDirectory(directory))) return std::nullopt;
  return resolved;
}

void deleteDomainDisks(virConnectPtr connection, const std::string& domain_name, std::string_view xml,
                       const DeleteSettings& settings) {
  auto disks = readDiskSources(xml);
  if (!disks) return;
  for (const DiskSource& disk : *disks) {
    // Read-only and shareable disks may serve others; a CD-ROM (always
    // read-only) goes only when it is the VM's own seed image, checked below.
    if (disk.shareable || (disk.read_only && disk.device != "cdrom")) continue;
    // A file path takes precedence; pool and volume are looked at only when there is none.
    if (!disk.file.empty()) {
      removeDiskFile(domain_name, disk, settings);
    } else if (!disk.volume.empty() && !disk.pool.empty()) {
      deleteDiskVolume(connection, domain_name, disk, settings);
    }
  }
}

}  // namespace tovik::libvirtclient
