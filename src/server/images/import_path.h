#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::server {

// The rules for a host path to import, in order: "file path is required",
// "file path is too long" (over 4096 bytes), "file path cannot contain '..'",
// "file path must be absolute or start with './'". nullopt when it passes.
std::optional<std::string> CheckImportPath(std::string_view path);

// The rules for the name of an uploaded file, which becomes the image's
// name in the library, as for imports: "file name is required", "file name is
// too long" (over 255 bytes), else "invalid file name: <name>" for ".", any
// "..", a '/' or a control character. nullopt when it passes.
std::optional<std::string> CheckUploadFileName(std::string_view name);

}  // namespace tovik::server
