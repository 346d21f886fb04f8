#pragma once

// The cloud image catalogue and its downloader: a fixed list of entries and a
// local folder into which an entry is downloaded as "<id>.qcow2".

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "imagerepository/cloud_image.h"

namespace tovik::imagerepository {

inline constexpr std::string_view kDefaultStoragePath = "/var/lib/tovik/image-repository";

// Bytes received so far and the length the server announced (-1 when none).
using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;

class ImageRepository {
 public:
  ImageRepository(std::string storage_path, std::vector<CloudImage> images);

  const std::string& StoragePath() const { return storage_path_; }
  const std::vector<CloudImage>& GetImages() const { return images_; }

  // Downloads the entry to "<id>.qcow2.part", verifies it where the entry has a
  // checksum list, then renames it to "<id>.qcow2". A failure leaves no file.
  // The partial file is locked while the download runs: a second download of
  // the same entry meanwhile fails ("failed to create file: lock <path>: ...",
  // kConflict) and leaves it alone.
  // When `cancelled` turns true the transfer ends within about a second with
  // "download error: download cancelled".
  core::Status DownloadImage(std::string_view id, const ProgressCallback& progress = {},
                             const std::atomic<bool>* cancelled = nullptr) const;

  // Removes the partial files ("*.qcow2.part") of downloads that were killed
  // before they ended, leaving those of running downloads; returns their names.
  std::vector<std::string> RemoveAbandonedDownloads() const;

  // True when "<id>.qcow2" exists in the storage folder. Identifiers that are
  // not a plain file name (empty, ".", "..", containing '/') are never downloaded.
  bool IsImageDownloaded(std::string_view id) const;

  // The storage folder joined with "<id>.qcow2", whether or not the file exists.
  std::string GetDownloadedImagePath(std::string_view id) const;

 private:
  const CloudImage* findImage(std::string_view id) const;

  std::string storage_path_;
  std::vector<CloudImage> images_;
};

// The repository in kDefaultStoragePath with the built-in catalogue. For tests
// only: when kTestCatalogueVariable names a JSON file {"storage_path": "...",
// "images": [<entries>]}, that folder and those entries are used instead (an
// unreadable file is reported on standard error and the built-in list is used).
ImageRepository NewImageRepository();

// Test-only: the environment variable that replaces the catalogue.
inline constexpr const char* kTestCatalogueVariable = "TOVIK_TEST_CATALOGUE";

}  // namespace tovik::imagerepository
