#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::server {

// The rules for the name of an uploaded file, which becomes the image's
// name in the library, in the spirit of the import path rules
// (validateFilePath): "file name is required", "file name is
// too long" (over 255 bytes), else "invalid file name: <name>" for ".", any
// "..", a '/' or a control character. nullopt when it passes.
std::optional<std::string> CheckUploadFileName(std::string_view name);

}  // namespace tovik::server
