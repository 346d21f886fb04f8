#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// Disk images: the managed image library, ISOs and templates.
class ImagesInterface {
 public:
  virtual ~ImagesInterface() = default;

  // The images of the managed library.
  virtual Result<std::vector<core::Image>> GetImages() = 0;
  // The ISO images of the ISO pool.
  virtual Result<std::vector<core::Image>> GetISOs() = 0;
  // The template images of the template pool.
  virtual Result<std::vector<core::Image>> GetTemplates() = 0;
  // Copies the file at `path` into the library as a new volume; the new image.
  virtual Result<core::Image> ImportImageFromPath(const std::string& path) = 0;
  // As ImportImageFromPath, for a file the caller gives up (a finished upload
  // or download): it is moved onto the new volume rather than copied.
  virtual Result<core::Image> ImportImageByMoving(const std::string& path) = 0;
  // Removes the library image named `image_name` (kNotFound when unknown).
  virtual Status DeleteImage(const std::string& image_name) = 0;
};

}  // namespace tovik::libvirtclient
