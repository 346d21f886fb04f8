/*
 * Holds the single CloudImage codec instantiation that the header declares extern.
 */
#include "imagerepository/cloud_image_json.h"

namespace tovik::core {

TOVIK_CORE_RECORD_CODEC(imagerepository::CloudImage, )

}  // namespace tovik::core
