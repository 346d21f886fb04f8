#pragma once

#include <vector>

#include "imagerepository/cloud_image.h"

namespace tovik::imagerepository {

// A fresh copy of the fourteen built-in entries, in catalogue order.
std::vector<CloudImage> getDefaultImages();

}  // namespace tovik::imagerepository
