#include <libvirt/virterror.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

#include <pugixml.hpp>

#include "core/xml_text.h"
#include "host/file_copy.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/image_library_records.h"
#include "libvirtclient/pool_images.h"
#include "libvirtclient/volume_upload.h"

namespace tovik::libvirtclient {

namespace {

bool pathIsMissing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// Only a regular file (symbolic links followed) is copied: a folder, a device
// or a pipe would fail half-way or never end.
bool isOtherThanRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// "." and ".." would name the library folder or its parent, not a file in it.
bool isFolderName(const std::string& name) { return name == "." || name == ".."; }

Result<StorageVolPtr> createImportVolume(virStoragePoolPtr pool, const std::string& name) {
  const std::string xml = importVolumeXML(name, kManagedPoolPath);
  StorageVolPtr volume(virStorageVolCreateXML(pool, xml.c_str(), 0));
  if (!volume) return LastError().Wrap("failed to create volume");
  return volume;
}

// A name libvirt already lists: its own refusal of a second volume of that
// name is the answer (a volume created after all, the name having gone in
// between, is removed again).
core::Error takenNameError(virStoragePoolPtr pool, const std::string& name) {
  auto created = createImportVolume(pool, name);
  if (!created) return created.error().WithKind(core::ErrorKind::kConflict);
  if (virStorageVolDelete(created->get(), 0) < 0) virResetLastError();
  return core::Error("failed to create volume: storage volume '" + name + "' exists already",
                     core::ErrorKind::kConflict);
}

// The folder of a directory pool, from its description.
Result<std::string> poolFolder(virStoragePoolPtr pool) {
  const std::string xml = TakeString(virStoragePoolGetXMLDesc(pool, 0));
  if (xml.empty()) return LastError().Wrap("failed to read pool folder");
  pugi::xml_document document;
  document.load_buffer(xml.data(), xml.size());
  std::string folder = document.select_node("/pool/target/path").node().text().get();
  if (folder.empty()) return core::Error("failed to read pool folder: the pool has no target path");
  return folder;
}

// The volume of a file just put into the pool's folder. A refresh makes
// libvirt read it; a driver that keeps no files (the test driver) learns of
// it by a volume creation instead. On failure the file is removed again.
Result<StorageVolPtr> volumeOfPlacedFile(virStoragePoolPtr pool, const std::string& name, const std::string& file) {
  if (virStoragePoolRefresh(pool, 0) < 0) virResetLastError();
  StorageVolPtr found(virStorageVolLookupByName(pool, name.c_str()));
  if (found) return found;
  virResetLastError();
  auto created = createImportVolume(pool, name);
  if (!created) ::unlink(file.c_str());
  return created;
}

Result<core::Image> importedImage(virStorageVolPtr volume, const std::string& name, const std::string& path) {
  virStorageVolInfo info{};
  if (virStorageVolGetInfo(volume, &info) < 0) return LastError().Wrap("failed to get volume info");
  return core::Image{.ID = name,
                     .Name = name,
                     .Pool = kManagedPoolName,
                     .Path = path,
                     .SizeB = info.capacity,
                     .Type = imageTypeForName(name)};
}

}  // namespace

std::string imageNameFromPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string importVolumeXML(const std::string& name, const std::string& directory) {
  const std::string escaped = core::EscapeXML(name);
  return "<volume>\n"
         "      <name>" +
         escaped +
         "</name>\n"
         "      <capacity unit=\"bytes\">0</capacity>\n"
         "      <target>\n"
         "        <path>" +
         core::EscapeXML(directory) + "/" + escaped +
         "</path>\n"
         "      </target>\n"
         "    </volume>";
}

Result<core::Image> Client::ImportImageFromPath(const std::string& path) {
  return run([&]() -> Result<core::Image> { return importImage(path, ImportTransfer::kCopy); });
}

Result<core::Image> Client::ImportImageByMoving(const std::string& path) {
  return run([&]() -> Result<core::Image> { return importImage(path, ImportTransfer::kMove); });
}

void RemoveAbandonedImports(virConnectPtr connection) {
  auto pool = lookupManagedPool(connection);
  if (!pool) {
    virResetLastError();
    return;
  }
  auto folder = poolFolder(pool->get());
  if (!folder) {
    virResetLastError();
    return;
  }
  host::RemoveAbandonedPartialFiles(*folder);
  // A refresh during such an import may have listed its hidden file, and an
  // import killed between its rename and its refresh left a whole image that
  // libvirt does not list yet.
  if (virStoragePoolRefresh(pool->get(), 0) < 0) virResetLastError();
}

Result<core::Image> Client::importImage(const std::string& path, ImportTransfer transfer) {
  if (pathIsMissing(path)) return core::Error("source path does not exist: " + path, core::ErrorKind::kNotFound);
  if (isOtherThanRegularFile(path)) {
    return core::Error("not a regular file: " + path, core::ErrorKind::kInvalidArgument);
  }
  auto pool = lookupManagedPool(connection());
  if (!pool) return pool.error();
  const std::string requested_name = imageNameFromPath(path);
  if (isFolderName(requested_name) || host::IsPartialFileName(requested_name))
    return core::Error("failed to create volume: invalid image name: " + requested_name,
                       core::ErrorKind::kInvalidArgument);
  if (StorageVolPtr existing(virStorageVolLookupByName(pool->get(), requested_name.c_str())); existing) {
    return takenNameError(pool->get(), requested_name);
  }
  virResetLastError();
  if (remote()) {
    // The pool's folder is on the hypervisor's host: the bytes go through libvirt.
    auto uploaded = UploadFileAsVolume(pool->get(), requested_name, path);
    if (!uploaded) return uploaded.error();
    if (transfer == ImportTransfer::kMove) ::unlink(path.c_str());
    std::string remote_path = TakeString(virStorageVolGetPath(uploaded->get()));
    if (remote_path.empty()) return LastError().Wrap("failed to get volume path");
    return importedImage(uploaded->get(), requested_name, remote_path);
  }
  auto folder = poolFolder(pool->get());
  if (!folder) return folder.error();
  // The file is complete under its name before libvirt sees it: a process
  // killed half-way leaves only a hidden partial file, never a short image.
  const std::string file = *folder + "/" + requested_name;
  const host::Transfer how = transfer == ImportTransfer::kMove ? host::Transfer::kMove : host::Transfer::kCopy;
  if (Status placed = host::PlaceFile(path, file, kManagedPoolPath, how); !placed) {
    if (placed.error().kind() == core::ErrorKind::kConflict) return placed.error().Wrap("failed to create volume");
    return placed.error().Wrap("failed to copy file");
  }
  auto volume = volumeOfPlacedFile(pool->get(), requested_name, file);
  if (!volume) return volume.error();
  const char* name = virStorageVolGetName(volume->get());
  if (name == nullptr) return LastError().Wrap("failed to get volume name");
  std::string volume_path = TakeString(virStorageVolGetPath(volume->get()));
  if (volume_path.empty()) return LastError().Wrap("failed to get volume path");
  return importedImage(volume->get(), name, volume_path);
}

}  // namespace tovik::libvirtclient
