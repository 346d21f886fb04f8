#pragma once

#include <string>

namespace tovik::imagerepository {

// One entry of the cloud image catalogue. Field order is the order of its JSON
// keys (codec in cloud_image_json.h).
struct CloudImage {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string ChecksumURL;  // empty when the distributor publishes no SHA-256 list
  double SizeGB = 0;
  std::string Type;
  std::string OS;
  std::string Version;
  std::string Description;
  std::string Architecture;
};

}  // namespace tovik::imagerepository
