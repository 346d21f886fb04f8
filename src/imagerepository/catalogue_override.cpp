/*
 * Creates the image repository, normally with the default storage folder and the built-in
 * catalogue. An environment variable can name a JSON file that replaces both together. If that
 * file cannot be used, the reason goes to standard error and the defaults apply, so creation
 * itself reports no failure.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "imagerepository/catalogue.h"
#include "imagerepository/cloud_image_json.h"
#include "imagerepository/image_repository.h"

namespace tovik::imagerepository {

namespace {

// The test-only replacement of the catalogue: a storage folder and entries.
struct CatalogueOverride {
  std::string StoragePath;
  std::vector<CloudImage> Images;
};

constexpr auto JSONFields(core::JSONTag<CatalogueOverride>) {
  using T = CatalogueOverride;
  return std::tuple{core::Field("storage_path", &T::StoragePath), core::Field("images", &T::Images)};
}

core::Result<CatalogueOverride> readOverride(const std::string& path) {
  std::ifstream file(path);
  if (!file) return core::Error("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  auto decoded = core::DecodeJSON<CatalogueOverride>(text.str(), core::JSONInput::kWholeText);
  if (!decoded) return decoded.error();
  // An empty folder is refused here, whereas an empty image list is accepted and gives a
  // repository without entries.
  if (decoded->StoragePath.empty()) return core::Error("storage_path is empty");
  return decoded;
}

}  // namespace

ImageRepository NewImageRepository() {
  const char* override_path = std::getenv(kTestCatalogueVariable);
  // A variable set to empty text counts as unset, with no message.
  if (override_path != nullptr && *override_path != '\0') {
    auto replaced = readOverride(override_path);
    if (replaced) return ImageRepository(replaced->StoragePath, std::move(replaced->Images));
    std::fprintf(stderr, "%s ignored: %s\n", kTestCatalogueVariable, replaced.error().message().c_str());
  }
  return ImageRepository(std::string(kDefaultStoragePath), getDefaultImages());
}

}  // namespace tovik::imagerepository
