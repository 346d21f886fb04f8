#include <libvirt/virterror.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/xml_text.h"
#include "host/file_copy.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/image_library_helpers.h"
#include "libvirtclient/pool_images.h"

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

// Copies (or moves) the source onto the new volume; on failure the volume is
// deleted again (a failure of that deletion is not reported).
Status fillVolume(virStorageVolPtr volume, const std::string& source, const std::string& volume_path, bool move) {
  Status copied = move ? host::MoveFile(source, volume_path, kManagedPoolPath)
                       : host::CopyFile(source, volume_path, kManagedPoolPath);
  if (copied) return {};
  if (virStorageVolDelete(volume, 0) < 0) virResetLastError();
  return copied.error().Wrap("failed to copy file");
}

Result<StorageVolPtr> createImportVolume(virStoragePoolPtr pool, const std::string& name) {
  const std::string xml = importVolumeXML(name, kManagedPoolPath);
  StorageVolPtr volume(virStorageVolCreateXML(pool, xml.c_str(), 0));
  if (!volume) return LastError().Wrap("failed to create volume");
  return volume;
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
  return importImage(path, ImportTransfer::kCopy);
}

Result<core::Image> Client::ImportImageByMoving(const std::string& path) {
  return importImage(path, ImportTransfer::kMove);
}

Result<core::Image> Client::importImage(const std::string& path, ImportTransfer transfer) {
  if (pathIsMissing(path)) return core::Error("source path does not exist: " + path, core::ErrorKind::kNotFound);
  if (isOtherThanRegularFile(path)) {
    return core::Error("not a regular file: " + path, core::ErrorKind::kInvalidArgument);
  }
  auto pool = lookupManagedPool(connection());
  if (!pool) return pool.error();
  const std::string requested_name = imageNameFromPath(path);
  if (isFolderName(requested_name))
    return core::Error("failed to create volume: invalid image name: " + requested_name,
                       core::ErrorKind::kInvalidArgument);
  auto volume = createImportVolume(pool->get(), requested_name);
  if (!volume) return volume.error();
  const char* name = virStorageVolGetName(volume->get());
  if (name == nullptr) return LastError().Wrap("failed to get volume name");
  std::string volume_path = TakeString(virStorageVolGetPath(volume->get()));
  if (volume_path.empty()) return LastError().Wrap("failed to get volume path");
  if (Status filled = fillVolume(volume->get(), path, volume_path, transfer == ImportTransfer::kMove); !filled)
    return filled.error();
  return importedImage(volume->get(), name, volume_path);
}

}  // namespace tovik::libvirtclient
