#include "libvirtclient/volume_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error_text.h"
#include "core/unique_fd.h"
#include "core/xml_text.h"
#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

namespace {

// The stream's callbacks read the file at its own offset.
int readChunk(virStreamPtr /*stream*/, char* bytes, size_t size, void* opaque) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t got = ::read(fd, bytes, size);
    if (got >= 0 || errno != EINTR) return static_cast<int>(got);
  }
}

// Whether the file continues with data or a hole at the offset, and for how long.
int sectionAt(virStreamPtr /*stream*/, int* in_data, long long* length, void* opaque) {
  const int fd = *static_cast<int*>(opaque);
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  const off_t data = ::lseek(fd, here, SEEK_DATA);
  if (data < 0) {
    if (errno != ENXIO) return -1;
    // A hole up to the end (or the end itself).
    const off_t end = ::lseek(fd, 0, SEEK_END);
    *in_data = 0;
    *length = end > here ? end - here : 0;
  } else if (data > here) {
    *in_data = 0;
    *length = data - here;
  } else {
    const off_t hole = ::lseek(fd, here, SEEK_HOLE);
    if (hole < 0) return -1;
    *in_data = 1;
    *length = hole - here;
  }
  return ::lseek(fd, here, SEEK_SET) < 0 ? -1 : 0;
}

int skipHole(virStreamPtr /*stream*/, long long length, void* opaque) {
  const int fd = *static_cast<int*>(opaque);
  return ::lseek(fd, static_cast<off_t>(length), SEEK_CUR) < 0 ? -1 : 0;
}

std::string volumeXML(const std::string& name, std::uint64_t bytes) {
  return "<volume>\n  <name>" + core::EscapeXML(name) + "</name>\n  <capacity unit=\"bytes\">" + std::to_string(bytes) +
         "</capacity>\n  <allocation unit=\"bytes\">0</allocation>\n</volume>";
}

core::Status send(virStorageVolPtr volume, int fd, std::uint64_t bytes) {
  virConnectPtr connection = virStorageVolGetConnect(volume);
  StreamPtr stream(virStreamNew(connection, 0));
  if (!stream) return LastError().Wrap("failed to open upload stream");
  int file = fd;
  if (virStorageVolUpload(volume, stream.get(), 0, bytes, VIR_STORAGE_VOL_UPLOAD_SPARSE_STREAM) == 0) {
    if (virStreamSparseSendAll(stream.get(), readChunk, sectionAt, skipHole, &file) < 0) {
      core::Error failed = LastError().Wrap("failed to upload volume");
      (void)virStreamAbort(stream.get());
      return failed;
    }
  } else {
    // A daemon without sparse uploads takes every byte.
    virResetLastError();
    if (::lseek(fd, 0, SEEK_SET) < 0) return core::PathError("lseek", "upload source", errno);
    stream.reset(virStreamNew(connection, 0));
    if (!stream) return LastError().Wrap("failed to open upload stream");
    if (virStorageVolUpload(volume, stream.get(), 0, bytes, 0) < 0) return LastError().Wrap("failed to upload volume");
    if (virStreamSendAll(stream.get(), readChunk, &file) < 0) {
      core::Error failed = LastError().Wrap("failed to upload volume");
      (void)virStreamAbort(stream.get());
      return failed;
    }
  }
  if (virStreamFinish(stream.get()) < 0) return LastError().Wrap("failed to finish volume upload");
  return {};
}

}  // namespace

core::Result<StorageVolPtr> UploadFileAsVolume(virStoragePoolPtr pool, const std::string& name,
                                               const std::string& file) {
  core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    core::Error failed = core::PathError("open", file, error);
    return error == ENOENT ? failed.WithKind(core::ErrorKind::kNotFound) : failed;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return core::PathError("stat", file, errno);
  if (!S_ISREG(status.st_mode)) return core::Error("not a regular file: " + file, core::ErrorKind::kInvalidArgument);
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  if (StorageVolPtr existing(virStorageVolLookupByName(pool, name.c_str())); existing) {
    return core::Error("failed to create volume: storage volume '" + name + "' exists already",
                       core::ErrorKind::kConflict);
  }
  virResetLastError();
  const std::string xml = volumeXML(name, bytes);
  StorageVolPtr volume(virStorageVolCreateXML(pool, xml.c_str(), 0));
  if (!volume) return LastError().Wrap("failed to create volume");
  if (core::Status sent = send(volume.get(), fd.get(), bytes); !sent) {
    if (virStorageVolDelete(volume.get(), 0) < 0) virResetLastError();
    return sent.error();
  }
  // The pool reads the file's format (a qcow2 image is no longer raw).
  if (virStoragePoolRefresh(pool, 0) < 0) virResetLastError();
  StorageVolPtr refreshed(virStorageVolLookupByName(pool, name.c_str()));
  if (refreshed) return refreshed;
  virResetLastError();
  return volume;
}

}  // namespace tovik::libvirtclient
