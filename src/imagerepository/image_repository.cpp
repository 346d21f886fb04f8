/*
 * Downloads catalogue entries into a storage folder and tells which of them are present.
 * DownloadImage checks the identifier, prepares the folder and refuses an existing image, then
 * hands over to fetchVerifyAndStore, which works on a partial file and renames it last. The folder
 * itself is the only record of what has been downloaded: nothing is cached, and each query looks
 * at the disk again.
 */
#include "imagerepository/image_repository.h"

#include <filesystem>

#include "core/write_lock.h"
#include "imagerepository/catalogue.h"
#include "imagerepository/checksum.h"
#include "imagerepository/downloader.h"
#include "imagerepository/files.h"

namespace tovik::imagerepository {
namespace {

constexpr unsigned kStorageMode = 0755;
// Added after the full name, so "x" is fetched as "x.qcow2.part", which IsImageDownloaded does not
// take for a finished image. RemoveAbandonedDownloads searches by the same suffix, so both uses
// have to stay in step.
constexpr std::string_view kPartialSuffix = ".part";

std::string localFileName(std::string_view id) { return std::string(id) + ".qcow2"; }

// An identifier names a file directly inside the storage folder.
bool isPlainFileName(std::string_view id) {
  // A slash or ".." could lead out of the storage folder, and a null character would cut the path
  // short once it is passed on as a C string.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Downloads into the partial file, verifies it and gives it its final name.
core::Status fetchVerifyAndStore(const CloudImage& image, const std::string& final_path, const std::string& file_name,
                                 const ProgressCallback& progress, const std::atomic<bool>* cancelled) {
  const std::string partial_path = final_path + std::string(kPartialSuffix);
  // Locked from before the first byte until after the rename: a second
  // download of the entry is refused instead of writing the same file, and a
  // partial file nobody holds is known to be a killed download's.
  auto claim = core::OpenLocked(partial_path, 0666);
  // Returns without removing anything, because the partial file may belong to a download that is
  // still running.
  if (!claim) return claim.error().Wrap("failed to create file");
  auto stored = fetchToFile(image.URL, partial_path, progress, cancelled);
  // From here each step runs only while stored holds success, so an image that fails its checksum
  // is not renamed. An entry without a checksum address goes straight to the rename.
  if (stored && !image.ChecksumURL.empty()) {
    if (auto verified = verifyChecksum(partial_path, image.ChecksumURL, file_name); !verified) {
      stored = verified.error().Wrap("checksum verification failed");
    }
  }
  if (stored) {
    if (auto renamed = renameFile(partial_path, final_path); !renamed) {
      stored = renamed.error().Wrap("failed to store image");
    }
  }
  // Reached after a failure of any step above, with the claim still in scope.
  if (!stored) removeFile(partial_path);
  return stored;
}

}  // namespace

ImageRepository::ImageRepository(std::string storage_path, std::vector<CloudImage> images)
    : storage_path_(std::move(storage_path)), images_(std::move(images)) {}

// Returns the first entry with this identifier, or null. The pointer refers into images_, so it is
// valid only as long as the repository lives and the list is left alone.
const CloudImage* ImageRepository::findImage(std::string_view id) const {
  for (const CloudImage& image : images_) {
    if (image.ID == id) return &image;
  }
  return nullptr;
}

core::Status ImageRepository::DownloadImage(std::string_view id, const ProgressCallback& progress,
                                            const std::atomic<bool>* cancelled) const {
  const CloudImage* image = findImage(id);
  if (image == nullptr || !isPlainFileName(id))
    return core::Error("image not found: " + std::string(id), core::ErrorKind::kNotFound);
  if (auto made = makeDirectories(storage_path_, kStorageMode); !made) {
    return made.error().Wrap("failed to create storage directory");
  }
  const std::string file_name = localFileName(id);
  const std::string final_path = GetDownloadedImagePath(id);
  // Checked before any network traffic, so asking again for a stored image costs one stat.
  if (fileExists(final_path)) return core::Error("image already exists: " + file_name, core::ErrorKind::kConflict);
  return fetchVerifyAndStore(*image, final_path, file_name, progress, cancelled);
}

std::vector<std::string> ImageRepository::RemoveAbandonedDownloads() const {
  return core::RemoveAbandonedTemporaries(storage_path_, "", kPartialSuffix);
}

bool ImageRepository::IsImageDownloaded(std::string_view id) const {
  // The name test comes first, so an identifier such as "../x" is answered with false without a
  // look at the disk.
  return isPlainFileName(id) && fileExists(GetDownloadedImagePath(id));
}

std::string ImageRepository::GetDownloadedImagePath(std::string_view id) const {
  // Normalising works on the text alone: "/srv/./img/" and "x" give "/srv/img/x.qcow2", whether or
  // not the folder exists.
  return (std::filesystem::path(storage_path_) / localFileName(id)).lexically_normal().string();
}

}  // namespace tovik::imagerepository
