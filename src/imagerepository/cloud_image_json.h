#pragma once

// JSON of a catalogue entry: keys in field order, "checksum_url" left out when
// empty. EncodeJSON / DecodeJSON / ToJSONValue (core/json_codec.h) work on
// CloudImage and lists of it.

#include <tuple>

#include "core/json_codec.h"
#include "core/records_json.h"
#include "imagerepository/cloud_image.h"

namespace tovik::imagerepository {

constexpr auto JSONFields(core::JSONTag<CloudImage>) {
  using T = CloudImage;
  return std::tuple{core::Field("id", &T::ID),
                    core::Field("name", &T::Name),
                    core::Field("url", &T::URL),
                    core::OmitEmpty("checksum_url", &T::ChecksumURL),
                    core::Field("size_gb", &T::SizeGB),
                    core::Field("type", &T::Type),
                    core::Field("os", &T::OS),
                    core::Field("version", &T::Version),
                    core::Field("description", &T::Description),
                    core::Field("architecture", &T::Architecture)};
}

}  // namespace tovik::imagerepository

namespace tovik::core {
// Compiled once in cloud_image_json.cpp.
TOVIK_CORE_RECORD_CODEC(imagerepository::CloudImage, extern)
}  // namespace tovik::core
