#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::core {

// The system's text for an error number with its first letter in lower case,
// as users see it inside wrapped messages: "no such file or directory".
std::string SystemErrorText(int error_number);

// kNotFound for a missing file or folder (ENOENT, ENOTDIR), kConflict for one
// that exists already (EEXIST), kInternal for every other error number.
ErrorKind KindOfErrorNumber(int error_number);

// A failed operation on a path, of the kind of its error number: "open /x: no such file or directory".
Error PathError(std::string_view operation, std::string_view path, int error_number);

}  // namespace tovik::core
